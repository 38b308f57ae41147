// Private-profile (ini) files.  The file tests run on both systems: on
// Windows they check GetPrivateProfileString / WritePrivateProfileString
// themselves, elsewhere our reader and writer, which must agree with them.
// The layout tests drive the in-memory rules, where every byte is ours.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "os/testing.h"

#include "os/os.h"
#include "support/AgentClient.h"
#include "support/SettingsScope.h"

namespace {

// Checks how ini files are read and written, first through real files on disk and then on text
// held in memory. The file tests put raw bytes at a path belonging to the running test, call the
// OS layer's read and write functions on it and read the outcome back through the same layer. The
// layout tests hand a string to SetProfileValue, compare the whole text with the expected one and
// look the key up again with FindProfileValue. Most expectations sit in tables of rows, and
// SCOPED_TRACE names the row that failed.
struct ReadCase {
    const char* what;
    const char* file;  // null: no file at all
    const char* section;
    const char* key;
    // May be null, which reads as an empty default.
    const char* fallback;
    // Passed as the size of the buffer, terminating zero included: 4 leaves room for "abc" out of
    // "abcdef". No row may ask for more than 64, the size of the buffer in ReadsByTheWindowsRules.
    int capacity;
    // Its length is checked too, against the returned count, which leaves out the terminating
    // zero.
    const char* expected;
};

// Where a row expects a stored value, its default is a different text, so falling back to the
// default cannot pass for finding the key. Keep that so in new rows.
const ReadCase kReadCases[] = {
    {"key with a closing blank", "[Settings]\r\nListenPort=1234\r\n", "Settings", "ListenPort ",
     "0", 64, "1234"},
    {"names without regard to case", "[settings]\nlistenport=5\n", "SETTINGS", "ListenPort", "0",
     64, "5"},
    {"blanks around key and value", "[S]\n  Key  =   two words   \n", "S", "Key", "-", 64,
     "two words"},
    {"empty value is no default", "[S]\nKey=\nOther=1\n", "S", "Key", "dflt", 64, ""},
    {"missing key", "[S]\nOther=1\n", "S", "Key", "dflt", 64, "dflt"},
    {"missing section", "[T]\nKey=1\n", "S", "Key", "dflt", 64, "dflt"},
    {"missing file", nullptr, "S", "Key", "dflt", 64, "dflt"},
    {"key of another section", "[A]\nKey=1\n[B]\nOther=2\n", "B", "Key", "dflt", 64, "dflt"},
    {"second section", "[A]\nKey=1\n[B]\nKey=2\n", "b", "key", "dflt", 64, "2"},
    {"first of two keys", "[S]\nKey=1\nKey=2\n", "S", "Key", "dflt", 64, "1"},
    {"line before every section", "Key=0\n[S]\n", "S", "Key", "dflt", 64, "dflt"},
    {"double quotes", "[S]\nKey=\"quoted \"\n", "S", "Key", "-", 64, "quoted "},
    {"single quotes", "[S]\nKey='q'\n", "S", "Key", "-", 64, "q"},
    {"unpaired quote stays", "[S]\nKey=\"open\n", "S", "Key", "-", 64, "\"open"},
    {"default loses its closing blanks", "[S]\n", "S", "Key", "Yes  ", 64, "Yes"},
    {"null default", "[S]\n", "S", "Key", nullptr, 64, ""},
    {"cut to capacity - 1", "[S]\nKey=abcdef\n", "S", "Key", "-", 4, "abc"},
    {"default cut too", "[S]\n", "S", "Key", "abcdef", 3, "ab"},
    {"equals sign inside the value", "[S]\nKey=a=b\n", "S", "Key", "-", 64, "a=b"},
    {"no line end at the end", "[S]\nKey=last", "S", "Key", "-", 64, "last"},
    {"'[' without ']' is a key line", "[S]\n[x=1\nKey=2\n", "S", "Key", "d", 64, "2"},
    {"'[' without ']' names its key", "[S]\n[x=1\n", "S", "[x", "d", 64, "1"},
    {"a lone CR ends a line", "[S]\rKey=1\rOther=2\r", "S", "Other", "d", 64, "2"},
    {"only the first of two sections", "[S]\nA=1\n[T]\n[S]\nKey=2\n", "S", "Key", "d", 64, "d"},
    {"first of two sections, case aside", "[S]\nKey=1\n[s]\nKey=2\n", "S", "Key", "d", 64, "1"},
};

// Gives each test an ini path built from the test's own name, with no file there at the start and
// none left at the end.
class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = TestFolder("os-profile") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
        // A run that ended before TearDown may have left its file here, and its keys would then
        // answer reads that expect a fresh start.
        os::RemoveFile(m_path.c_str());
    }
    void TearDown() override { os::RemoveFile(m_path.c_str()); }

    std::string Read(const char* section, const char* key, const char* fallback = "<none>") {
        char out[256];
        const int length =
            os::ReadProfileString(section, key, fallback, out, sizeof out, m_path.c_str());
        EXPECT_EQ(length, static_cast<int>(std::string(out).size()));
        return out;
    }

    std::string m_path;
};

TEST_F(ProfileFileTest, ReadsByTheWindowsRules) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        // Each row starts without the file of the row before. The "missing file" row depends on
        // this, since it writes nothing itself.
        os::RemoveFile(m_path.c_str());
        if (c.file != nullptr) {
            ASSERT_TRUE(WriteWholeFile(m_path, c.file));
        }
        char out[64];
        // Filled with a non-zero byte, so that the zero ending the result has to come from the
        // call and not from the buffer's earlier contents.
        std::memset(out, 'X', sizeof out);
        const int length =
            os::ReadProfileString(c.section, c.key, c.fallback, out, c.capacity, m_path.c_str());
        EXPECT_STREQ(out, c.expected);
        // For a cut value the count is what was stored, not what was there: "abcdef" with capacity
        // 4 gives 3.
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
    }
}

// A settings file is small and a file: one that is not a regular file (a
// FIFO, which would wait for a writer for ever; a link to /dev/zero, which
// never ends) or is larger than 1 MiB is damaged.  It reads as missing (the
// default), quickly, and is not written.
TEST_F(ProfileFileTest, DamagedFilesReadAsMissingAndAreNotWritten) {
    // The largest size that is still read. The first two rows sit on either side of it, at 1048576
    // and 1048577 bytes.
    const std::size_t kBound = 1024 * 1024;
    const std::string head = "[S]\nKey=1\n";
    // head, then comment lines up to `size` bytes in all.
    const auto sized = [&](std::size_t size) {
        std::string text = head;
        while (text.size() < size) {
            std::string line = ";" + std::string(60, 'c') + "\n";
            if (text.size() + line.size() > size) line = std::string(size - text.size(), ';');
            text += line;
        }
        return text;
    };
    struct Row {
        const char* name;
        // Returns false where this system cannot make such a file; the row is then skipped with a
        // note and does not fail.
        std::function<bool(const std::string&)> make;
        const char* expected;
        bool special;  // removed as a link is
    };
    const Row rows[] = {
        {"exactly the bound",
         [&](const std::string& p) { return WriteWholeFile(p, sized(kBound)); }, "1", false},
        {"one byte more",
         [&](const std::string& p) { return WriteWholeFile(p, sized(kBound + 1)); }, "dflt", false},
        {"a FIFO", [](const std::string& p) { return os::MakeFifo(p.c_str()); }, "dflt", true},
        {"a link to /dev/zero",
         [](const std::string& p) { return os::MakeLinkToEndlessDevice(p.c_str()); }, "dflt", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index makes the name, giving suffixes .0 to .3. TearDown removes just m_path,
        // so each row has to remove its own path at the end of the loop.
        const std::string path = m_path + "." + std::to_string(&row - rows);
        os::RemoveFile(path.c_str());
        if (!row.make(path)) {
            std::printf("note: %s cannot be made here; that row is not run\n", row.name);
            continue;
        }
        // Read on a thread of its own, so that a read that waits fails the
        // test instead of hanging it.
        std::future<std::string> read = std::async(std::launch::async, [&] {
            char out[16];
            os::ReadProfileString("S", "Key", "dflt", out, sizeof out, path.c_str());
            return std::string(out);
        });
        // The limit is generous because it only has to tell a slow read from one that waits for
        // ever.
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Recording the failure does not free the reading thread, and get() below would go on
            // waiting for it. Opening the FIFO for writing and closing it at once gives the reader
            // an end of file.
            ADD_FAILURE() << "the read waits";
            // A writer releases a reader that waits in a FIFO's open.
            if (std::FILE* writer = os::OpenFile(path.c_str(), "wb")) std::fclose(writer);
        }
        // get() also ends the thread's use of path, which the lambda holds by reference, before
        // the path is removed below.
        EXPECT_EQ(row.expected, read.get());
        // The default as expected result marks the damaged files, and for those a write has to be
        // refused as well.
        if (std::string(row.expected) == "dflt") {
            EXPECT_FALSE(os::WriteProfileString("S", "Key", "2", path.c_str()));
            // A FIFO or an endless device cannot be read back for comparison: that read would
            // itself wait or never finish.
            if (!row.special) {
                std::string bytes;
                EXPECT_TRUE(ReadWholeFile(path, &bytes));
                // "one byte more" is the one row that gets here, hence the fixed size.
                EXPECT_EQ(kBound + 1, bytes.size());
            }
        }
        // A link has to be removed itself, without touching the device it points to.
        if (row.special)
            os::RemoveSymbolicLink(path.c_str());
        else
            os::RemoveFile(path.c_str());
    }
}

TEST_F(ProfileFileTest, WideReadFindsTheSameValues) {
    ASSERT_TRUE(WriteWholeFile(m_path, "[Settings]\r\nServiceName = My Server \r\nEmpty=\r\n"));
    os::wchar file[512];
    // The length -1 converts the terminating zero too, so the path can be passed on as a
    // zero-terminated string. A result of 0 would mean that the conversion failed.
    ASSERT_GT(os::Utf8ToUtf16(m_path.c_str(), -1, file, 512), 0);
    os::wchar out[32];
    // 9 is the count of UTF-16 units in "My Server", after the blanks around the value are
    // dropped.
    EXPECT_EQ(
        os::ReadProfileStringW(OS_W("settings"), OS_W("SERVICENAME"), OS_W("x"), out, 32, file), 9);
    EXPECT_EQ(std::u16string(out, out + 9), u"My Server");
    // An empty value counts as found: the result is 0 units, not the default "x".
    EXPECT_EQ(os::ReadProfileStringW(OS_W("Settings"), OS_W("Empty"), OS_W("x"), out, 32, file), 0);
    EXPECT_EQ(out[0], 0);
    // The capacity counts units, not bytes, and includes the zero: 5 keeps "Soft" and puts the
    // terminator in out[4]. A default is cut in the same way as a value.
    EXPECT_EQ(os::ReadProfileStringW(OS_W("Settings"), OS_W("Missing"), OS_W("Software\\Path"), out,
                                     5, file),
              4);
    EXPECT_EQ(std::u16string(out, out + 4), u"Soft");
    EXPECT_EQ(out[4], 0);
}

TEST_F(ProfileFileTest, WriteCreatesFileSectionAndKey) {
    // SetUp left no file, so this one call has to create the file, the section and the key.
    ASSERT_TRUE(os::WriteProfileString("RUDidado", "ClientPort", "5000", m_path.c_str()));
    EXPECT_EQ(Read("RUDidado", "ClientPort"), "5000");
    ASSERT_TRUE(os::WriteProfileString("RUDidado", "Second", "x y", m_path.c_str()));
    // The same key name in another section is a separate value; the reads below check that neither
    // write touched the other.
    ASSERT_TRUE(os::WriteProfileString("Other", "ClientPort", "6000", m_path.c_str()));
    EXPECT_EQ(Read("RUDidado", "ClientPort"), "5000");
    EXPECT_EQ(Read("RUDidado", "Second"), "x y");
    EXPECT_EQ(Read("Other", "ClientPort"), "6000");
}

TEST_F(ProfileFileTest, WriteReplacesOnlyItsValue) {
    ASSERT_TRUE(WriteWholeFile(m_path,
                               "[Settings]\r\nListenPort=1234\r\nKeep=me\r\n\r\n[MediaServer]\r\n"
                               "LogDiscovery=0\r\n"));
    // The names differ in case from those in the file, so this has to replace the existing line
    // and not add a second one.
    ASSERT_TRUE(os::WriteProfileString("settings", "LISTENPORT", "5678", m_path.c_str()));
    ASSERT_TRUE(os::WriteProfileString("MediaServer", "LogStreaming", "1", m_path.c_str()));
    EXPECT_EQ(Read("Settings", "ListenPort"), "5678");
    EXPECT_EQ(Read("Settings", "Keep"), "me");
    EXPECT_EQ(Read("MediaServer", "LogDiscovery"), "0");
    EXPECT_EQ(Read("MediaServer", "LogStreaming"), "1");
    // Null removes the key: the default comes back.
    ASSERT_TRUE(os::WriteProfileString("Settings", "Keep", nullptr, m_path.c_str()));
    EXPECT_EQ(Read("Settings", "Keep"), "<none>");
    EXPECT_EQ(Read("Settings", "ListenPort"), "5678");
}

// What a write or a removal leaves, read back through the system's reader.
// With two sections or keys of one name, the first is the one used.
TEST_F(ProfileFileTest, WritesAndRemovalsUseTheFirstOfTwo) {
    const struct {
        const char* what;
        const char* before;
        const char* section;
        const char* key;
        // Null removes the key, and a null key as well removes the whole section.
        const char* value;
        // Kept apart from the written key, because some rows check a neighbour: after the first
        // [A] is removed, "z" of the second one must be found.
        const char* read_key;
        const char* expected;
    } rows[] = {
        {"removing the first of two keys", "[S]\nKey=1\nKey=2\n", "S", "Key", nullptr, "Key", "2"},
        {"removing the first of two sections", "[A]\nx=1\n[B]\n[A]\nz=3\n", "A", nullptr, nullptr,
         "z", "3"},
        {"writing the first of two keys", "[S]\nKey=1\nKey=2\n", "S", "Key", "9", "Key", "9"},
        {"'[' without ']' stays in its section", "[S]\n[x=1\n", "S", "Key", "2", "[x", "1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(WriteWholeFile(m_path, row.before));
        ASSERT_TRUE(os::WriteProfileString(row.section, row.key, row.value, m_path.c_str()));
        // The default "d" is not expected by any row, so a value lost by the write shows up as a
        // failure.
        EXPECT_EQ(Read(row.section, row.read_key, "d"), row.expected);
    }
    // The second section of a removed first one is read after it.
    ASSERT_TRUE(WriteWholeFile(m_path, "[A]\nx=1\n[B]\n[A]\nx=3\n"));
    ASSERT_TRUE(os::WriteProfileString("A", nullptr, nullptr, m_path.c_str()));
    // While the first [A] stood, it hid the second. With it gone the text holds [B] and the later
    // [A], so x reads as 3.
    EXPECT_EQ(Read("A", "x", "d"), "3");
}

// A file with a UTF-16 byte-order mark is read as UTF-16 and written back
// as UTF-16.
TEST_F(ProfileFileTest, AUtf16FileStaysUtf16) {
    // The length is given because the text holds zero bytes: 2 for the mark and 12 units of 2
    // bytes each, low byte first, make 26.
    const std::string utf16("\xFF\xFE[\0S\0]\0\r\0\n\0K\0e\0y\0=\0v\0\r\0\n\0", 26);
    ASSERT_TRUE(WriteWholeFile(m_path, utf16));
    EXPECT_EQ(Read("S", "Key"), "v");
    ASSERT_TRUE(os::WriteProfileString("S", "New", "w", m_path.c_str()));
    EXPECT_EQ(Read("S", "New"), "w");
    EXPECT_EQ(Read("S", "Key"), "v");
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(m_path, &bytes));
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // "New=w" as five UTF-16 units, low byte first. The reads above would also succeed had the
    // file been turned into narrow text, so the bytes are checked here.
    EXPECT_NE(bytes.find(std::string("N\0e\0w\0=\0w\0", 10)), std::string::npos);
}

// ---------------------------------------------------------------- layout

struct LayoutCase {
    const char* what;
    std::string before;
    const char* section;
    // Null removes the whole section, and the value is then ignored: that row passes "v" and it
    // appears nowhere.
    const char* key;
    const char* value;
    // The whole text, compared byte for byte, so a changed line end, blank or comment elsewhere
    // also fails.
    std::string after;
};

// The rows fix where a new key goes: after the last key line of the first matching section and
// before the blank lines that close it, so z=3 lands between x=1 and the empty line. It takes the
// section's line ends, or "\n" in an empty text. A replaced value keeps the blanks after its '=',
// as in "ListenPort = 5678", while blanks closing the old value go.
const LayoutCase kLayoutCases[] = {
    {"replace keeps every other byte",
     "; note\r\n[Settings]\r\nListenPort = 1234  \r\nOther=x\r\n\r\n[Next]\r\nk=v", "Settings",
     "ListenPort ", "5678",
     "; note\r\n[Settings]\r\nListenPort = 5678\r\nOther=x\r\n\r\n[Next]\r\nk=v"},
    {"replace without regard to case", "[settings]\nlistenport=1\n", "Settings", "ListenPort", "2",
     "[settings]\nlistenport=2\n"},
    {"replace an empty value", "[S]\nk=\n", "S", "k", "1", "[S]\nk=1\n"},
    {"new key at the end of its section", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
    {"new key takes the section's line end", "[A]\r\nx=1\r\n", "A", "y", "2",
     "[A]\r\nx=1\r\ny=2\r\n"},
    {"new key after a last line without end", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
    {"new key in an empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
    {"new key goes to the first of two sections", "[A]\nx=1\n[B]\n[A]\ny=2\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n[B]\n[A]\ny=2\n"},
    {"a later section of that name does not count", "[A]\nx=1\n[A]\ny=2\n", "a", "Y", "3",
     "[A]\nx=1\nY=3\n[A]\ny=2\n"},
    {"new section at the end", "[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
    {"empty text", "", "RUDidado", "ClientPort", "5000", "[RUDidado]\nClientPort=5000\n"},
    {"trimmed names for a new key", "", " S ", " k ", "v", "[S]\nk=v\n"},
    {"value cut at its line break", "[S]\n", "S", "k", "a\n[T]\nb=c", "[S]\nk=a\n"},
    {"null value removes the key", "[A]\nx=1\ny=2\n", "A", "x", nullptr, "[A]\ny=2\n"},
    {"removing a missing key", "[A]\ny=2\n", "A", "x", nullptr, "[A]\ny=2\n"},
    {"null key removes the first section of that name", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", "A",
     nullptr, "v", "[B]\ny=2\n[a]\nz=3\n"},
    {"a lone CR ends a line", "[A]\rx=1\ry=2\r", "A", "x", "3", "[A]\rx=3\ry=2\r"},
    {"'[' without ']' stays in its section", "[A]\n[x=1\n", "A", "k", "v", "[A]\n[x=1\nk=v\n"},
    {"byte-order mark stays", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "2", "\xEF\xBB\xBF[S]\nk=2\n"},
    {"a value with leading blanks written again stays as it was", "[S]\nk=  x\n", "S", "k", "  x",
     "[S]\nk=  x\n"},
};

TEST(ProfileLayout, WritesChangeOnlyWhatTheyName) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.what);
        std::string text = c.before;
        // Removing a key that is not there also returns true and leaves the text as it was.
        ASSERT_TRUE(os::SetProfileValue(&text, c.section, c.key, c.value));
        EXPECT_EQ(text, c.after);
        // What was written reads back (and what was removed does not).
        if (c.key != nullptr) {
            std::string value = "unchanged";
            EXPECT_EQ(os::FindProfileValue(text, c.section, c.key, &value), c.value != nullptr);
            if (c.value != nullptr) {
                // Reading trims the blanks around a value.
                std::string written(c.value);
                // Follows the cut made when writing: "a\n[T]\nb=c" is stored as "a". Without a
                // line break, find returns npos and the whole value stays.
                written = written.substr(0, written.find('\n'));
                // Turns "  x" into "x". Closing blanks are not handled here, so a row's value must
                // not end in any.
                written.erase(0, written.find_first_not_of(" \t"));
                EXPECT_EQ(value, written);
            }
        }
    }
}

// Each pair would come back as something else if written: ']' ends a section name early, a line
// break starts another line, "k=v" reads as key k, a leading '[' can open a section line, and a
// blank name is empty once trimmed.
TEST(ProfileLayout, RefusesNamesNoLineCanHold) {
    const char* const kBad[][2] = {
        {"A]", "k"}, {"A\nB", "k"}, {"A", "k=v"}, {"A", "k\r"}, {"A", "[k"}, {"A", " "},
    };
    for (const auto& names : kBad) {
        SCOPED_TRACE(std::string(names[0]) + "/" + names[1]);
        std::string text = "[A]\nk=1\n";
        EXPECT_FALSE(os::SetProfileValue(&text, names[0], names[1], "v"));
        // A refusal must leave the text untouched, not half changed.
        EXPECT_EQ(text, "[A]\nk=1\n");
    }
}

// The output is written on success only, so a caller can put its default there beforehand. One
// string goes through all three failed lookups to show it.
TEST(ProfileLayout, FindLeavesTheValueAloneWhenMissing) {
    std::string value = "kept";
    EXPECT_FALSE(os::FindProfileValue("[A]\nk=1\n", "A", "j", &value));
    EXPECT_FALSE(os::FindProfileValue("[A]\nk=1\n", "B", "k", &value));
    EXPECT_FALSE(os::FindProfileValue("[A]\nk\n", "A", "k", &value));  // no '=': no key
    EXPECT_EQ(value, "kept");
    // Blanks and tabs are skipped around the brackets, the section name, the key and the value.
    // The pair of quotes is taken off, which leaves an empty value that still counts as found.
    EXPECT_TRUE(os::FindProfileValue("  [ A ]  \n\tk\t=\t\"\"\n", "a", "K", &value));
    EXPECT_EQ(value, "");
}

}  // namespace
