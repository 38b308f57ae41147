// The client event handler, driven by real datagrams on the event port: the
// event types, the split of the text field, result files and the rule that
// keeps them inside the data directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AgentClient.h"
#include "support/EventSender.h"
#include "support/OperationFixture.h"
#include "support/SettingsScope.h"
#include "os/testing.h"
#include "support/TestSeam.h"

namespace {

const int kMarker = -424242;

class EventChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, agent_client.client);
        ASSERT_EQ(MS_RC_OK, agent_client.iface->SetEventHandler(&host));
        port = agent_client.client->EventPort();
        ASSERT_NE(0, port);
        data_dir = TestSeam::DataDir(*agent_client.client);
        ASSERT_TRUE(os::IsDirectory(data_dir.c_str())) << data_dir;
    }

    // A file in the data directory.
    std::string DataFile(const std::string& name, const std::string& bytes) {
        const std::string path = data_dir + name;
        EXPECT_TRUE(WriteWholeFile(path, bytes)) << path;
        return path;
    }

    // Sends the datagram and returns the host calls it caused.
    std::vector<HostCall> Deliver(const std::string& datagram) {
        const std::size_t before = host.Calls().size();
        EXPECT_TRUE(sender.Send(port, datagram));
        EXPECT_TRUE(SendAndSettle(sender, port, host, kMarker));
        std::vector<HostCall> calls = host.Calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        if (!calls.empty()) calls.pop_back();  // the marker
        return calls;
    }

    static std::string Describe(const std::vector<HostCall>& calls) {
        std::string text;
        for (const HostCall& call : calls)
            text += call.operation + "(" + std::to_string(call.status) + ", \"" +
                    call.path.substr(0, 80) + "\", " + std::to_string(call.result.size()) +
                    " result bytes)\n";
        return text;
    }

    HostCall DeliverOne(const std::string& datagram) {
        std::vector<HostCall> calls = Deliver(datagram);
        EXPECT_EQ(1u, calls.size()) << Describe(calls);
        return calls.empty() ? HostCall() : calls[0];
    }

    RecordingHost host;  // outlives the client and its event thread
    AgentClient agent_client;
    EventSender sender;
    int port = 0;
    std::string data_dir;
};

// "C:\Musik\Grüße\日本\🎵.mp3" in UTF-8: two-, three- and four-byte letters.
const std::string kUtf8Path =
    "C:\\Musik\\Gr\xC3\xBC\xC3\x9F"
    "e\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x8E\xB5.mp3";

TEST_F(EventChannel, EachTypeReachesItsOperationWithStatusAndPath) {
    struct Row {
        std::int32_t type;
        const char* operation;
        bool passes_path;
    };
    const Row rows[] = {
        {1001, "OnNotifyPath1", true},         {1002, "OnNotifyPath2", true},
        {1003, "OnNotifyPath3", true},         {1004, "OnNotifyPath4", true},
        {1005, "OnNotifyServerWakeUP", false}, {1006, "OnNotifyPathResult", true},
    };
    int status = -7;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        const HostCall call = DeliverOne(EventDatagram(row.type, status, kUtf8Path));
        EXPECT_EQ(row.operation, call.operation);
        EXPECT_EQ(status, call.status);
        if (row.passes_path) {
            EXPECT_EQ(kUtf8Path, call.path);
        }
        status += 1000;
    }
    // The path arrives as UTF-16: the four-byte letter is a surrogate pair.
    const HostCall call = DeliverOne(EventDatagram(1001, 0, "\xC3\xBC\xF0\x9F\x8E\xB5"));
    const std::basic_string<OV_WCHAR> expected = {0x00FC, 0xD83C, 0xDFB5};
    EXPECT_EQ(expected, call.path_units);
}

TEST_F(EventChannel, TypesWithoutOperationCallNothing) {
    EXPECT_TRUE(Deliver(EventDatagram(1007, 1, "x")).empty());
    EXPECT_TRUE(Deliver(EventDatagram(1000, 1, "x")).empty());
}

// The text field: S up to the first zero byte; the path is its first L - 1
// bytes; the result-file path follows from index L - 1 when the datagram
// holds at least L text bytes.
TEST_F(EventChannel, TextFieldSplitsByLength) {
    const std::string result_file = data_dir + ResultFileName("split");
    struct Row {
        const char* name;
        std::int32_t text_length;
        std::string text;
        bool terminate;
        std::string path;
        bool result_read;
    };
    const Row rows[] = {
        {"L=9, path and result path", 9, "8bytes!!" + result_file, true, "8bytes!!", true},
        {"L=1, all of S is the result path", 1, result_file, true, "", true},
        {"L=9, path then the zero byte", 9, "8bytes!!", true, "8bytes!!", false},
        {"L=9, no zero byte", 9, "8bytes!!", false, "8bytes!!", false},
        {"L beyond S", 50, "abc", true, "abc", false},
        {"L just past S", 4, "abc", true, "abc", false},
        {"L far past the datagram", 0x7FFFFFFF, "abc", true, "abc", false},
        {"L far past the datagram, no zero byte", 1 << 20, "abc", false, "abc", false},
        {"L far past a path and a result path", 0x7FFFFFFF, "8bytes!!" + result_file, true,
         "8bytes!!" + result_file, false},
        {"L=0", 0, "abc", true, "", false},
        {"L negative", -5, "abc", true, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DataFile(ResultFileName("split"), "the result");
        const HostCall call =
            DeliverOne(EventDatagram(1006, 3, row.text_length, row.text, row.terminate));
        EXPECT_EQ("OnNotifyPathResult", call.operation);
        EXPECT_EQ(row.path, call.path);
        EXPECT_EQ(row.result_read ? "the result" : "", call.result);
        EXPECT_EQ(!row.result_read, os::PathExists(result_file.c_str()));
    }
    os::RemoveFile(result_file.c_str());
}

TEST_F(EventChannel, ShortDatagramsPassEmptyTexts) {
    // An earlier event's texts are not passed on to one that brings none.
    DeliverOne(EventDatagram(1001, 1, "earlier"));
    const std::string header = EventDatagram(1002, 55, 0, "", false);
    HostCall call = DeliverOne(header.substr(0, 8));  // type and status only
    EXPECT_EQ("OnNotifyPath2", call.operation);
    EXPECT_EQ(55, call.status);
    EXPECT_EQ("", call.path);
    // The status cut short is 0, never a byte left by the datagram before
    // (the settling marker's status, whose last byte is not zero).
    for (std::size_t bytes : {7u, 6u}) {
        SCOPED_TRACE(bytes);
        call = DeliverOne(header.substr(0, bytes));
        EXPECT_EQ("OnNotifyPath2", call.operation);
        EXPECT_EQ(0, call.status);
    }
}

TEST_F(EventChannel, PathResultReadsTextModeAndDeletesAfterTheHost) {
    const std::string file = DataFile(ResultFileName("1006"), "line one\r\nline two\r\n");
    host.watched_file = file;
    const HostCall call = DeliverOne(EventDatagram(1006, 9, "a.mp3", file));
    EXPECT_EQ("a.mp3", call.path);
    EXPECT_EQ("line one\nline two\n", call.result);
    EXPECT_TRUE(call.result_file_present);  // still there while the host ran
    EXPECT_FALSE(os::PathExists(file.c_str()));
}

TEST_F(EventChannel, OtherTypesReadTheResultFileAndKeepIt) {
    DebugLogScope log(1);
    const std::string file = DataFile(ResultFileName("1001"), "kept text");
    const HostCall call = DeliverOne(EventDatagram(1001, 4, "b.mp3", file));
    EXPECT_EQ("OnNotifyPath1", call.operation);
    EXPECT_EQ("b.mp3", call.path);
    EXPECT_TRUE(os::PathExists(file.c_str()));
    EXPECT_NE(std::string::npos,
              log.NewText().find("operator() status:4, FilePath:b.mp3, Res:kept text"))
        << log.NewText();
    os::RemoveFile(file.c_str());
}

TEST_F(EventChannel, ResultFilesOutsideTheDataDirectoryAreNeitherReadNorDeleted) {
    DebugLogScope log(1);
    const std::string outside_dir = TestFolder("events-outside");
    const std::string outside = outside_dir + "secret.txt";
    ASSERT_TRUE(WriteWholeFile(outside, "secret"));
    const std::string outside_result = outside_dir + ResultFileName("outside");
    ASSERT_TRUE(WriteWholeFile(outside_result, "secret"));
    // A sibling whose name begins like the data directory's.
    std::string sibling = data_dir;
    sibling.erase(sibling.size() - 1);
    sibling += "-sibling.txt";
    ASSERT_TRUE(WriteWholeFile(sibling, "secret"));
    // The data directory's parent, reached through "..".
    const std::string dot_dot = data_dir + ".." + OS_SEP + ResultFileName("dot-dot");
    ASSERT_TRUE(WriteWholeFile(dot_dot, "secret"));
    const std::string subdir = data_dir + ResultFileName("subdir");
    os::MakeDirectory(subdir.c_str());
    const std::string below = data_dir + "events-below";
    os::MakeDirectory(below.c_str());
    const std::string in_below = below + OS_SEP + ResultFileName("below");
    ASSERT_TRUE(WriteWholeFile(in_below, "secret"));
    struct Row {
        std::string name;
        std::string path;
        std::string target;  // the file that must survive
    };
    std::vector<Row> rows = {
        {"absolute path outside", outside, outside},
        {"a result file's name outside", outside_result, outside_result},
        {"dot-dot out of the data directory", dot_dot, dot_dot},
        {"sibling with the same prefix", sibling, sibling},
        {"the data directory itself", data_dir, subdir},
        {"a directory with a result file's name", subdir, subdir},
        {"a result file's name in a folder below", in_below, in_below},
        {"the same file through a dot", data_dir + "." OS_SEP + ResultFileName("dot"),
         data_dir + ResultFileName("dot")},
        {"missing file", data_dir + ResultFileName("missing"), outside},
    };
    // The data directory's own files, and names near the result form: a
    // forged event names them, and they stay.  Those that a run of the
    // library or the agent would have made are made here when missing.
    const std::string digits(32, 'a');
    const std::string own[] = {"OVMSServer.ini",
                               "OVRUDidado.ini",
                               "OVMediaServer.ini",
                               "OVMSAgentState.json",
                               "OVMSAgent.lock",
                               "GeneralInfo.ini",
                               "VivovaAlbumArt" OS_SEP "123456.jpg",
                               "OVMSResult" + std::string(32, 'A') + ".txt",
                               "OVMSResult" + digits.substr(1) + ".txt",
                               "OVMSResult" + digits + "a.txt",
                               "OVMSResult" + digits + ".TXT",
                               "ovmsresult" + digits + ".txt",
                               "OVMSResult" + digits + ".txt.bak",
                               "OVMSResult" + digits.substr(2) + "g0.txt"};
    std::vector<std::string> made;
    os::MakeDirectory((data_dir + "VivovaAlbumArt").c_str());
    for (const std::string& name : own) {
        const std::string path = data_dir + name;
        if (!os::PathExists(path.c_str())) {
            ASSERT_TRUE(WriteWholeFile(path, "kept")) << path;
            made.push_back(path);
        }
        rows.push_back({"the data directory's " + name, path, path});
    }
    const std::string link = data_dir + ResultFileName("link-out");
    os::RemoveSymbolicLink(link.c_str());
    if (os::MakeFollowedLink(outside.c_str(), link.c_str()))
        rows.push_back({"link to a file outside", link, outside});
    else
        std::printf("note: symbolic links are not available here; that case is not run\n");
    int deleted = 0, read = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteWholeFile(data_dir + ResultFileName("dot"), "secret"));
        const HostCall call = DeliverOne(EventDatagram(1006, 8, "c.mp3", row.path));
        EXPECT_EQ("OnNotifyPathResult", call.operation);  // the host is still called
        EXPECT_EQ("c.mp3", call.path);
        EXPECT_EQ("", call.result);
        const bool kept = os::PathExists(row.target.c_str());
        EXPECT_TRUE(kept) << row.target;
        deleted += kept ? 0 : 1;
        read += call.result.empty() ? 0 : 1;
        if (!kept) WriteWholeFile(row.target, "kept");
    }
    std::printf("forged result events: %d named, %d files read, %d deleted\n",
                static_cast<int>(rows.size()), read, deleted);
    const std::string text = log.NewText();
    EXPECT_EQ(std::string::npos, text.find("Res:secret")) << text;
    EXPECT_EQ(std::string::npos, text.find("Res:kept")) << text;
    EXPECT_NE(std::string::npos, text.find("result file refused:" + outside)) << text;
    os::RemoveSymbolicLink(link.c_str());
    for (const std::string& path : made) os::RemoveFile(path.c_str());
    for (const std::string& path :
         {outside, outside_result, sibling, dot_dot, in_below, data_dir + ResultFileName("dot")})
        os::RemoveFile(path.c_str());
}

TEST_F(EventChannel, TextsLongerThanTheirBuffersAreDropped) {
    // 1023 UTF-16 units fit the path buffer; 1024 do not.
    HostCall call = DeliverOne(EventDatagram(1001, 1, std::string(1023, 'p')));
    EXPECT_EQ(std::string(1023, 'p'), call.path);
    call = DeliverOne(EventDatagram(1001, 1, std::string(1024, 'p')));
    EXPECT_TRUE(call.path.empty()) << call.path.size();
    // 4095 units fit the result buffer; 4096 do not, nor does a file longer
    // than any text that fits.
    std::string wide_letters;  // 4095 three-byte letters: 12285 bytes, 4095 units
    for (int i = 0; i < 4095; ++i) wide_letters += "\xE6\x97\xA5";
    const struct {
        std::string bytes;
        bool fits;
    } results[] = {
        {std::string(4095, 'r'), true},   {wide_letters, true},
        {std::string(4096, 'r'), false},  {wide_letters + "\xE6\x97\xA5", false},
        {std::string(20000, 'r'), false},
    };
    for (const auto& result : results) {
        SCOPED_TRACE(result.bytes.size());
        const std::string file = DataFile(ResultFileName("long"), result.bytes);
        call = DeliverOne(EventDatagram(1006, 2, "d.mp3", file));
        EXPECT_EQ(result.fits ? result.bytes.size() : 0u, call.result.size());
        if (result.fits) {
            EXPECT_TRUE(result.bytes == call.result);
        }
        EXPECT_FALSE(os::PathExists(file.c_str()));
    }
    // A result-file path fits its buffer up to 1023 bytes; one of 1024 bytes
    // or more is no path: nothing is read or deleted.  Each path names the
    // same file inside the data directory, spelled out with "./" levels.
    DebugLogScope log(1);
    const struct {
        std::size_t bytes;
        bool fits;
    } paths[] = {{1023, true}, {1024, false}, {1030, false}};
    for (const auto& row : paths) {
        SCOPED_TRACE(row.bytes);
        std::string path = data_dir;
        while (path.size() + 2 + 24 <= row.bytes) path += "." OS_SEP;
        const std::string name = std::string(row.bytes - path.size() - 4, 'n') + ".txt";
        path += name;
        ASSERT_EQ(row.bytes, path.size());
        const std::string file = DataFile(name, "read through a long path");
        const std::size_t mark = log.NewText().size();
        call = DeliverOne(EventDatagram(1006, 2, "e.mp3", path));
        const std::string lines = log.NewText().substr(mark);
        EXPECT_EQ(!row.fits, lines.find("result path too long, dropped") != std::string::npos)
            << lines;
        if (!row.fits) {
            EXPECT_EQ("", call.result);
            EXPECT_TRUE(os::PathExists(file.c_str()));
        }
        os::RemoveFile(file.c_str());
    }
}

// The result text ends at the file's first zero byte: what follows it, however
// long, does not make the text too long.
TEST_F(EventChannel, AResultTextEndsAtItsFirstZeroByte) {
    const struct {
        std::string bytes;
        std::string text;
    } rows[] = {
        {std::string("short\0", 6) + std::string(13000, 'x'), "short"},
        {std::string("\0", 1) + std::string(20000, 'x'), ""},
        {std::string(4095, 'r') + std::string("\0", 1) + std::string(9000, 'x'),
         std::string(4095, 'r')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.size());
        const std::string file = DataFile(ResultFileName("zero"), row.bytes);
        const HostCall call = DeliverOne(EventDatagram(1006, 2, "z.mp3", file));
        EXPECT_TRUE(row.text == call.result) << call.result.size();
        EXPECT_FALSE(os::PathExists(file.c_str()));
    }
}

// The handler's log lines, event by event.  The handler is called directly,
// as the event thread would call it; no event thread runs for this client.
TEST(EventHandlerLog, LinesOfEachKindOfEvent) {
    AgentClient agent_client;
    ASSERT_NE(nullptr, agent_client.client);
    CClientMediaServer::CClientEventHandler& handler = TestSeam::EventHandler(*agent_client.client);
    const std::string data_dir = TestSeam::DataDir(*agent_client.client);
    ASSERT_TRUE(os::IsDirectory(data_dir.c_str())) << data_dir;
    const std::string result_file = data_dir + ResultFileName("log");
    const std::string missing_file = data_dir + ResultFileName("log-missing");
    os::RemoveFile(missing_file.c_str());
    RecordingHost host;
    DebugLogScope log(1);

    const std::string enter = "[CClientMediaServer::CClientEventHandler] operator() Enter";
    const std::string end = "[CClientMediaServer::CClientEventHandler] operator() End";
    const std::string status = "[CClientMediaServer::CClientEventHandler] operator() status:";
    const struct {
        const char* name;
        std::string datagram;
        IOV_MS_EventHandler* host;
        std::vector<std::string> lines;
    } rows[] = {
        {"type 1007", EventDatagram(1007, 1, "x"), &host, {enter, end}},
        {"no result path", EventDatagram(1001, 2, "b.mp3"), &host, {enter, end}},
        {"L=9, path then the zero byte",
         EventDatagram(1002, 3, 9, "8bytes!!"),
         &host,
         {enter, end}},
        {"wake-up",
         EventDatagram(1005, 4, "w.mp3"),
         &host,
         {enter, "[CClientMediaServer::CClientEventHandler] OnNotifyServerWakeUP", end}},
        {"result file",
         EventDatagram(1006, 5, "r.mp3", result_file),
         &host,
         {enter, status + "5, FilePath:r.mp3, Res:the result", end}},
        {"result file missing",
         EventDatagram(1006, 6, "m.mp3", missing_file),
         &host,
         {enter,
          "[CClientMediaServer::CClientEventHandler] operator() result file refused:" +
              missing_file,
          status + "6, FilePath:m.mp3, Res:", end}},
        {"shorter than the header", EventDatagram(1003, 7, "x").substr(0, 8), &host, {enter, end}},
        {"no host handler", EventDatagram(1001, 8, "n.mp3"), nullptr, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteWholeFile(result_file, "the result"));
        handler.SetHostHandler(row.host);
        const std::size_t mark = log.NewText().size();
        handler(static_cast<int>(row.datagram.size()), row.datagram.data());
        EXPECT_EQ(row.lines, LogMessages(log.NewText().substr(mark)));
    }
    // A call without data logs nothing either.
    handler.SetHostHandler(&host);
    const std::size_t mark = log.NewText().size();
    handler(12, nullptr);
    EXPECT_EQ(std::vector<std::string>(), LogMessages(log.NewText().substr(mark)));
    handler.SetHostHandler(nullptr);
    // Every row with a handler and a type of 1001 to 1006 reached the host.
    EXPECT_EQ(6u, host.Calls().size());
    os::RemoveFile(result_file.c_str());
}

}  // namespace
