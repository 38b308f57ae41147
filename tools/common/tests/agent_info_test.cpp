// The UPnP part of the agent's info answer, written by the agent and read
// by ovms info and the panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/AgentInfo.h"

namespace {

const std::string kHead = "ovms-agent 2.0.0; port 41335; http 41336; files 12; ";

// What the agent writes is read back as the same list.
TEST(AgentInfo, InterfacesGoThereAndBack) {
    const std::vector<std::vector<std::string>> lists = {
        {}, {"eth0"}, {"eth0", "10.0.0.5"}, {"Ethernet 2", "WLAN"}};
    for (const std::vector<std::string>& list : lists) {
        std::vector<std::string> read = {"stale"};
        EXPECT_TRUE(tools::UpnpInterfacesOfInfo(kHead + tools::UpnpInfoField(list), &read))
            << tools::UpnpInfoField(list);
        EXPECT_EQ(read, list) << tools::UpnpInfoField(list);
    }
    EXPECT_EQ(tools::UpnpInfoField({}), "upnp none");
    EXPECT_EQ(tools::UpnpInfoField({"eth0", "10.0.0.5"}), "upnp eth0,10.0.0.5");
}

// Answers without a UPnP part (an older or another agent) say so, and
// leave no interface behind.
TEST(AgentInfo, AnswersWithoutTheFieldAreTold) {
    const std::string answers[] = {
        "",
        "ovms-agent 2.0.0; port 41335; http 41336; files 12",
        kHead + "upnp ",
        "upnp eth0",  // not a field of the answer: no "; " before it
        kHead + "upnp ,",
    };
    for (const std::string& answer : answers) {
        std::vector<std::string> read = {"stale"};
        EXPECT_FALSE(tools::UpnpInterfacesOfInfo(answer, &read)) << answer;
        EXPECT_TRUE(read.empty()) << answer;
    }
}

}  // namespace
