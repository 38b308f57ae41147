// The media server's HTTP side on loopback, through the agent's file
// server: descriptions, control, eventing with its initial event, the
// bounds of requests, the Host check, DLNA headers on files, and the
// routes refused while the server is stopped.  Runs in both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "os/os.h"
#include "os/testing.h"
#include "os/tools.h"
#include "tools/agent/tests/AgentFixture.h"
#include "tools/common/Extensions.h"
#include "tools/agent/upnp/Icons.h"
#include "tools/agent/upnp/Xml.h"

namespace {

// Plays the HTTP client against a running agent over real loopback sockets. A test sets up its
// shared folders through the fixture's Exchange, calls Start, then sends hand-written requests
// through Raw or Post and judges the plain response text with Status, Body and Sid. What the agent
// does in the background, such as scanning a folder or moving SystemUpdateID, is polled through
// Eventually instead of being read once. Where the agent calls out itself, the test opens a
// listener before it subscribes and takes the event from it with TakeNotify.
const std::string kQuery = "OV_MS_ClientQuery\r\n";
// Used twice in a control request: Soap puts it in the body as the action's namespace and Post
// puts it before the "#" of SOAPACTION. The two have to agree for the request to be taken.
const char kCds[] = "urn:schemas-upnp-org:service:ContentDirectory:1";

// Tries the condition at least once, then again every 10 ms until it holds or the time is up. The
// clock is looked at only between tries, so a condition that blocks on a request can overrun the
// limit by that request's length.
bool Eventually(const std::function<bool()>& condition, int milliseconds) {
    const std::uint32_t start = os::TickCount();
    while (!condition()) {
        // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0
        // and a reading of 0x10 give 0x20, that is 32 ms.
        if (os::TickCount() - start > static_cast<std::uint32_t>(milliseconds)) return false;
        os::SleepMs(10);
    }
    return true;
}

// One request over a fresh connection; the whole response (the server
// closes after it).
std::string Raw(std::uint16_t port, const std::string& request) {
    const os::socket_t socket = os::TcpSocket();
    // The empty string becomes -1 in Status, so a failed connection shows up as a wrong status in
    // the caller's check.
    if (!os::Connect(socket, os::kLoopback, port)) return std::string();
    // Bounds the wait for a server that neither answers nor closes; whatever has arrived by then
    // is still returned.
    os::SetReceiveTimeout(socket, 5000);
    os::Send(socket, request.data(), static_cast<int>(request.size()));
    std::string response;
    char buffer[8192];
    for (;;) {
        // Zero is the server's close, the normal end of a response; a negative value is an error
        // or the timeout. Both end the read.
        const int n = os::Receive(socket, buffer, sizeof buffer);
        if (n <= 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    os::CloseSocket(socket);
    return response;
}

// Nine is the length of "HTTP/1.1 ", and atoi stops at the blank after the code, so "HTTP/1.1 206
// Partial" gives 206. Text that does not begin like that, the empty string included, gives -1.
int Status(const std::string& response) {
    return response.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(response.c_str() + 9) : -1;
}

// Gives what follows the first blank line. A response cut off inside its head also gives "", so a
// check for an empty body needs a check of the status beside it.
std::string Body(const std::string& response) {
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The SID header's value in a SUBSCRIBE answer, "" when it has none.
std::string Sid(const std::string& answer) {
    const std::size_t at = answer.find("SID: ");
    // Five is the length of "SID: ". With the header at 30 and its line end at 42, the value
    // starts at 35 and is 42 - 30 - 5 = 7 characters long.
    return at == std::string::npos ? std::string()
                                   : answer.substr(at + 5, answer.find("\r\n", at) - at - 5);
}

// The first NOTIFY that reaches the subscriber's listener within 10 s, read
// whole and answered 200; "" when none came.
std::string TakeNotify(os::socket_t listener) {
    os::SocketSet read;
    read.Add(listener);
    if (os::WaitSockets(&read, nullptr, 10) <= 0) return std::string();
    const os::socket_t event = os::Accept(listener, nullptr, nullptr);
    if (event == os::kNoSocket) return std::string();
    os::SetReceiveTimeout(event, 5000);
    std::string notify;
    char buffer[4096];
    // Stops at the closing tag of the event's body and not at the end of the connection, because
    // the sender is still owed an answer on it and need not close first. If the peer stops early,
    // the part that came is returned and the caller's checks on it fail.
    while (notify.find("</e:propertyset>") == std::string::npos) {
        const int n = os::Receive(event, buffer, sizeof buffer);
        if (n <= 0) break;
        notify.append(buffer, static_cast<std::size_t>(n));
    }
    // The zero length tells the sender that the answer ends with its head, so it has no body to
    // wait for.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    os::Send(event, ok.data(), static_cast<int>(ok.size()));
    os::CloseSocket(event);
    return notify;
}

// Both arguments go in as they are, without escaping. Callers therefore write &quot; themselves
// where an argument needs a quote, and one test uses the same freedom to put an undefined-looking
// entity into the body.
std::string Soap(const std::string& action, const std::string& arguments) {
    return "<?xml version=\"1.0\"?><s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<s:Body><u:" +
           action + " xmlns:u=\"" + kCds + "\">" + arguments + "</u:" + action +
           "></s:Body></s:Envelope>";
}

// Googletest builds a new fixture object for every test, so nothing started or shared in one test
// carries over. Each test that needs the media server has to call Start itself, after or before
// sharing folders as its case demands.
class UpnpRoutesTest : public AgentFixture {
protected:
    // A whole header line with its line end, so a caller closes the head by adding one more
    // "\r\n". The port is the agent's own, asked for at each call.
    std::string Host() const {
        return "Host: 127.0.0.1:" + std::to_string(m_agent->HttpPort()) + "\r\n";
    }
    // The action must be the one named in the body, since it is sent in SOAPACTION as well.
    // Anything in extra has to be whole header lines, each with its line end, because it is pasted
    // in ahead of Content-Length.
    std::string Post(const std::string& path, const std::string& action, const std::string& body,
                     const std::string& extra = std::string()) {
        return Raw(m_agent->HttpPort(),
                   "POST " + path + " HTTP/1.1\r\n" + Host() + "SOAPACTION: \"" + kCds + "#" +
                       action + "\"\r\nContent-Type: text/xml\r\n" + extra +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Returns void because ASSERT_EQ can only be used in such a function. On failure it leaves
    // this helper and marks the test as failed, but the calling test runs on.
    void Start() {
        ASSERT_EQ(Exchange(kQuery + "Function: StartMediaServer\r\n\r\n"), "0\r\n\r\n");
    }
};

}  // namespace

// The same GET is sent before and after Start, so the change from 503 to 200 can come only from
// the server's state. The table after it then varies one thing at a time: host, path, method, or
// the way the body is announced.
TEST_F(UpnpRoutesTest, DescriptionsAnswerOnlyWhileStartedAndToAnAddressHost) {
    const std::uint16_t port = m_agent->HttpPort();
    const std::string get = "GET /upnp/description.xml HTTP/1.1\r\n";
    EXPECT_EQ(Status(Raw(port, get + Host() + "\r\n")), 503) << "stopped: refused";
    Start();
    const std::string description = Raw(port, get + Host() + "\r\n");
    ASSERT_EQ(Status(description), 200);
    agent::upnp::CXmlElement root;
    // Read with the strict reader under its default limits, so the description has to be
    // well-formed and also stay within the bounds set for size, depth and element count.
    ASSERT_TRUE(
        agent::upnp::ParseXml(Body(description), agent::upnp::CXmlLimits(), &root, nullptr));
    struct Case {
        std::string request;
        int status;
    };
    // A missing Host or a foreign name gives 400, on /files/ as well as on the description, while
    // a bare address without a port and localhost are taken. A known path with the wrong method
    // gives 405, an unknown path 404. The case of 70000 bytes sends no body at all, so its 413 has
    // to rest on the declared length alone.
    const Case cases[] = {
        {get + "Host: evil.example:" + std::to_string(port) + "\r\n\r\n", 400},
        {get + "\r\n", 400},
        {get + "Host: 127.0.0.1\r\n\r\n", 200},
        {get + "Host: localhost:" + std::to_string(port) + "\r\n\r\n", 200},
        {"GET /upnp/ContentDirectory.xml HTTP/1.1\r\n" + Host() + "\r\n", 200},
        {"GET /upnp/ConnectionManager.xml HTTP/1.1\r\n" + Host() + "\r\n", 200},
        {"GET /upnp/X_MS_MediaReceiverRegistrar.xml HTTP/1.1\r\n" + Host() + "\r\n", 200},
        {"GET /upnp/icon/48.png HTTP/1.1\r\n" + Host() + "\r\n", 200},
        {"GET /upnp/icon/../../x HTTP/1.1\r\n" + Host() + "\r\n", 404},
        {"GET /upnp/nothing HTTP/1.1\r\n" + Host() + "\r\n", 404},
        {"DELETE /upnp/description.xml HTTP/1.1\r\n" + Host() + "\r\n", 405},
        {"GET /upnp/control/ContentDirectory HTTP/1.1\r\n" + Host() + "\r\n", 405},
        {"POST /upnp/control/ContentDirectory HTTP/1.1\r\n" + Host() +
             "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         501},
        {"POST /upnp/control/ContentDirectory HTTP/1.1\r\n" + Host() +
             "Content-Length: 70000\r\n\r\n",
         413},
        {"GET /files/1/x.mp3 HTTP/1.1\r\nHost: rebound.example\r\n\r\n", 400},
    };
    for (const Case& c : cases) EXPECT_EQ(Status(Raw(port, c.request)), c.status) << c.request;
    // HEAD must bring the status of the GET and nothing after the blank line. The status is
    // checked first because Body is also empty for a broken answer.
    const std::string head = Raw(port, "HEAD /upnp/description.xml HTTP/1.1\r\n" + Host() + "\r\n");
    EXPECT_EQ(Status(head), 200);
    EXPECT_EQ(Body(head), "");
}

TEST_F(UpnpRoutesTest, BrowseOverSoapAndTheFilesItNames) {
    // The ampersand in the name is there to be followed through both layers of XML escaping
    // further down.
    const std::string file = MediaFile("upnp/Song & Co.mp3", 3000);
    // Lies beside the other file, so that a listing with exactly one item proves the hiding
    // worked.
    MediaFile("upnp/hidden.mp3", 3000);
    ASSERT_EQ(Exchange(kQuery + "Function: ShareFolder\r\nFolder: " + m_media + "upnp\r\n\r\n"),
              "0\r\n\r\n");
    ASSERT_EQ(Exchange(kQuery + "Function: HideSharingFiles\r\nFilePath: " + m_media + "upnp" +
                       OS_SEP + "hidden.mp3\r\n\r\n"),
              "0\r\n\r\n");
    Start();
    // Shared by the Browse calls below, each of which puts its own ObjectID in front. In
    // ContentDirectory a RequestedCount of 0 asks for all entries.
    const std::string browse_args =
        "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
        "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
        "<SortCriteria></SortCriteria>";
    // The folder appears once the scan has been through it.
    std::string folder_id;
    ASSERT_TRUE(Eventually(
        [&] {
            const std::string answer =
                Body(Post("/upnp/control/ContentDirectory", "Browse",
                          Soap("Browse", "<ObjectID>0</ObjectID>" + browse_args)));
            // The listing is XML carried as text inside the SOAP answer, so its quotes arrive as
            // &quot;. The search text is 19 characters long, which is where the id begins, and the
            // next &quot; ends it.
            const std::size_t at = answer.find("container id=&quot;");
            if (at == std::string::npos) return false;
            const std::size_t start = at + 19;
            folder_id = answer.substr(start, answer.find("&quot;", start) - start);
            return true;
        },
        10000));
    std::string items;
    // The folder can be listed before its files have been scanned, so the listing is asked for
    // again until it holds exactly one entry. The last answer is kept in items for the checks
    // below and for the failure text.
    ASSERT_TRUE(Eventually(
        [&] {
            items =
                Body(Post("/upnp/control/ContentDirectory", "Browse",
                          Soap("Browse", "<ObjectID>" + folder_id + "</ObjectID>" + browse_args)));
            return items.find("<NumberReturned>1</NumberReturned>") != std::string::npos;
        },
        10000))
        << items;
    // Escaped once for the listing, "&" becomes "&amp;"; escaped again as SOAP text it becomes
    // "&amp;amp;". A single layer would mean that a reader gets broken XML after unwrapping the
    // answer.
    EXPECT_NE(items.find("Song &amp;amp; Co"), std::string::npos) << items;
    EXPECT_EQ(items.find("hidden"), std::string::npos) << "a hidden file is listed";
    // The res URL, unescaped twice (SOAP text holding DIDL-Lite).
    const std::size_t at = items.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos);
    // The URL ends where the escaped "<" of the closing tag begins.
    const std::string url = items.substr(at, items.find("&lt;", at) - at);
    const std::string path = url.substr(url.find("/files/"));
    const std::string media =
        Raw(m_agent->HttpPort(), "GET " + path + " HTTP/1.1\r\n" + Host() + "Range: bytes=0-\r\n" +
                                     "transferMode.dlna.org: Interactive\r\n\r\n");
    // The open range from byte 0 covers the whole file, yet the answer to a range is still 206,
    // and its body has all 3000 bytes.
    EXPECT_EQ(Status(media), 206) << path;
    EXPECT_EQ(Body(media).size(), 3000u);
    EXPECT_NE(media.find("transferMode.dlna.org: Interactive\r\n"), std::string::npos)
        << "the mode asked for, not a 406";
    // In DLNA, OP=01 tells a player that it may seek by byte ranges, the kind of request just
    // sent.
    EXPECT_NE(media.find("contentFeatures.dlna.org: DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;"),
              std::string::npos);
    // Faults: an id that names nothing, a body with a document type.
    const std::string missing =
        Post("/upnp/control/ContentDirectory", "Browse",
             Soap("Browse", "<ObjectID>" + folder_id + "/../..</ObjectID>" + browse_args));
    // UPnP sends its errors with HTTP status 500 and puts the real code in the body; 701 is the
    // code for an object that does not exist. The dots added to a valid id must not be resolved to
    // a folder above it.
    EXPECT_EQ(Status(missing), 500);
    EXPECT_NE(missing.find("<errorCode>701</errorCode>"), std::string::npos);
    const std::string doctype = Post("/upnp/control/ContentDirectory", "Browse",
                                     "<!DOCTYPE x [<!ENTITY a \"b\">]>" + Soap("Browse", "&a;"));
    // The declaration does define the entity the body uses, so a lenient reader would accept this
    // text. It is refused for having a document type at all, which ends as 401, invalid action.
    EXPECT_EQ(Status(doctype), 500);
    EXPECT_NE(doctype.find("<errorCode>401</errorCode>"), std::string::npos);
}

// Follows one subscription through its whole life: accepted, given its initial event, renewed and
// cancelled. The refused requests in between must leave nothing behind, which the count at the end
// shows.
TEST_F(UpnpRoutesTest, SubscriptionsGetTheirInitialEventOnlyAtTheirOwnAddress) {
    Start();
    // A listener of the test's own takes the event.
    const os::socket_t listener = os::TcpSocket();
    // Port 0 lets the system pick a free one; LocalAddress reads it back so that the CALLBACK line
    // can name it.
    ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0));
    ASSERT_TRUE(os::Listen(listener, 4));
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(os::LocalAddress(listener, &ip, &port));
    const std::string subscribe = "SUBSCRIBE /upnp/event/ContentDirectory HTTP/1.1\r\n" + Host() +
                                  "CALLBACK: <http://127.0.0.1:" + std::to_string(port) +
                                  "/cb>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
    // The listener is already open here, so an event sent right after the answer waits in its
    // queue until TakeNotify accepts it.
    const std::string answer = Raw(m_agent->HttpPort(), subscribe);
    ASSERT_EQ(Status(answer), 200) << answer;
    EXPECT_NE(answer.find("TIMEOUT: Second-300\r\n"), std::string::npos);
    const std::string sid = Sid(answer);
    ASSERT_NE(sid, "");
    const std::string notify = TakeNotify(listener);
    os::CloseSocket(listener);
    ASSERT_NE(notify, "") << "no initial event";
    // Seventeen is the length of the compared text. The path has to be the one from the CALLBACK
    // line.
    EXPECT_EQ(notify.compare(0, 17, "NOTIFY /cb HTTP/1"), 0) << notify;
    EXPECT_NE(notify.find("SID: " + sid + "\r\n"), std::string::npos);
    // SEQ 0 marks the initial event; later events to the same subscriber count on from there.
    EXPECT_NE(notify.find("SEQ: 0\r\n"), std::string::npos);
    EXPECT_NE(notify.find("<SystemUpdateID>"), std::string::npos);
    // Renewal, unsubscription, and a callback to another host.
    const std::string base = "SUBSCRIBE /upnp/event/ContentDirectory HTTP/1.1\r\n" + Host();
    EXPECT_EQ(
        Status(Raw(m_agent->HttpPort(), base + "SID: " + sid + "\r\nTIMEOUT: Second-600\r\n\r\n")),
        200);
    // A SID without CALLBACK and NT makes the request a renewal, so an unknown SID is refused with
    // 412 and no new subscription is made.
    EXPECT_EQ(Status(Raw(m_agent->HttpPort(), base + "SID: uuid:unknown\r\n\r\n")), 412);
    EXPECT_EQ(Status(Raw(m_agent->HttpPort(),
                         base + "CALLBACK: <http://10.9.9.9:80/>\r\nNT: upnp:event\r\n\r\n")),
              412);
    // The callback's host is the requester's own this time, which leaves the wrong NT as the
    // reason for the 412.
    EXPECT_EQ(Status(Raw(m_agent->HttpPort(),
                         base + "CALLBACK: <http://127.0.0.1:80/>\r\nNT: other\r\n\r\n")),
              412);
    EXPECT_EQ(
        Status(Raw(m_agent->HttpPort(), "UNSUBSCRIBE /upnp/event/ContentDirectory HTTP/1.1\r\n" +
                                            Host() + "SID: " + sid + "\r\n\r\n")),
        200);
    // Counts the cancelled subscription and the refused ones together: had one of those been
    // stored before its refusal, the table would not be empty.
    EXPECT_EQ(m_agent->MediaServer()->Subscriptions(), 0u);
}

// A subscriber learns its SID from the answer to its SUBSCRIBE and drops
// a NOTIFY for a SID it does not know yet.  However long the answer is
// held up on its way out (the delay stands in for a loaded machine), the
// initial event comes only after the answer has been written.
TEST_F(UpnpRoutesTest, TheInitialEventFollowsTheAnswerHoweverLateItIsWritten) {
    Start();
    // With 0 the plain order is tested. With 1500 an event sent after some fixed pause, and not
    // because the answer has gone out, would have plenty of time to overtake it.
    for (const int held_ms : {0, 1500}) {
        SCOPED_TRACE("answer held " + std::to_string(held_ms) + " ms");
        // Captures the number by value, since the server keeps the function and calls it later,
        // while it answers the request.
        m_agent->MediaServer()->SetAnswerDelay([held_ms] { os::SleepMs(held_ms); });
        const os::socket_t listener = os::TcpSocket();
        ASSERT_TRUE(os::Bind(listener, os::kLoopback, 0));
        ASSERT_TRUE(os::Listen(listener, 4));
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        ASSERT_TRUE(os::LocalAddress(listener, &ip, &port));
        // Raw would read the answer to its end before anything else could be looked at. Here the
        // client socket stays in the test's hands, so that it and the listener can be watched
        // together.
        const os::socket_t client = os::TcpSocket();
        ASSERT_TRUE(os::Connect(client, os::kLoopback, m_agent->HttpPort()));
        const std::string subscribe = "SUBSCRIBE /upnp/event/ContentDirectory HTTP/1.1\r\n" +
                                      Host() +
                                      "CALLBACK: <http://127.0.0.1:" + std::to_string(port) +
                                      "/cb>\r\nNT: upnp:event\r\n\r\n";
        os::Send(client, subscribe.data(), static_cast<int>(subscribe.size()));
        // Until the answer's head is whole: a NOTIFY waiting meanwhile
        // came too early.
        std::string answer;
        bool notify_first = false;
        // Ends when the blank line after the head has come. A wait that runs out or a closed
        // connection leaves the loop early, and the status check below then reports what is
        // missing.
        for (int rounds = 0; answer.find("\r\n\r\n") == std::string::npos && rounds < 100;
             ++rounds) {
            os::SocketSet read;
            read.Add(client);
            // A connection nobody accepts keeps the listener ready, so once seen it is left out of
            // the set; otherwise each further wait would return at once without news from the
            // client.
            if (!notify_first) read.Add(listener);
            if (os::WaitSockets(&read, nullptr, 10) <= 0) break;
            if (read.IsReady(listener)) notify_first = true;
            // Only the listener was ready, and reading the client now would block.
            if (!read.IsReady(client)) continue;
            char buffer[4096];
            const int n = os::Receive(client, buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        os::CloseSocket(client);
        // Checked before the order is judged, because notify_first says nothing if no answer came.
        ASSERT_EQ(Status(answer), 200) << answer;
        EXPECT_FALSE(notify_first) << "the NOTIFY came before the answer to the SUBSCRIBE";
        const std::string sid = Sid(answer);
        ASSERT_NE(sid, "");
        const std::string notify = TakeNotify(listener);
        os::CloseSocket(listener);
        ASSERT_NE(notify, "") << "no initial event";
        EXPECT_NE(notify.find("SID: " + sid + "\r\n"), std::string::npos) << notify;
        EXPECT_NE(notify.find("SEQ: 0\r\n"), std::string::npos) << notify;
        // Takes the delay away so that it does not outlast this round.
        m_agent->MediaServer()->SetAnswerDelay(nullptr);
        // Cancels the subscription so that the next round starts without an old subscriber, whose
        // listener is closed by now.
        EXPECT_EQ(Status(Raw(m_agent->HttpPort(),
                             "UNSUBSCRIBE /upnp/event/ContentDirectory HTTP/1.1\r\n" + Host() +
                                 "SID: " + sid + "\r\n\r\n")),
                  200);
    }
}

// 200 peers that opened a connection, sent half a request head and went
// quiet (and came back as soon as the agent dropped them) cost the players
// nothing: every description fetch and Browse is answered meanwhile.
// Every saved change of the state moves SystemUpdateID on, and a Search
// of every item shows what the change did: the tree is built again when
// what it shows depends on changed (a file hidden or shown again, a folder
// shared or unshared), and only kept when not (a rename).
TEST_F(UpnpRoutesTest, EveryChangeMovesSystemUpdateIdAndTheTreeShowsIt) {
    os::MakeDirectoryUtf8((m_media + "tree").c_str());
    MediaFile("tree" OS_SEP "a" OS_SEP "one.mp3", 3000);
    const std::string two = MediaFile("tree" OS_SEP "a" OS_SEP "two.mp3", 3000);
    MediaFile("tree" OS_SEP "b" OS_SEP "three.mp3", 3000);
    const std::string a = m_media + "tree" OS_SEP "a", b = m_media + "tree" OS_SEP "b";
    // The lines argument carries its own line ends; the one added here is the blank line that
    // closes the query.
    auto request = [&](const std::string& function, const std::string& lines) {
        return Exchange(kQuery + "Function: " + function + "\r\n" + lines + "\r\n");
    };
    // Only the first folder is shared for now. The file in the second must stay out of the
    // listings until a case below shares it.
    ASSERT_EQ(request("ShareFolder", "Folder: " + a + "\r\n"), "0\r\n\r\n");
    Start();
    // Gives -1 when the answer has no Id, which the check for a value above 0 in the loop catches
    // before the number is compared with anything.
    auto update_id = [&] {
        const std::string answer = Body(Post("/upnp/control/ContentDirectory", "GetSystemUpdateID",
                                             Soap("GetSystemUpdateID", "")));
        const std::size_t at = answer.find("<Id>");
        return at == std::string::npos ? -1LL : std::atoll(answer.c_str() + at + 4);
    };
    // Searches from the root for items alone, so folders do not show up. The titles are sorted to
    // make the comparison independent of the order in which the server lists them.
    auto titles = [&] {
        const std::string answer =
            Body(Post("/upnp/control/ContentDirectory", "Search",
                      Soap("Search",
                           "<ContainerID>0</ContainerID><SearchCriteria>upnp:class derivedfrom "
                           "&quot;object.item&quot;</SearchCriteria><Filter>*</Filter>"
                           "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
                           "<SortCriteria></SortCriteria>")));
        std::vector<std::string> found;
        // The tags are searched in escaped form because the listing is text inside the SOAP
        // answer.
        const std::string open = "&lt;dc:title&gt;", close = "&lt;/dc:title&gt;";
        for (std::size_t at = answer.find(open); at != std::string::npos;
             at = answer.find(open, at + 1)) {
            const std::size_t start = at + open.size();
            found.push_back(answer.substr(start, answer.find(close, start) - start));
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    // Waits for the first scan to finish, so that the first case starts from a known listing.
    ASSERT_TRUE(Eventually(
        [&] {
            return titles() == std::vector<std::string>{"one", "two"};
        },
        10000));
    struct Case {
        const char* what;
        std::string function, lines;
        std::vector<std::string> titles;
    };
    // The cases depend on their order: each starts from the state the one before left, and its
    // titles are the full listing expected afterwards. Hiding the second file leaves only "one",
    // and the next case has to bring "two" back before the scan is paused.
    const Case cases[] = {
        {"a rename", "SetFriendlyName", "FriendlyName: Kitchen\r\n", {"one", "two"}},
        {"a file hidden", "HideSharingFiles", "FilePath: " + two + "\r\n", {"one"}},
        {"the file shown again",
         "Extension",
         "ExtCmd: " + std::to_string(tools::kExtUnhide) + "\r\nExtParam: " + two +
             "\r\nExtBufSize: 64\r\n",
         {"one", "two"}},
        // While the scan is paused the catalog still holds a file hidden
        // since: the tree leaves it out by the rules as they are now.
        {"the scan paused", "PauseScanFolder", "", {"one", "two"}},
        {"a file hidden while the scan is paused",
         "HideSharingFiles",
         "FilePath: " + two + "\r\n",
         {"one"}},
        {"shown again while paused",
         "Extension",
         "ExtCmd: " + std::to_string(tools::kExtUnhide) + "\r\nExtParam: " + two +
             "\r\nExtBufSize: 64\r\n",
         {"one", "two"}},
        {"the scan resumed", "ResumeScanFolder", "", {"one", "two"}},
        {"a second folder shared", "ShareFolder", "Folder: " + b + "\r\n", {"one", "three", "two"}},
        {"a second rename", "SetFriendlyName", "FriendlyName: Den\r\n", {"one", "three", "two"}},
        {"the first folder unshared", "RemoveFolderByName", "Folder: " + a + "\r\n", {"three"}},
    };
    for (const Case& c : cases) {
        // Read ahead of the request, since the change may already be saved when its reply arrives
        // and the new number would then be taken for the old one.
        const long long before = update_id();
        ASSERT_GT(before, 0) << c.what;
        // Compares the first line only, so a function that returns more than its result code
        // passes too.
        ASSERT_EQ(request(c.function, c.lines).compare(0, 3, "0\r\n"), 0) << c.what;
        EXPECT_TRUE(Eventually([&] { return update_id() > before; }, 10000)) << c.what;
        // Kept outside the condition so that the failure text can print the last listing seen. The
        // listing is polled apart from the number, as the moved number alone does not say what the
        // tree shows.
        std::vector<std::string> now;
        EXPECT_TRUE(Eventually(
            [&] {
                now = titles();
                return now == c.titles;
            },
            10000))
            << c.what << ": " << ::testing::PrintToString(now);
    }
}

// Keeps 200 unfinished requests open while it sends 20 complete ones in turn and requires every
// one of those to be answered. The sockets the agent lets go are replaced at the start of each
// round, so the pressure lasts to the end.
TEST_F(UpnpRoutesTest, TwoHundredHalfOpenConnectionsDoNotStopTheAnswers) {
    Start();
    const std::uint16_t port = m_agent->HttpPort();
    const std::string half = "GET /upnp/description.xml HTTP/1.1\r\n" + Host();  // no end
    // Hands the socket to the caller, who has to close it.
    auto open = [&] {
        const os::socket_t socket = os::TcpSocket();
        if (socket != os::kNoSocket && os::Connect(socket, os::kLoopback, port))
            os::Send(socket, half.data(), static_cast<int>(half.size()));
        return socket;
    };
    // Readable: the agent answered (408) or closed it; either way it let go.
    auto let_go = [](os::socket_t socket) {
        os::SocketSet read;
        read.Add(socket);
        return os::WaitSockets(&read, nullptr, 0) == 1;
    };
    std::vector<os::socket_t> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(open());
        ASSERT_NE(held.back(), os::kNoSocket) << i;
    }
    const std::string browse =
        Soap("Browse",
             "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
             "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
             "<SortCriteria></SortCriteria>");
    int answered = 0, most_waiting = 0, dropped = 0;
    const int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        // Taken by reference, so a dropped connection is replaced in its own slot and the number
        // of held sockets stays at 200.
        for (os::socket_t& socket : held)
            if (let_go(socket)) {
                os::CloseSocket(socket);
                socket = open();
                ++dropped;
            }
        // The result is not used: this only gives the agent up to 2 s to take in the reopened
        // connections. Whether enough were held is judged after the loop from the highest count,
        // and 150 of 200 leaves room for those just dropped.
        Eventually([&] { return m_agent->HttpConnections() >= 150; }, 2000);
        most_waiting = std::max(most_waiting, m_agent->HttpConnections());
        // Even rounds fetch a fixed document, odd rounds a Browse, so both kinds of answer are
        // tried 10 times under load.
        const bool ok =
            round % 2 == 0
                ? Status(Raw(port, "GET /upnp/description.xml HTTP/1.1\r\n" + Host() + "\r\n")) ==
                      200
                : Status(Post("/upnp/control/ContentDirectory", "Browse", browse)) == 200;
        if (ok) ++answered;
    }
    EXPECT_EQ(answered, rounds);
    EXPECT_GE(most_waiting, 150) << "the half-open connections were not held";
    for (os::socket_t socket : held) os::CloseSocket(socket);
    // Once the peers have closed, the agent has to let go of every connection; a count that stays
    // above 0 would mean that some are kept for good.
    EXPECT_TRUE(Eventually([&] { return m_agent->HttpConnections() == 0; }, 10000));
    std::printf("half-open: %d of %d answered, at most %d waiting, %d dropped and reopened\n",
                answered, rounds, most_waiting, dropped);
}

// A thumbnail a host handed over becomes the file's album art: listed in
// Browse with its profile and served below /art/ with byte ranges, for as
// long as the file is shared and the thumbnail is still a picture.
TEST_F(UpnpRoutesTest, AlbumArtFromGetResfromPath) {
    const std::string song = MediaFile("art" OS_SEP "song.mp3", 3000);
    // Never gets a thumbnail, and serves below as the shared file whose art is not found.
    const std::string other = MediaFile("art" OS_SEP "other.mp3", 3000);
    ASSERT_EQ(Exchange(kQuery + "Function: ShareFolder\r\nFolder: " + m_media + "art\r\n\r\n"),
              "0\r\n\r\n");
    Start();
    // The thumbnail has to lie in the album-art folder below the data directory; the link case
    // further down depends on that boundary.
    const std::string thumbnail = m_data_dir + "VivovaAlbumArt" OS_SEP "7.jpg";
    // Replaces the whole content of the thumbnail. It is used to plant the picture, to spoil it
    // and to put it back.
    auto write = [&](const std::string& bytes) {
        std::FILE* file = std::fopen(thumbnail.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    };
    // A real picture is needed, since the content is examined before it is served.
    const std::string jpeg = agent::upnp::DrawJpeg(120);
    write(jpeg);
    ASSERT_EQ(Exchange(kQuery + "Function: GetResfromPath\r\nFilePath: " + song +
                       "\r\nClientPort: 0\r\nTNFilePath: " + thumbnail + "\r\n\r\n"),
              "0\r\n\r\n");
    // Gives the part of the URL after "/files/", which is 7 characters long:
    // ".../files/x/song.mp3" gives "x/song.mp3". The same id serves below as ObjectID and behind
    // /art/.
    auto url_path = [&](const std::string& file) {
        const std::string reply =
            Exchange(kQuery + "Function: GetURLfromPath\r\nFilePath: " + file + "\r\n\r\n");
        const std::size_t at = reply.find("/files/");
        return at == std::string::npos ? std::string()
                                       : reply.substr(at + 7, reply.find("\r\n", at) - at - 7);
    };
    const std::string song_id = url_path(song), other_id = url_path(other);
    ASSERT_FALSE(song_id.empty());
    std::string metadata;
    // Repeated until the item is there and names its art, as the scan runs on its own.
    ASSERT_TRUE(Eventually(
        [&] {
            metadata = Body(
                Post("/upnp/control/ContentDirectory", "Browse",
                     Soap("Browse",
                          "<ObjectID>" + song_id +
                              "</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>"
                              "<Filter>*</Filter><StartingIndex>0</StartingIndex>"
                              "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>")));
            return metadata.find("albumArtURI") != std::string::npos;
        },
        10000))
        << metadata;
    EXPECT_NE(metadata.find("dlna:profileID=&quot;JPEG_TN&quot;&gt;http://127.0.0.1:" +
                            std::to_string(m_agent->HttpPort()) + "/art/" + song_id),
              std::string::npos)
        << metadata;
    const std::uint16_t port = m_agent->HttpPort();
    // The extra text must be whole header lines with their line ends; the blank line is added
    // here.
    auto get = [&](const std::string& id, const std::string& extra) {
        return Raw(port, "GET /art/" + id + " HTTP/1.1\r\n" + Host() + extra + "\r\n");
    };
    const std::string whole = get(song_id, "");
    EXPECT_EQ(Status(whole), 200);
    // The bytes must come back exactly as they were written to the file.
    EXPECT_EQ(Body(whole), jpeg);
    EXPECT_NE(whole.find("Content-Type: image/jpeg\r\n"), std::string::npos)
        << whole.substr(0, 400);
    EXPECT_NE(whole.find("contentFeatures.dlna.org: DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;"),
              std::string::npos);
    // This request named no transfer mode and gets Interactive. The next one asks for Streaming
    // and has to get that back.
    EXPECT_NE(whole.find("transferMode.dlna.org: Interactive\r\n"), std::string::npos);
    const std::string part =
        get(song_id, "Range: bytes=0-9\r\ntransferMode.dlna.org: Streaming\r\n");
    EXPECT_EQ(Status(part), 206);
    // Both ends of a byte range are included, so 0-9 is ten bytes.
    EXPECT_EQ(Body(part), jpeg.substr(0, 10));
    EXPECT_NE(part.find("transferMode.dlna.org: Streaming\r\n"), std::string::npos);
    // The thumbnail swapped, after it was handed over, for a link to a
    // picture outside the album-art folder: what opens is judged, not its name.
    const std::string outside = m_data_dir + "outside.jpg";
    std::FILE* picture = std::fopen(outside.c_str(), "wb");
    ASSERT_NE(picture, nullptr);
    std::fwrite(jpeg.data(), 1, jpeg.size(), picture);
    std::fclose(picture);
    os::RemoveFileUtf8(thumbnail.c_str());
    // Where the system does not allow the link to be made, this check is passed over.
    if (os::MakeFollowedLink(outside.c_str(), thumbnail.c_str())) {
        EXPECT_EQ(Status(get(song_id, "")), 404) << "a link out of the album-art folder";
        // The link has to go before the picture is written again: opening its name for writing
        // would follow it and change the file outside.
        os::RemoveSymbolicLink(thumbnail.c_str());
    }
    write(jpeg);
    os::RemoveFileUtf8(outside.c_str());
    // The change runs right before the request for the id, and every case must end in 404.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string id;
    };
    // The order matters: the case before the last spoils the thumbnail, and the last one has to
    // put it back first.
    const Case cases[] = {
        {"a file without a thumbnail", [] {}, other_id},
        {"an id of no shared folder", [] {}, "1/song.mp3"},
        {"a way out of the folder", [] {}, song_id + "/../../x"},
        {"a thumbnail that is no picture any more", [&] { write("not a picture at all"); },
         song_id},
        {"a hidden file",
         [&] {
             write(jpeg);
             // Shows that the picture is served again, so the 404 that follows can come only from
             // hiding the file and not from the spoiled thumbnail.
             ASSERT_EQ(Status(get(song_id, "")), 200);
             ASSERT_EQ(
                 Exchange(kQuery + "Function: HideSharingFiles\r\nFilePath: " + song + "\r\n\r\n"),
                 "0\r\n\r\n");
         },
         song_id},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(Status(get(c.id, "")), 404) << c.what;
    }
}
