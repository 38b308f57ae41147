// The machine around the library: module and program paths, shell folders
// and drive C, account names, the registry switches.  The last tests check
// the POSIX layout below OVMS_ROOT and are skipped where the system's own
// folders are used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os/tools.h"
#include "support/AgentClient.h"
#include "support/SettingsScope.h"
#include "os/testing.h"

namespace {

std::string Narrow(const os::wchar* text) {
    char out[2048];
    return os::Utf16ToUtf8(text, -1, out, sizeof out) > 0 ? std::string(out) : std::string();
}

std::string Folder(int csidl) {
    os::wchar out[260];
    out[0] = 1;
    EXPECT_TRUE(os::ShellFolder(csidl, out));
    return Narrow(out);
}

TEST(OsMachine, ProgramAndLibraryPaths) {
    char program[2048];
    const int length = os::ExecutablePath(program, sizeof program);
    ASSERT_GT(length, 0);
    ASSERT_EQ(length, static_cast<int>(std::strlen(program)));
    EXPECT_TRUE(os::IsRegularFile(program));
    EXPECT_NE(std::string(program).find(OS_SEP "ovms_tests"), std::string::npos);

    // These objects are linked into the test program, not into the library.
    char library[2048];
    EXPECT_EQ(os::LibraryPath(library, sizeof library), length);
    EXPECT_STREQ(library, program);

    os::wchar wide[2048];
    EXPECT_EQ(os::ExecutablePathW(wide, 2048), length);
    EXPECT_EQ(Narrow(wide), program);

    // Cut as GetModuleFileName cuts: the full capacity back, terminated.
    char small[5];
    EXPECT_EQ(os::ExecutablePath(small, sizeof small), 5);
    EXPECT_EQ(std::string(small), std::string(program, 4));
}

TEST(OsMachine, ShellFoldersAndDriveC) {
    for (int csidl : {os::kCsidlCommonDocuments, os::kCsidlPersonal}) {
        SCOPED_TRACE(csidl);
        const std::string folder = Folder(csidl);
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(os::IsDirectory(folder.c_str()));
    }
    const std::string drive = os::DriveRoot();
    ASSERT_FALSE(drive.empty());
    EXPECT_EQ(drive[drive.size() - 1], OS_SEP_CHAR);
    EXPECT_TRUE(os::IsDirectory(drive.c_str()));
}

TEST(OsMachine, AccountNames) {
    os::wchar name[1024];
    ASSERT_TRUE(os::LocalSystemAccountName(name, 1024));
    EXPECT_FALSE(Narrow(name).empty());
    ASSERT_TRUE(os::ThreadUserName(name, 1024));
    const int length = static_cast<int>(os::WideLength(name));
    EXPECT_GT(length, 0);
    // Neither call cuts a name: a buffer without room for the terminator fails.
    EXPECT_FALSE(os::ThreadUserName(name, length));
    EXPECT_FALSE(os::LocalSystemAccountName(name, 1));
}

// A key of its own per run, below a test-only parent.
struct TestKey {
    TestKey() {
        const std::string text =
            "Software\\OvmsTests\\Switches " + std::to_string(os::CurrentProcessId());
        for (std::size_t i = 0; i <= text.size(); ++i)
            path[i] = static_cast<os::wchar>(text.c_str()[i]);
        os::DeleteMachineKey(path);  // left by an earlier run of the same process id
    }
    ~TestKey() {
        os::DeleteMachineKey(path);
        os::DeleteMachineKey(OS_W("Software\\OvmsTests"));
    }
    os::wchar path[128];
};

TEST(OsMachine, RegistrySwitches) {
    TestKey key;
    const os::wchar* const names[3] = {OS_W("DumpMsg"), OS_W("DumpAutoTestLog"), OS_W("Missing")};
    std::uint32_t values[3] = {7, 7, 7};
    EXPECT_FALSE(os::ReadMachineDwords(key.path, names, values, 3));
    EXPECT_EQ(values[0], 7u);

    ASSERT_TRUE(os::WriteMachineDword(key.path, OS_W("DumpMsg"), 1));
    ASSERT_TRUE(os::WriteMachineDword(key.path, OS_W("DumpAutoTestLog"), 0x10001));
    ASSERT_TRUE(os::WriteMachineDword(key.path, OS_W("DumpMsg"), 0xFFFFFFFFu));
    ASSERT_TRUE(os::ReadMachineDwords(key.path, names, values, 3));
    EXPECT_EQ(values[0], 0xFFFFFFFFu);
    EXPECT_EQ(values[1], 0x10001u);
    EXPECT_EQ(values[2], 7u);  // a missing value leaves its output alone

    // Key and value names do not depend on letter case.
    std::uint32_t again = 0;
    os::wchar lower[128];
    for (int i = 0; (lower[i] = key.path[i]) != 0; ++i)
        if (lower[i] >= 'A' && lower[i] <= 'Z')
            lower[i] = static_cast<os::wchar>(lower[i] - 'A' + 'a');
    const os::wchar* const upper_name[1] = {OS_W("DUMPAUTOTESTLOG")};
    ASSERT_TRUE(os::ReadMachineDwords(lower, upper_name, &again, 1));
    EXPECT_EQ(again, 0x10001u);

    EXPECT_TRUE(os::DeleteMachineKey(key.path));
    EXPECT_TRUE(os::DeleteMachineKey(key.path));  // gone already: still true
    EXPECT_FALSE(os::ReadMachineDwords(key.path, names, values, 3));
}

// ---------------------------------------------------------------- POSIX layout

class RootLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* saved = std::getenv("OVMS_ROOT");
        m_had_root = saved != nullptr;
        if (m_had_root) m_saved = saved;
        char canonical[1024];
        static int s_serial = 0;
        const std::string folder =
            TestFolder("os-roots") + "root-" + std::to_string(os::CurrentProcessId()) + "-" +
            std::to_string(os::TickCount()) + "-" + std::to_string(++s_serial);
        os::MakeDirectory(folder.c_str());
        ASSERT_TRUE(os::CanonicalPath(folder.c_str(), canonical, sizeof canonical));
        m_root = canonical;
        if (!os::SetTestRoot(m_root.c_str()))
            GTEST_SKIP() << "this system's folders do not lie below OVMS_ROOT";
    }
    void TearDown() override { os::SetTestRoot(m_had_root ? m_saved.c_str() : nullptr); }

    std::string m_root;
    bool m_had_root = false;
    std::string m_saved;
};

TEST_F(RootLayoutTest, FoldersLieBelowTheRoot) {
    EXPECT_EQ(std::string(os::DriveRoot()), m_root + "/drive_c/");
    EXPECT_TRUE(os::IsDirectory(os::DriveRoot()));
    EXPECT_EQ(Folder(os::kCsidlCommonDocuments), m_root + "/Public/Documents");
    EXPECT_EQ(Folder(os::kCsidlPersonal), m_root + "/home/Documents");
    EXPECT_TRUE(os::IsDirectory((m_root + "/Public/Documents").c_str()));
}

TEST_F(RootLayoutTest, CommonDocumentsFallBackToPersonal) {
    // A file where the folder should be: it cannot be created.
    ASSERT_TRUE(WriteWholeFile(m_root + "/Public", "not a folder"));
    EXPECT_EQ(Folder(os::kCsidlCommonDocuments), m_root + "/home/Documents");
}

TEST_F(RootLayoutTest, RegistryKeysAreFiles) {
    ASSERT_TRUE(os::WriteMachineDword(OS_W("Software\\Ostravine\\Svc"), OS_W("DumpMsg"), 1));
    std::string text;
    ASSERT_TRUE(
        ReadWholeFile(m_root + "/registry/HKEY_LOCAL_MACHINE/Software/Ostravine/Svc.reg", &text));
    EXPECT_EQ(text, "[Values]\nDumpMsg=1\n");

    // Hexadecimal and decimal; anything else is no 32-bit value.
    ASSERT_TRUE(WriteWholeFile(m_root + "/registry/HKEY_LOCAL_MACHINE/Software/Ostravine/Svc.reg",
                               "[Values]\r\nHex=0x1F\r\nBlank = 42 \r\nBig=4294967296\r\n"
                               "Junk=12x\r\nNegative=-1\r\nMax=0xFFFFFFFF\r\n"));
    const os::wchar* const names[6] = {OS_W("Hex"),  OS_W("Blank"),    OS_W("Big"),
                                       OS_W("Junk"), OS_W("Negative"), OS_W("Max")};
    std::uint32_t values[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(os::ReadMachineDwords(OS_W("SOFTWARE\\ostravine\\svc"), names, values, 6));
    const std::uint32_t expected[6] = {31, 42, 9, 9, 9, 0xFFFFFFFFu};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], expected[i]) << "value " << i;

    // No key path leaves the hive.
    EXPECT_FALSE(os::WriteMachineDword(OS_W("Software\\..\\..\\escape"), OS_W("X"), 1));
    EXPECT_FALSE(os::PathExists((m_root + "/escape.reg").c_str()));
}

TEST_F(RootLayoutTest, NamedObjectsOfTwoRootsNeverMeet) {
    const std::string name = "Global\\EventTimeOut Roots " + std::to_string(os::CurrentProcessId());
    void* event = os::CreateNamedEvent(name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 0);
    EXPECT_TRUE(os::WaitNamedEvent(event, 0));
    os::SetTestRoot((m_root + "/other").c_str());
    EXPECT_EQ(os::SignalNamedEvent(name.c_str()), 2);
    os::SetTestRoot(m_root.c_str());
    os::CloseNamedEvent(event);
}

}  // namespace
