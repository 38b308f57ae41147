// Files and directories: creation and removal, canonical paths, and the C
// runtime's text mode (CR LF reads as LF on both systems).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "os/testing.h"
#include "os/tools.h"
#include "support/AgentClient.h"
#include "support/CountingAllocator.h"
#include "support/SettingsScope.h"

namespace {

// A folder of its own for every test and every run: MakeDirectory must find
// its directories missing.  (Process ids repeat between runs under Wine.)
std::string FreshFolder() {
    static int s_serial = 0;
    const std::string folder = TestFolder("os-files") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                               "-" + std::to_string(os::CurrentProcessId()) + "-" +
                               std::to_string(os::TickCount()) + "-" + std::to_string(++s_serial);
    EXPECT_TRUE(os::MakeDirectory(folder.c_str()));
    return folder + OS_SEP;
}

std::string Canonical(const std::string& path) {
    char out[1024];
    return os::CanonicalPath(path.c_str(), out, sizeof out) ? std::string(out) : std::string();
}

TEST(OsFiles, DirectoriesAndFiles) {
    const std::string folder = FreshFolder();
    const std::string dir = folder + "dir";
    const std::string file = folder + "file.txt";

    EXPECT_FALSE(os::PathExists(dir.c_str()));
    EXPECT_TRUE(os::MakeDirectory(dir.c_str()));
    EXPECT_FALSE(os::MakeDirectory(dir.c_str()));                              // it exists now
    EXPECT_FALSE(os::MakeDirectory((folder + "no" OS_SEP "deeper").c_str()));  // one level
    EXPECT_TRUE(os::IsDirectory(dir.c_str()));
    EXPECT_FALSE(os::IsRegularFile(dir.c_str()));
    EXPECT_FALSE(os::RemoveFile(dir.c_str()));  // files only

    ASSERT_TRUE(WriteWholeFile(file, "x"));
    EXPECT_TRUE(os::PathExists(file.c_str()));
    EXPECT_TRUE(os::IsRegularFile(file.c_str()));
    EXPECT_FALSE(os::IsDirectory(file.c_str()));
    EXPECT_TRUE(os::RemoveFile(file.c_str()));
    EXPECT_FALSE(os::PathExists(file.c_str()));
    EXPECT_FALSE(os::RemoveFile(file.c_str()));
    EXPECT_FALSE(os::IsRegularFile(file.c_str()));
}

TEST(OsFiles, CanonicalPathResolvesDotDot) {
    const std::string folder = FreshFolder();
    ASSERT_TRUE(os::MakeDirectory((folder + "a").c_str()));
    ASSERT_TRUE(os::MakeDirectory((folder + "b").c_str()));
    ASSERT_TRUE(WriteWholeFile(folder + "b" OS_SEP "file", "x"));

    const std::string direct = Canonical(folder + "b" OS_SEP "file");
    ASSERT_FALSE(direct.empty());
    const std::string suffix = OS_SEP "b" OS_SEP "file";
    EXPECT_EQ(direct.substr(direct.size() - suffix.size()), suffix);
    EXPECT_EQ(direct.find(".."), std::string::npos);
    EXPECT_EQ(Canonical(folder + "a" OS_SEP ".." OS_SEP "b" OS_SEP "." OS_SEP "file"), direct);
    // A directory is a file that exists too.
    EXPECT_EQ(Canonical(folder + "a" OS_SEP ".." OS_SEP "b"),
              direct.substr(0, direct.size() - std::strlen(OS_SEP "file")));

    char out[1024];
    EXPECT_FALSE(os::CanonicalPath((folder + "b" OS_SEP "missing").c_str(), out, sizeof out));
    // Too small for the result: false rather than a cut path.
    EXPECT_FALSE(os::CanonicalPath((folder + "b" OS_SEP "file").c_str(), out,
                                   static_cast<int>(direct.size())));
    EXPECT_TRUE(os::CanonicalPath((folder + "b" OS_SEP "file").c_str(), out,
                                  static_cast<int>(direct.size()) + 1));
    EXPECT_EQ(direct, out);
}

TEST(OsFiles, CanonicalPathFollowsLinks) {
    const std::string folder = FreshFolder();
    ASSERT_TRUE(os::MakeDirectory((folder + "real").c_str()));
    ASSERT_TRUE(WriteWholeFile(folder + "real" OS_SEP "file", "x"));
    const std::string link = folder + "link";
    if (!os::MakeSymbolicLink((folder + "real").c_str(), link.c_str()) ||
        !os::IsRegularFile((link + OS_SEP "file").c_str()))
        GTEST_SKIP() << "this system made no symbolic link";
    EXPECT_EQ(Canonical(link + OS_SEP "file"), Canonical(folder + "real" OS_SEP "file"));
    EXPECT_EQ(Canonical(link), Canonical(folder + "real"));
}

// Text mode with reads of every size, so that a CR LF pair falls across the
// end of a read.  A CR not followed by LF stays.
TEST(OsFiles, TextModeReadsCrLfAsLf) {
    const std::string path = FreshFolder() + "text.txt";
    const std::string on_disk = "a\r\nb\r\r\nc\rd\r\n\r\n\re\r";
    const std::string expected = "a\nb\r\nc\rd\n\n\re\r";
    ASSERT_TRUE(WriteWholeFile(path, on_disk));
    for (std::size_t size = 1; size <= on_disk.size() + 1; ++size) {
        SCOPED_TRACE("reads of " + std::to_string(size));
        std::FILE* file = os::OpenFile(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        std::string text;
        char buffer[64];
        std::size_t n;
        while ((n = os::ReadText(file, buffer, size)) > 0) {
            ASSERT_LE(n, size);
            text.append(buffer, n);
        }
        std::fclose(file);
        EXPECT_EQ(text, expected);
    }
    // Binary descriptors keep every byte.
    const int fd = os::OpenDescriptor(path.c_str());
    ASSERT_GE(fd, 0);
    char bytes[64];
    EXPECT_EQ(os::ReadDescriptor(fd, bytes, sizeof bytes), static_cast<int>(on_disk.size()));
    EXPECT_EQ(std::string(bytes, on_disk.size()), on_disk);
    EXPECT_EQ(os::ReadDescriptor(fd, bytes, sizeof bytes), 0);
    os::CloseDescriptor(fd);
}

// The C runtime's modes, 't' included, open on both systems; a missing
// argument fails with null and nothing else.
TEST(OsFiles, OpenFileTakesTheRuntimesModesAndRefusesOthers) {
    const std::string path = FreshFolder() + "modes.txt";
    ASSERT_TRUE(WriteWholeFile(path, "x"));
    const struct {
        const char* path;
        const char* mode;
        bool opens;
    } kCases[] = {
        {path.c_str(), "r", true},   {path.c_str(), "rt", true},     {path.c_str(), "rb", true},
        {path.c_str(), "a+t", true}, {path.c_str(), nullptr, false}, {nullptr, "r", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.path ? "path" : "no path") + " mode " +
                     (c.mode ? c.mode : "null"));
        std::FILE* file = os::OpenFile(c.path, c.mode);
        EXPECT_EQ(file != nullptr, c.opens);
        if (file != nullptr) std::fclose(file);
    }
}

// A file named by outside input: opened only when it lies inside the folder
// by its letters and is reached without a link, read and deleted through
// what was opened.
TEST(OsFiles, FilesInsideAFolderAreOpenedOnlyWhenTheyLieInside) {
    // A full path from the drive letter on: the test root may be given
    // without one, and such a path depends on the current drive.
    const std::string base = Canonical(FreshFolder()) + OS_SEP;
    const std::string folder = base + "data";
    const std::string dir = folder + OS_SEP;
    ASSERT_TRUE(os::MakeDirectory(folder.c_str()));
    ASSERT_TRUE(os::MakeDirectory((dir + "sub").c_str()));
    ASSERT_TRUE(os::MakeDirectory((base + "elsewhere").c_str()));
    ASSERT_TRUE(WriteWholeFile(base + "elsewhere" OS_SEP "file", "outside"));
    ASSERT_TRUE(WriteWholeFile(base + "data-sibling", "outside"));
    // The sibling's rest of the name exists inside too: a check of the
    // letters that forgot the separator would open data/sibling.
    ASSERT_TRUE(WriteWholeFile(dir + "sibling", "inside"));
    // A second name inside for a file outside, and a FIFO (whose open
    // would wait for a writer).  The file the links below reach keeps a
    // single name, so that only the link check refuses them.
    ASSERT_TRUE(WriteWholeFile(base + "elsewhere" OS_SEP "linked", "outside"));
    ASSERT_TRUE(
        os::MakeHardLink((base + "elsewhere" OS_SEP "linked").c_str(), (dir + "hard").c_str()));
    const bool fifo = os::MakeFifo((dir + "fifo").c_str());
    if (!fifo) std::printf("note: this system made no FIFO; that row is left out\n");
    const bool links =
        os::MakeFollowedLink((base + "elsewhere").c_str(), (dir + "folder-link").c_str()) &&
        os::MakeFollowedLink((base + "elsewhere" OS_SEP "file").c_str(),
                             (dir + "file-link").c_str());
    if (!links) std::printf("note: this system made no symbolic link; those rows pass trivially\n");
    // A path inside as long as the longest path buffer (4096 bytes, with no
    // room left for its terminator): refused, and nothing is written past
    // a buffer while that is found out.
    std::string filled = dir;
    while (filled.size() < 4096)
        filled += (filled.size() - dir.size()) % 201 == 200 ? OS_SEP_CHAR : 'a';
    filled.back() = 'a';
    struct Row {
        const char* name;
        std::string path;
        bool opens;
    };
    const Row rows[] = {
        {"a file inside", dir + "file", true},
        {"a path that fills the longest path buffer", filled, false},
        {"a path one byte shorter", filled.substr(0, 4095), false},
        {"in a folder inside", dir + "sub" OS_SEP "file", true},
        {"dot-dot that stays inside", dir + "sub" OS_SEP ".." OS_SEP "file", true},
        {"dot and doubled separators", dir + "." OS_SEP OS_SEP "sub" OS_SEP "file", true},
        {"dot-dot out of the folder", dir + ".." OS_SEP "elsewhere" OS_SEP "file", false},
        {"a sibling with the folder's name as its prefix", base + "data-sibling", false},
        {"the folder itself", dir, false},
        {"a folder inside", dir + "sub", false},
        {"a missing file", dir + "missing", false},
        {"a relative path", "file", false},
        {"through a link to a folder", dir + "folder-link" OS_SEP "file", false},
        {"a link to a file", dir + "file-link", false},
        {"a second name of a file outside", dir + "hard", false},
        {"a FIFO", dir + "fifo", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.path == dir + "fifo" && !fifo) continue;  // no FIFO on Windows itself
        ASSERT_TRUE(WriteWholeFile(dir + "file", "line\r\ntext"));
        ASSERT_TRUE(WriteWholeFile(dir + "sub" OS_SEP "file", "line\r\ntext"));
        // An open that went to the FIFO would wait for a writer: after 20 s
        // the test opens it for writing, which ends the wait.
        std::atomic<os::inside_file_t> opened(nullptr);
        std::atomic<bool> returned(false);
        std::thread open([&] {
            opened = os::OpenFileInside(dir.c_str(), row.path.c_str());
            returned = true;
        });
        for (int i = 0; i < 20000 && !returned.load(); ++i) os::SleepMs(1);
        const bool waited = !returned.load();
        if (waited) {
            std::FILE* writer = os::OpenFileUtf8(row.path.c_str(), "wb");
            if (writer != nullptr) std::fclose(writer);
        }
        open.join();
        EXPECT_FALSE(waited) << "the open waited";
        os::inside_file_t file = opened.load();
        EXPECT_EQ(row.opens, file != nullptr);
        if (!file) continue;
        char buffer[64];
        EXPECT_EQ("line\ntext", std::string(buffer, os::ReadInsideText(file, buffer, 64)));
        EXPECT_TRUE(os::RemoveInsideFile(file));
        os::CloseInsideFile(file);
        EXPECT_FALSE(os::PathExists(row.path.c_str()));
    }
    // The outside files are all still there.
    std::string text;
    EXPECT_TRUE(ReadWholeFile(base + "elsewhere" OS_SEP "file", &text));
    EXPECT_EQ("outside", text);
    EXPECT_TRUE(os::PathExists((base + "data-sibling").c_str()));
    EXPECT_TRUE(os::PathExists((dir + "sibling").c_str()));
    EXPECT_TRUE(os::PathExists((dir + "hard").c_str()));
    // The folder too must be named by its letters.
    EXPECT_EQ(nullptr, os::OpenFileInside("data", (dir + "file").c_str()));
    os::RemoveSymbolicLink((dir + "folder-link").c_str());
    os::RemoveSymbolicLink((dir + "file-link").c_str());
    if (fifo) os::RemoveSymbolicLink((dir + "fifo").c_str());
}

// A new file is made only under a name that nothing has: an existing file,
// a link (dangling or not), a folder or a FIFO at the name make it fail,
// and nothing is written through them.
TEST(OsFiles, NewFilesAreMadeOnlyUnderNamesThatNothingHas) {
    const std::string dir = Canonical(FreshFolder()) + OS_SEP;
    ASSERT_TRUE(WriteWholeFile(dir + "existing", "kept"));
    ASSERT_TRUE(WriteWholeFile(dir + "target", "kept"));
    ASSERT_TRUE(os::MakeDirectory((dir + "folder").c_str()));
    // The dangling link is made to a file that then goes: Wine's own call
    // makes no link, and the Unix ln it falls back to wants a target.
    ASSERT_TRUE(WriteWholeFile(dir + "missing-target", "gone"));
    const bool links =
        os::MakeFollowedLink((dir + "target").c_str(), (dir + "link").c_str()) &&
        os::MakeFollowedLink((dir + "missing-target").c_str(), (dir + "dangling").c_str());
    ASSERT_TRUE(os::RemoveFile((dir + "missing-target").c_str()));
    const bool fifo = os::MakeFifo((dir + "fifo").c_str());
    struct Row {
        const char* name;
        std::string path;
        bool made;
        bool run;
    };
    const Row rows[] = {
        {"a fresh name", dir + "fresh", true, true},
        {"an existing file", dir + "existing", false, true},
        {"a folder", dir + "folder", false, true},
        {"a link to a file", dir + "link", false, links},
        {"a dangling link", dir + "dangling", false, links},
        {"a FIFO", dir + "fifo", false, fifo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.run) continue;
        // An open for writing that went to the FIFO would wait for a reader:
        // after 20 s the test opens it for reading, which ends the wait.
        std::atomic<std::FILE*> made(nullptr);
        std::atomic<bool> returned(false);
        std::thread create([&] {
            made = os::CreateNewFileUtf8(row.path.c_str());
            returned = true;
        });
        for (int i = 0; i < 20000 && !returned.load(); ++i) os::SleepMs(1);
        const bool waited = !returned.load();
        if (waited) os::CloseDescriptor(os::OpenDescriptor(row.path.c_str()));
        create.join();
        EXPECT_FALSE(waited) << "the open waited";
        std::FILE* file = made.load();
        EXPECT_EQ(row.made, file != nullptr);
        if (file != nullptr) {
            if (row.made) {
                EXPECT_EQ(3u, std::fwrite("new", 1, 3, file));
            }
            std::fclose(file);
        }
    }
    std::string text;
    EXPECT_TRUE(ReadWholeFile(dir + "fresh", &text));
    EXPECT_EQ("new", text);
    EXPECT_TRUE(ReadWholeFile(dir + "existing", &text));
    EXPECT_EQ("kept", text);
    EXPECT_TRUE(ReadWholeFile(dir + "target", &text));
    EXPECT_EQ("kept", text);
    EXPECT_FALSE(os::PathExists((dir + "missing-target").c_str())) << "made through the link";
    if (!links) std::printf("note: this system made no symbolic link; those rows are left out\n");
    if (links) {
        os::RemoveSymbolicLink((dir + "link").c_str());
        os::RemoveSymbolicLink((dir + "dangling").c_str());
    }
    if (fifo) os::RemoveSymbolicLink((dir + "fifo").c_str());
}

// A new file inside is made in one folder of the directory under one name:
// a folder or a name that is no single name ("..", ".", "", one with a
// separator) makes it fail, and nothing is written anywhere.
TEST(OsFiles, NewFilesInsideTakeOneFolderAndOneName) {
    const std::string base = Canonical(FreshFolder()) + OS_SEP;
    const std::string dir = base + "data" OS_SEP;
    ASSERT_TRUE(os::MakeDirectory((base + "data").c_str()));
    ASSERT_TRUE(os::MakeDirectory((dir + "art").c_str()));
    ASSERT_TRUE(os::MakeDirectory((dir + "art" OS_SEP "sub").c_str()));
    const bool windows = OS_SEP_CHAR == '\\';
    // A device name "exists" in every folder on Windows: nothing to look for.
    const auto device = [&](const char* name) {
        return windows ? std::string() : dir + "art" OS_SEP + name;
    };
    struct Row {
        const char* folder;
        const char* name;
        bool made;
        std::string where;  // the file it would make
    };
    const Row rows[] = {
        {"art", "new.jpg", true, dir + "art" OS_SEP "new.jpg"},
        {"..", "up.jpg", false, base + "up.jpg"},
        {".", "here.jpg", false, dir + "here.jpg"},
        {"", "none.jpg", false, dir + "none.jpg"},
        {"art" OS_SEP "sub", "deep.jpg", false, dir + "art" OS_SEP "sub" OS_SEP "deep.jpg"},
        {"art", "..", false, dir + "art" OS_SEP ".."},
        {"art", "", false, dir + "art" OS_SEP},
        {"art", "sub" OS_SEP "in.jpg", false, dir + "art" OS_SEP "sub" OS_SEP "in.jpg"},
        // Names that open a device in any folder on Windows, however they
        // end; plain names elsewhere.
        {"art", "NUL", !windows, device("NUL")},
        {"art", "nul.jpg", !windows, device("nul.jpg")},
        {"art", "NUL .jpg", !windows, device("NUL .jpg")},
        {"art", "com1.jpg", !windows, device("com1.jpg")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " / " + row.name);
        EXPECT_EQ(row.made, os::WriteNewFileInside(dir.c_str(), row.folder, row.name, "jpg", 3));
        if (row.made) {
            std::string text;
            EXPECT_TRUE(ReadWholeFile(row.where, &text));
            EXPECT_EQ("jpg", text);
        } else if (!row.where.empty() && row.name[0] != 0 && std::strcmp(row.name, "..") != 0) {
            EXPECT_FALSE(os::PathExists(row.where.c_str()));
        }
    }
}

// What gets deleted is the file that was opened: while it is held, either
// its name cannot be taken over (Windows), or a file put under its name
// since stays (POSIX).
TEST(OsFiles, AFileInsideIsDeletedOnlyAsTheObjectThatWasOpened) {
    const std::string dir = Canonical(FreshFolder()) + OS_SEP;
    const std::string path = dir + "result";
    ASSERT_TRUE(WriteWholeFile(path, "first"));
    os::inside_file_t file = os::OpenFileInside(dir.c_str(), path.c_str());
    ASSERT_NE(nullptr, file);
    const bool moved = std::rename(path.c_str(), (dir + "moved").c_str()) == 0;
    if (moved) {
        ASSERT_TRUE(WriteWholeFile(path, "second"));
        EXPECT_FALSE(os::RemoveInsideFile(file));
        std::string text;
        EXPECT_TRUE(ReadWholeFile(path, &text));
        EXPECT_EQ("second", text);
    } else {
        EXPECT_TRUE(os::RemoveInsideFile(file));
    }
    char buffer[16];
    EXPECT_EQ("first", std::string(buffer, os::ReadInsideText(file, buffer, sizeof buffer)));
    os::CloseInsideFile(file);
    if (!moved) {
        EXPECT_FALSE(os::PathExists(path.c_str()));
    }
    os::RemoveFile(path.c_str());
    os::RemoveFile((dir + "moved").c_str());
}

}  // namespace

namespace {

std::string Absolute(const std::string& path) {
    std::string out;
    return os::AbsolutePathUtf8(path.c_str(), &out) ? out : std::string("(false)");
}

}  // namespace

// Paths a user types, made absolute by name: "." and ".." and repeated or
// trailing separators go, links are not followed and nothing need exist.
// Inputs use "/", which Windows takes as its separator too.
TEST(OsFiles, AbsolutePathsAreMadeByName) {
    const std::string base = Canonical(FreshFolder());
    ASSERT_FALSE(base.empty());
    const std::string here = Canonical(".");
    ASSERT_FALSE(here.empty());
    struct CCase {
        std::string path, expected;
    };
    const CCase cases[] = {
        {base, base},
        {base + "/", base},
        {base + "//a///b/", base + OS_SEP "a" OS_SEP "b"},
        {base + "/./a/./b/.", base + OS_SEP "a" OS_SEP "b"},
        {base + "/a/../b", base + OS_SEP "b"},
        {base + "/missing/../missing/x.mp3", base + OS_SEP "missing" OS_SEP "x.mp3"},
        {"music", here + OS_SEP "music"},
        {"music/", here + OS_SEP "music"},
        {"./music/./a", here + OS_SEP "music" OS_SEP "a"},
        {"", "(false)"},
    };
    for (const CCase& c : cases) EXPECT_EQ(Absolute(c.path), c.expected) << c.path;
    // Each result is absolute; a relative path is not.
    EXPECT_TRUE(os::IsAbsolutePathUtf8(base.c_str()));
    EXPECT_TRUE(os::IsAbsolutePathUtf8(Absolute("music").c_str()));
    for (const char* relative : {"music", "./music", "../music", ""})
        EXPECT_FALSE(os::IsAbsolutePathUtf8(relative)) << relative;
}

// ---------------------------------------------------------------- the system's error texts

// The shape every system text is given before it follows a colon.
TEST(OsErrorTexts, TextsAreShapedToFollowAColon) {
    struct CCase {
        const char* text;
        int error;
        std::string expected;
    };
    const CCase cases[] = {
        {"Permission denied", 13, "permission denied"},
        {"Access is denied.\r\n", 5, "access is denied"},
        {"The system cannot find the file specified. \r\n", 2,
         "the system cannot find the file specified"},
        {"Only one usage of each socket address\r\nis normally permitted.\r\n", 10048,
         "only one usage of each socket address is normally permitted"},
        {"I/O error", 5, "I/O error"},  // an abbreviation keeps its capitals
        {"EOF", 1, "EOF"},
        {"\xC3\x89"
         "chec",
         1,
         "\xC3\x89"
         "chec"},  // no ASCII capital: as it is
        {"", 1234, "system error 1234"},
        {".\r\n", 7, "system error 7"},
        {nullptr, -3, "system error -3"},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(os::ShapeErrorText(c.text, c.error), c.expected) << (c.text ? c.text : "null");
}

namespace {

// A text fit for a message: the system's own words, no blank, no full stop
// at its end.
void ExpectSystemWords(int error, const std::string& context) {
    const std::string text = os::SystemErrorText(error);
    EXPECT_NE(error, 0) << context;
    ASSERT_FALSE(text.empty()) << context;
    EXPECT_EQ(text.find("system error"), std::string::npos) << context << ": " << text;
    EXPECT_NE(text.back(), '.') << context << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << context << ": " << text;
}

}  // namespace

// Each call that reports a system error number gives one the system has
// words for, and the same failure gives the same number through each call.
TEST(OsErrorTexts, FailuresCarryTheSystemsNumber) {
    const std::string dir = FreshFolder();
    const std::string missing = dir + "no-such-folder" OS_SEP "file";
    int open_error = 0, kind_error = 0, lock_error = 0;
    EXPECT_EQ(os::OpenFileUtf8(missing.c_str(), "rb", &open_error), nullptr);
    ExpectSystemWords(open_error, "open in a missing folder");
    EXPECT_EQ(os::PathKindUtf8(missing.c_str(), &kind_error), os::kPathMissing);
    ExpectSystemWords(kind_error, "kind in a missing folder");
    void* lock = nullptr;
    EXPECT_EQ(os::LockFileUtf8(missing.c_str(), &lock, &lock_error), os::kLockFailed);
    EXPECT_EQ(lock, nullptr);
    ExpectSystemWords(lock_error, "lock in a missing folder");
    EXPECT_EQ(os::SystemErrorText(open_error), os::SystemErrorText(lock_error));

    // What succeeds leaves no number behind.
    const std::string file = dir + "plain.lock";
    std::FILE* opened = os::OpenFileUtf8(file.c_str(), "wb", &open_error);
    ASSERT_NE(opened, nullptr);
    std::fclose(opened);
    EXPECT_EQ(open_error, 0);
    EXPECT_EQ(os::PathKindUtf8(file.c_str(), &kind_error), os::kPathFile);
    EXPECT_EQ(kind_error, 0);
    EXPECT_EQ(os::PathKindUtf8(dir.c_str(), &kind_error), os::kPathDirectory);
    EXPECT_EQ(kind_error, 0);

    // A lock taken, held, and refused for what is no plain file: no number,
    // the result tells it all.
    ASSERT_EQ(os::LockFileUtf8(file.c_str(), &lock, &lock_error), os::kLockTaken);
    EXPECT_EQ(lock_error, 0);
    void* second = nullptr;
    EXPECT_EQ(os::LockFileUtf8(file.c_str(), &second, &lock_error), os::kLockHeld);
    EXPECT_EQ(lock_error, 0);
    os::UnlockFileUtf8(lock);
    EXPECT_EQ(os::LockFileUtf8(dir.c_str(), &second, &lock_error), os::kLockNotPlain);
    EXPECT_EQ(lock_error, 0);
    EXPECT_EQ(second, nullptr);
    os::RemoveFileUtf8(file.c_str());

    // A port that another socket listens on.
    std::uint16_t port = 0;
    int listen_error = 0;
    const os::socket_t first = os::TcpSocket();
    ASSERT_NE(first, os::kNoSocket);
    ASSERT_TRUE(os::Bind(first, os::kLoopback, 0) && os::Listen(first, 1) &&
                os::LocalAddress(first, nullptr, &port));
    const os::socket_t again = os::TcpSocket();
    ASSERT_NE(again, os::kNoSocket);
    EXPECT_FALSE(os::PrepareListener(again) && os::Bind(again, os::kLoopback, port));
    listen_error = os::LastSocketError();
    ExpectSystemWords(listen_error, "bind to a port in use");
    os::CloseSocket(again);
    os::CloseSocket(first);
}

// A call that runs out of memory (converting the name, on Windows) says so:
// not a bad name, not an exception.  Where a call needs no memory of the
// program's own it simply works.
TEST(OsErrorTexts, RunningOutOfMemoryIsReportedAsSuch) {
    const std::string dir = FreshFolder();
    const std::string file = dir + "present.txt";
    std::FILE* made = os::OpenFileUtf8(file.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    struct CCall {
        const char* name;
        bool (*run)(const std::string& path, int* error);  // true: it worked
    };
    const CCall calls[] = {
        {"open",
         [](const std::string& path, int* error) {
             std::FILE* opened = os::OpenFileUtf8(path.c_str(), "rb", error);
             if (opened != nullptr) std::fclose(opened);
             return opened != nullptr;
         }},
        {"kind", [](const std::string& path,
                    int* error) { return os::PathKindUtf8(path.c_str(), error) == os::kPathFile; }},
        {"lock",
         [](const std::string& path, int* error) {
             void* lock = nullptr;
             const bool taken = os::LockFileUtf8(path.c_str(), &lock, error) == os::kLockTaken;
             if (taken) os::UnlockFileUtf8(lock);
             return taken;
         }},
    };
    for (const CCall& call : calls) {
        int error = -1;
        bool worked = false, failed_allocation = false;
        {
            FailAllocations none(0);
            worked = call.run(file, &error);
            failed_allocation = none.Failed();
        }
        if (worked) {
            EXPECT_FALSE(failed_allocation) << call.name;
            EXPECT_EQ(error, 0) << call.name;
        } else {
            EXPECT_TRUE(failed_allocation) << call.name << ": failed with memory to spare";
            EXPECT_TRUE(os::IsOutOfMemory(error))
                << call.name << ": " << error << " (" << os::SystemErrorText(error) << ")";
        }
        // And with memory again it works.
        EXPECT_TRUE(call.run(file, &error)) << call.name;
        EXPECT_EQ(error, 0) << call.name;
    }
    os::RemoveFileUtf8(file.c_str());
}
