// The per-user data directory: its hash, its parts, its creation, and the
// agent's port taken from the settings file inside it.
#include <gtest/gtest.h>

#include <string>

#include "OVRUDidado.h"
#include "client/ClientMediaServer.h"
#include "os/os.h"
#include "os/testing.h"
#include "supervision/DataPaths.h"
#include "supervision/RSHash.h"
#include "support/FakeAgent.h"
#include "support/SettingsScope.h"
#include "support/TestSeam.h"

namespace {

TEST(RSHashTest, Values) {
    struct Case {
        std::string bytes;
        int hash;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 97},
        {"abc", 822160044},
        {"SYSTEM", 1392455381},
        // Bytes count as signed values: not 517549302.
        {"\xC3\xA9", 344685814},
        // A zero byte counts, and so does every byte after it.
        {"ab", 15167409},
        {std::string("ab\0", 3), 822159945},
        {std::string("ab\0c", 4), 859026170},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, RSHash(c.bytes.data(), static_cast<int>(c.bytes.size()))) << c.bytes;
    EXPECT_NE(RSHash("ab\0c", 4), RSHash("ab\0d", 4));
    EXPECT_EQ(0, RSHash(nullptr, 5));
    // Long keys keep within 0..2147483647.
    const std::string high(4096, '\xFF');
    EXPECT_GE(RSHash(high.data(), static_cast<int>(high.size())), 0);
}

// A name no earlier run has used, so that nothing exists before the test.
std::string Fresh(const std::string& name) {
    return name + " " + std::to_string(os::CurrentProcessId()) + "-" +
           std::to_string(os::UnixTime() % 100000);
}

// A fresh directory below the program's own for CreatePath.
std::string FreshRoot(const char* name) {
    const std::string root = ProgramDirectory() + OS_SEP + Fresh(name);
    os::MakeDirectory(root.c_str());
    return root;
}

TEST(CreatePathTest, CreatesEveryLevel) {
    const char* const separators[2] = {OS_SEP, "/"};
    for (int i = 0; i < 2; ++i) {
        const char* sep = separators[i];
        SCOPED_TRACE(sep);
        const std::string root = FreshRoot(i == 0 ? "cp_sep" : "cp_slash");
        const std::string a = root + sep + "a";
        const std::string b = a + sep + "b";
        const std::string c = b + sep + "c";
        ASSERT_FALSE(os::PathExists(a.c_str()));
        CreatePath((c + sep).c_str());
        EXPECT_TRUE(os::IsDirectory(a.c_str()));
        EXPECT_TRUE(os::IsDirectory(b.c_str()));
        EXPECT_TRUE(os::IsDirectory(c.c_str()));
        // Existing levels are no failure; a last level without a separator too.
        CreatePath((c + sep + "d").c_str());
        EXPECT_TRUE(os::IsDirectory((c + sep + "d").c_str()));
    }
    CreatePath(nullptr);
    CreatePath("");
}

TEST(CreatePathTest, NeverCreatesALevelEndingInAColon) {
    const std::string root = FreshRoot("cp_colon");
    CreatePath((root + OS_SEP "k:" OS_SEP "v" OS_SEP).c_str());
    EXPECT_FALSE(os::PathExists((root + OS_SEP "k:").c_str()));
}

TEST(CreatePathTest, CreatesNothingBeyond255Characters) {
    const std::string root = FreshRoot("cp_long");
    // A first level ending well inside 255 characters, a second beyond it.
    const std::string first = root + OS_SEP + std::string(200 - root.size() - 1, 'f');
    const std::string second = first + OS_SEP + std::string(100, 's');
    ASSERT_EQ(200u, first.size());
    CreatePath((second + OS_SEP).c_str());
    EXPECT_TRUE(os::IsDirectory(first.c_str()));
    EXPECT_FALSE(os::PathExists(second.c_str()));
    // Nor a level cut at the 255th character.
    EXPECT_FALSE(os::PathExists(second.substr(0, 255).c_str()));
}

// The data directory as the rules give it, computed here from the parts.
std::string ExpectedDataDirectory(const std::string& service_name, bool system_account) {
    char folder[kSpecialFolderSize];
    GetSpecialFolder(os::kCsidlCommonDocuments, folder);
    os::wchar name[1024];
    const bool found =
        system_account ? os::LocalSystemAccountName(name, 1024) : os::ThreadUserName(name, 1024);
    EXPECT_TRUE(found);
    char utf8[1024];
    os::Utf16ToUtf8(name, -1, utf8, sizeof utf8);
    const int hash = RSHash(utf8, static_cast<int>(std::string(utf8).size()));
    return std::string(folder) + OS_SEP "Ostravine" OS_SEP "HearthSuite" OS_SEP + service_name +
           OS_SEP + std::to_string(hash) + OS_SEP;
}

std::string ServiceDirectory(const std::string& service_name) {
    char folder[kSpecialFolderSize];
    GetSpecialFolder(os::kCsidlCommonDocuments, folder);
    return std::string(folder) + OS_SEP "Ostravine" OS_SEP "HearthSuite" OS_SEP + service_name;
}

TEST(DataDirectoryTest, FormedFromFolderServiceAndAccountHash) {
    const std::string service = Fresh("Data Path Test");
    CommonIniScope settings("[Settings]\nServiceName=" + service + "\n");
    const std::string info = ServiceDirectory(service) + OS_SEP "GeneralInfo.ini";
    CreatePath((ServiceDirectory(service) + OS_SEP).c_str());

    struct Case {
        const char* run_by_system;  // null: no "GeneralInfo.ini"
        bool system_account;
    };
    // Only the exact "Yes" selects the LocalSystem account's directory.
    const Case cases[] = {
        {nullptr, true}, {"Yes", true}, {"yes", false}, {"YES", false}, {"No", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run_by_system ? c.run_by_system : "(no file)");
        if (c.run_by_system != nullptr)
            WriteWholeFile(info, std::string("[Settings]\nRunBySystem=") + c.run_by_system + "\n");
        else
            os::RemoveFile(info.c_str());
        const std::string expected = ExpectedDataDirectory(service, c.system_account);
        const bool existed = os::IsDirectory(expected.c_str());

        char computed[kDataDirectorySize];
        ASSERT_TRUE(ComputeDataDirectory(computed, sizeof computed));
        EXPECT_EQ(expected, computed);
        // Computing creates nothing; the client object creates the directory.
        EXPECT_EQ(existed, os::IsDirectory(expected.c_str()));

        IOV_MS_MediaServer* server = nullptr;
        ASSERT_EQ(MS_RC_OK, CreateMediaServer(nullptr, &server));
        CClientMediaServer* client = static_cast<CClientMediaServer*>(server);
        EXPECT_EQ(expected, TestSeam::DataDir(*client));
        EXPECT_EQ(OS_SEP_CHAR, expected.back());
        EXPECT_TRUE(os::IsDirectory(TestSeam::DataDir(*client)));
        EXPECT_EQ(expected + "OVMSServer.ini", TestSeam::SettingsPath(*client));
        server->Release();
    }
    os::RemoveFile(info.c_str());
    EXPECT_TRUE(os::RemoveTree(ServiceDirectory(service).c_str()));
}

TEST(DataDirectoryTest, TooLongIsLeftEmpty) {
    // Up to 259 characters the directory is formed; one as long as its
    // buffer (260) or longer is refused, never cut (a cut one loses its
    // final separator and names the folder beside it).
    const std::size_t fixed = ExpectedDataDirectory("s", true).size() - 1;
    ASSERT_LT(fixed, 250u);
    const struct {
        std::size_t length;
        bool formed;
    } rows[] = {{259, true}, {260, false}, {fixed + 250, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string name(row.length - fixed, 'L');
        CommonIniScope named("[Settings]\nServiceName=" + name + "\n");
        char formed[kDataDirectorySize];
        EXPECT_EQ(row.formed, ComputeDataDirectory(formed, sizeof formed));
        EXPECT_EQ(row.formed ? ExpectedDataDirectory(name, true) : "", std::string(formed));
    }
    const std::string service(250, 'L');
    CommonIniScope settings("[Settings]\nServiceName=" + service + "\n");
    char computed[kDataDirectorySize];
    EXPECT_FALSE(ComputeDataDirectory(computed, sizeof computed));
    EXPECT_STREQ("", computed);
    IOV_MS_MediaServer* server = nullptr;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer(nullptr, &server));
    EXPECT_STREQ("", TestSeam::DataDir(*static_cast<CClientMediaServer*>(server)));
    // No settings file either: a bare "OVMSServer.ini" would be read from the
    // current directory.
    EXPECT_EQ("", TestSeam::SettingsPath(*static_cast<CClientMediaServer*>(server)));
    // What needs the directory fails cleanly rather than writing elsewhere.
    const unsigned char thumbnail[3] = {1, 2, 3};
    EXPECT_EQ(MS_RC_NO_ART_FOLDER, server->GetResfromPath("x.jpg", thumbnail, 3));
    server->Release();
}

TEST(DataDirectoryTest, ConnectionTakesItsPortFromTheSettingsFileThere) {
    CommonIniScope settings("[Settings]\nServiceName=Data Port Test\nTimeOutRestart=No\n");
    char directory[kDataDirectorySize];
    ASSERT_TRUE(ComputeDataDirectory(directory, sizeof directory));
    CreatePath(directory);
    FakeAgent agent;
    agent.Push(MakeReply(0, {"STATE: 3"}));
    agent.WritePortTo(std::string(directory) + "OVMSServer.ini");

    IOV_MS_MediaServer* server = nullptr;
    ASSERT_EQ(MS_RC_OK, CreateMediaServer(nullptr, &server));
    int state = -1;
    EXPECT_EQ(MS_RC_OK, server->GetServerState(&state));
    EXPECT_EQ(3, state);
    EXPECT_EQ(1, agent.Connections());
    server->Release();
    os::RemoveFile((std::string(directory) + "OVMSServer.ini").c_str());
}

}  // namespace
