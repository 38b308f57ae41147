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

// The file count answer: a plain number, or -1 for what is not one.
TEST(AgentInfo, TheFileCountIsANumberOrNone) {
    const struct {
        const char* answer;
        long long count;
    } kCases[] = {
        {"0", 0},
        {"10003", 10003},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", -1},  // beyond the type
        {"", -1},
        {"-3", -1},
        {" 3", -1},
        {"+3", -1},
        {"3 files", -1},
        {"12abc", -1},
        {nullptr, -1},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(tools::FileCountOfAnswer(c.answer), c.count) << (c.answer ? c.answer : "null");
}

}  // namespace
