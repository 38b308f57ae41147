// The media server's pure text parts: XML escaping and the strict reader,
// SSDP parsing and search matching, the description documents, the SOAP
// envelope and GENA's headers and table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>

#include "tools/agent/upnp/Description.h"
#include "tools/agent/upnp/Gena.h"
#include "tools/agent/MediaInfo.h"
#include "tools/agent/upnp/Icons.h"
#include "tools/agent/upnp/JpegWriter.h"
#include "tools/agent/upnp/Soap.h"
#include "tools/agent/upnp/Ssdp.h"
#include "tools/agent/upnp/SsdpServer.h"
#include "tools/agent/upnp/Xml.h"

using namespace agent::upnp;

namespace {

// Calls the text functions of agent::upnp directly, with no agent running and no socket open, for
// the most part from tables of input and expected result. Texts the library writes are read back
// with its own readers, ParseXml for documents and envelopes and ParseSsdp for notices, so that
// writer and reader have to agree. WellFormed uses the reader's default limits, which means that
// it also refuses documents that are correct but too large. The subscription table and the search
// rate take the time as an argument, so expiry and refill are tested without waiting.
bool WellFormed(const std::string& xml, std::string* reason = nullptr) {
    CXmlElement root;
    return ParseXml(xml, CXmlLimits(), &root, reason);
}

// xmllint (Debian's libxml2-utils) as a second, independent reader.
bool XmllintAvailable() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// The name becomes part of a file name and of a shell command in single quotes, so it must not
// hold a quote or a slash.
bool XmllintAccepts(const std::string& xml, const std::string& name) {
    const std::string path = ::testing::TempDir() + "upnp-" + name + ".xml";
    // The stream is a temporary and is closed at the end of this statement, so the text is on disk
    // before xmllint opens it.
    std::ofstream(path, std::ios::binary) << xml;
    // With --nonet xmllint fetches nothing from the network, and --noout keeps the document itself
    // out of the test's output. Only the exit code is used.
    const int rc = std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str());
    std::remove(path.c_str());
    return rc == 0;
}

// Built once and shared. With the root device, the UDN, the device type and the three services it
// stands for six search targets, the number the notify test expects.
const CSsdpIdentity& Identity() {
    static const CSsdpIdentity identity = {
        "uuid:12345678-1234-4321-8765-123456789abc",
        "urn:schemas-upnp-org:device:MediaServer:1",
        {"urn:schemas-upnp-org:service:ContentDirectory:1",
         "urn:schemas-upnp-org:service:ConnectionManager:1",
         "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"}};
    return identity;
}

}  // namespace

// Runs each name through XmlEscape, through AppendXmlEscaped and back through the reader, both as
// an attribute value and as text.
TEST(UpnpXml, EscapeKeepsEveryNameWholeAndWellFormed) {
    // The names are std::string and not char pointers because one holds a zero byte: built with an
    // explicit length of 5, "nul", the zero and "x" all reach the function.
    struct Case {
        std::string name;
        std::string escaped;
    };
    // What XML cannot carry turns into U+FFFD, the bytes EF BF BD. An invalid sequence gives one
    // of them per bad byte: the surrogate's three bytes give three, the cut-off E2 82 gives two,
    // and C3 before "(" gives one and leaves the bracket alone. EF BF BE is valid UTF-8 for a
    // character XML forbids, so it is replaced as a whole by a single one.
    const Case cases[] = {
        {"Tom & Jerry's <\"Box\">", "Tom &amp; Jerry&apos;s &lt;&quot;Box&quot;&gt;"},
        {"tab\tline\nok", "tab\tline\nok"},
        {std::string("bell\x07"
                     "end",
                     8),
         "bell\xEF\xBF\xBD"
         "end"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"bad \xC3( utf8", "bad \xEF\xBF\xBD( utf8"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"not a char \xEF\xBF\xBE", "not a char \xEF\xBF\xBD"},
        // At either end, back to back, cut short: where a run of plain bytes breaks.
        {"", ""},
        {"&", "&amp;"},
        {"<<>>", "&lt;&lt;&gt;&gt;"},
        {"'x'", "&apos;x&apos;"},
        {"cr\r", "cr\r"},
        {"\x80lone", "\xEF\xBF\xBDlone"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC3\xA9&\xC3\xA9", "\xC3\xA9&amp;\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlEscape(c.name), c.escaped) << c.name;
        // Starts with text already in the string to show that the function adds to it and does not
        // replace it.
        std::string appended = "<p>";
        AppendXmlEscaped(c.name, &appended);
        EXPECT_EQ(appended, "<p>" + c.escaped) << c.name;
        EXPECT_TRUE(WellFormed("<a b=\"" + XmlEscape(c.name) + "\">" + XmlEscape(c.name) + "</a>"))
            << c.name;
    }
    // Has nothing to escape, so 5000 bytes must come through unchanged in one long run.
    const std::string long_name(5000, 'n');
    EXPECT_EQ(XmlEscape(long_name), long_name);
}

// The first table asks only whether a text is accepted. The document after it checks what the
// reader makes of names and of text around a child.
TEST(UpnpXml, StrictReaderAcceptsPlainDocumentsAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Seventeen nested elements, one more than the depth allowed.
    const std::string deep = [] {
        std::string open, close;
        for (int i = 0; i < 17; ++i) open += "<a>", close = "</a>" + close;
        return open + close;
    }();
    // The root and 600 children make 601 elements, well past the bound of 512.
    const std::string many = [] {
        std::string text = "<r>";
        for (int i = 0; i < 600; ++i) text += "<x/>";
        return text + "</r>";
    }();
    // Exactly at each bound, and one past it.
    const std::string deepest = [] {
        std::string open, close;
        for (int i = 0; i < 16; ++i) open += "<a>", close = "</a>" + close;
        return open + close;
    }();
    const auto elements = [](int count) {  // the root and count - 1 inside it
        std::string text = "<r>";
        for (int i = 1; i < count; ++i) text += "<x/>";
        return text + "</r>";
    };
    // The tags and comment marks take 3 + 4 + 3 + 4 = 14 bytes, so a size of 65536 needs 65522
    // filler characters. Being a comment, the filler meets no other bound than that on the
    // document's size.
    const auto bytes = [](std::size_t size) {  // a comment fills the document
        return "<a><!--" + std::string(size - 14, 'c') + "--></a>";
    };
    // Each kind of refusal has its own line. A document type is refused even when nothing uses it,
    // and a character reference must name a character XML allows, so zero, a surrogate and a
    // number past 10FFFF fail. The 40000 characters of text lie within the 65536 bytes a document
    // may have and still fail, so a text has a smaller bound of its own.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\n<!-- c --><s:E xmlns:s=\"u\"><s:B a='1'>t</s:B></s:E>\n", true},
        {"\xEF\xBB\xBF<a>&lt;&#65;&#x42;<![CDATA[<raw>]]></a>", true},
        {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", false},
        {"<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;\">]><a>&lol2;</a>",
         false},
        {"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", false},
        {"<a>&ext;</a>", false},
        {"<a>&#0;</a>", false},
        {"<a>&#xD800;</a>", false},
        {"<a>&#x110000;</a>", false},
        {"<?pi x?><a/>", false},
        {"<a><?pi?></a>", false},
        {"<a><b></a></b>", false},
        {"<a>", false},
        {"<a></a><b/>", false},
        {"<a b=c/>", false},
        {"<a b=\"<\"/>", false},
        {"<a>]]></a>", false},
        {"<a>\xFF</a>", false},
        {std::string("<a>\x01</a>"), false},
        {"", false},
        {"text only", false},
        {deep, false},
        {many, false},
        {"<a>" + std::string(40000, 't') + "</a>", false},
        {"<a>" + std::string(70000, 't') + "</a>", false},
        {deepest, true},
        {elements(512), true},
        {elements(513), false},
        {bytes(65536), true},
        {bytes(65537), false},
    };
    for (const Case& c : cases) {
        std::string reason;
        // Only the first 80 characters are printed, since some of the texts are tens of thousands
        // of bytes long.
        EXPECT_EQ(WellFormed(c.text, &reason), c.ok) << c.text.substr(0, 80) << ": " << reason;
    }
    // Shows two habits that callers rely on: prefixes are dropped, so "s:E" is found as "E", and
    // the text on both sides of a child is joined, so "x" and "y" around <i> give "xy" while the
    // "1" stays with the child.
    CXmlElement root;
    ASSERT_TRUE(ParseXml("<s:E><s:B>x<i>1</i>y</s:B></s:E>", CXmlLimits(), &root, nullptr));
    EXPECT_EQ(root.name, "E");
    ASSERT_NE(root.Child("B"), nullptr);
    EXPECT_EQ(root.Child("B")->text, "xy");
    EXPECT_EQ(root.Child("B")->children.at(0).text, "1");
}

TEST(UpnpSsdp, DatagramHeads) {
    struct Case {
        std::string text;
        bool ok;
    };
    // A complete search; the cases below reuse it whole and with its last line end cut off.
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
        "MX: 2\r\nST: ssdp:all\r\n\r\n";
    // Header names are compared without regard to case, so "ST" and "st" in one datagram are the
    // same header twice and the message is refused. Lines end only in CR LF: a CR or LF alone
    // would let one header's value hide another.
    const Case cases[] = {
        {search, true},
        {"m-search * HTTP/1.1\r\nst: x\r\n\r\n", true},  // the method as sent, names folded
        {"NOTIFY * HTTP/1.1\r\n\r\n", true},
        {search.substr(0, search.size() - 2), false},  // no blank line: incomplete
        {"M-SEARCH / HTTP/1.1\r\n\r\n", false},
        {"M-SEARCH * HTTP/2\r\n\r\n", false},
        {"M-SEARCH * HTTP/1.1\r\nno colon\r\n\r\n", false},
        {"M-SEARCH * HTTP/1.1\r\n: empty name\r\n\r\n", false},
        {"M-SEARCH * HTTP/1.1\r\nST: a\r\nst: b\r\n\r\n", false},
        {std::string("M-SEARCH * HTTP/1.1\r\nST: a\0b\r\n\r\n", 33), false},
        {"M-SEARCH * HTTP/1.1\r\nST: " + std::string(2100, 'x') + "\r\n\r\n", false},
        {"\r\n\r\n", false},
        {"M-SEARCH * HTTP/1.1\r\nST: a\rMX: 1\r\n\r\n", false},  // a lone CR hides a line
        {"M-SEARCH * HTTP/1.1\r\nST: a\nMX: 1\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        CSsdpMessage message;
        // The length is passed along with the data, so the parser has to stay within it and cannot
        // count on a closing zero.
        EXPECT_EQ(ParseSsdp(c.text.data(), c.text.size(), &message), c.ok) << c.text.substr(0, 60);
    }
    CSsdpMessage message;
    ASSERT_TRUE(ParseSsdp(search.data(), search.size(), &message));
    // The quotes around the value of MAN are kept here; it is the search matching that takes both
    // forms.
    EXPECT_EQ(message.method, "M-SEARCH");
    ASSERT_NE(message.Header("MAN"), nullptr);
    EXPECT_EQ(*message.Header("MAN"), "\"ssdp:discover\"");
}

// Builds a search from the three headers of each case, then compares the targets it draws and the
// delay allowed for the answers.
TEST(UpnpSsdp, SearchesDrawTheirAnswers) {
    const std::string udn = Identity().udn;
    struct Case {
        const char* st;
        const char* man;  // nullptr: no MAN line
        const char* mx;   // nullptr: no MX line
        std::vector<std::string> types;
        int delay;
    };
    // The order counts, because the answers are compared as a vector: root device, UDN, device
    // type, then the services as Identity lists them.
    const std::vector<std::string> all = {
        "upnp:rootdevice",
        udn,
        "urn:schemas-upnp-org:device:MediaServer:1",
        "urn:schemas-upnp-org:service:ContentDirectory:1",
        "urn:schemas-upnp-org:service:ConnectionManager:1",
        "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"};
    // Without a proper MAN or with an MX that is missing, not a number or negative, nothing is
    // answered. An MX of 120 is accepted but cut to kMaxSearchDelay, and 0 is taken as it is. The
    // search target has to match exactly: version 2, a type without its version and the same type
    // in capitals all draw nothing.
    const Case cases[] = {
        {"ssdp:all", "\"ssdp:discover\"", "3", all, 3},
        {"ssdp:all", "ssdp:discover", "1", all, 1},  // unquoted: taken too
        {"ssdp:all", nullptr, "1", {}, 0},
        {"ssdp:all", "\"ssdp:update\"", "1", {}, 0},
        {"ssdp:all", "\"ssdp:discover\"", nullptr, {}, 0},
        {"ssdp:all", "\"ssdp:discover\"", "x", {}, 0},
        {"ssdp:all", "\"ssdp:discover\"", "-1", {}, 0},
        {"ssdp:all", "\"ssdp:discover\"", "120", all, kMaxSearchDelay},
        {"ssdp:all", "\"ssdp:discover\"", "0", all, 0},
        {"upnp:rootdevice", "\"ssdp:discover\"", "1", {"upnp:rootdevice"}, 1},
        {udn.c_str(), "\"ssdp:discover\"", "1", {udn}, 1},
        {"uuid:00000000-0000-0000-0000-000000000000", "\"ssdp:discover\"", "1", {}, 0},
        {"urn:schemas-upnp-org:device:MediaServer:1",
         "\"ssdp:discover\"",
         "1",
         {"urn:schemas-upnp-org:device:MediaServer:1"},
         1},
        {"urn:schemas-upnp-org:device:MediaServer:2", "\"ssdp:discover\"", "1", {}, 0},
        {"urn:schemas-upnp-org:device:MediaRenderer:1", "\"ssdp:discover\"", "1", {}, 0},
        {"urn:schemas-upnp-org:service:ContentDirectory:1",
         "\"ssdp:discover\"",
         "1",
         {"urn:schemas-upnp-org:service:ContentDirectory:1"},
         1},
        {"urn:schemas-upnp-org:service:ContentDirectory", "\"ssdp:discover\"", "1", {}, 0},
        {"URN:SCHEMAS-UPNP-ORG:DEVICE:MEDIASERVER:1", "\"ssdp:discover\"", "1", {}, 0},
    };
    for (const Case& c : cases) {
        std::string text = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
        if (c.man != nullptr) text += std::string("MAN: ") + c.man + "\r\n";
        if (c.mx != nullptr) text += std::string("MX: ") + c.mx + "\r\n";
        text += std::string("ST: ") + c.st + "\r\n\r\n";
        CSsdpMessage message;
        ASSERT_TRUE(ParseSsdp(text.data(), text.size(), &message)) << text;
        // No valid delay is negative, so a function that leaves the value unset is noticed.
        int delay = -1;
        const std::vector<CSsdpTarget> answers = SearchAnswers(message, Identity(), &delay);
        std::vector<std::string> types;
        for (const CSsdpTarget& answer : answers) {
            types.push_back(answer.type);
            // USN: the UDN alone for the UDN, else "<udn>::<type>".
            EXPECT_EQ(answer.usn, answer.type == udn ? udn : udn + "::" + answer.type);
        }
        EXPECT_EQ(types, c.types) << text;
        // Without answers there is nothing to delay, so the value is left unchecked then.
        if (!c.types.empty()) {
            EXPECT_EQ(delay, c.delay) << text;
        }
    }
    // A NOTIFY is no search.
    const std::string notify =
        "NOTIFY * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
    CSsdpMessage message;
    ASSERT_TRUE(ParseSsdp(notify.data(), notify.size(), &message));
    int delay = 0;
    // This notice has every header a search needs, so its method alone is what keeps it from being
    // answered.
    EXPECT_TRUE(SearchAnswers(message, Identity(), &delay).empty());
}

// Writes both kinds of notice for every target and reads them back with the datagram parser, so
// each must be a complete message in the eyes of another device's reader too.
TEST(UpnpSsdp, NotifySetAndAnswerTexts) {
    const std::vector<CSsdpTarget> targets = NotifyTargets(Identity());
    ASSERT_EQ(targets.size(), 6u);
    std::set<std::string> usns;
    for (const CSsdpTarget& target : targets) {
        usns.insert(target.usn);
        const std::string alive = NotifyAlive(target, "http://10.0.0.1:80/upnp/description.xml",
                                              "Linux UPnP/1.0 ovms-agent/2.2.0");
        CSsdpMessage message;
        ASSERT_TRUE(ParseSsdp(alive.data(), alive.size(), &message)) << alive;
        EXPECT_EQ(*message.Header("NT"), target.type);
        EXPECT_EQ(*message.Header("NTS"), "ssdp:alive");
        EXPECT_EQ(*message.Header("USN"), target.usn);
        EXPECT_EQ(*message.Header("CACHE-CONTROL"), "max-age=1800");
        EXPECT_EQ(*message.Header("LOCATION"), "http://10.0.0.1:80/upnp/description.xml");
        // A farewell needs no LOCATION, because there is no description left to fetch.
        const std::string bye = NotifyByebye(target);
        ASSERT_TRUE(ParseSsdp(bye.data(), bye.size(), &message));
        EXPECT_EQ(*message.Header("NTS"), "ssdp:byebye");
        EXPECT_EQ(message.Header("LOCATION"), nullptr);
    }
    // The set keeps one of each, so equal sizes prove that no two targets share a USN.
    EXPECT_EQ(usns.size(), targets.size());
    // The first target must be the root device, which the ST line below relies on.
    const std::string answer = SearchResponse(targets[0], "http://a/", "s", "d");
    EXPECT_EQ(answer.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0);
    // EXT has to be present in a search answer though it has no value.
    EXPECT_NE(answer.find("\r\nEXT:\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nST: upnp:rootdevice\r\n"), std::string::npos);
}

TEST(UpnpDescription, DeviceAndServicesAreWellFormedAndAgreeWithTheTable) {
    CDeviceInfo device;
    // Joins markup, both kinds of quote, a control character and 300 more letters, so that
    // escaping, replacement and an unwanted cut would each show up when the name is read back.
    device.friendly_name = "Living <room> & \"den\" 'x' \x01" + std::string(300, 'n');
    device.udn = Identity().udn;
    device.version = "2.2.0";
    const std::string description = DeviceDescription(device);
    std::string reason;
    ASSERT_TRUE(WellFormed(description, &reason)) << reason;
    CXmlElement root;
    ASSERT_TRUE(ParseXml(description, CXmlLimits(), &root, nullptr));
    const CXmlElement* element = root.Child("device");
    ASSERT_NE(element, nullptr);
    // The name as the reader gives it back: whole, the control character replaced.
    EXPECT_EQ(element->Child("friendlyName")->text,
              "Living <room> & \"den\" 'x' \xEF\xBF\xBD" + std::string(300, 'n'));
    EXPECT_EQ(element->Child("UDN")->text, Identity().udn);
    EXPECT_EQ(element->Child("deviceType")->text, kMediaServerType);
    EXPECT_EQ(element->Child("X_DLNADOC")->text, "DMS-1.50");
    ASSERT_NE(element->Child("iconList"), nullptr);
    // The description must list exactly the icons that IconList offers, so an icon added there has
    // to appear here as well.
    EXPECT_EQ(element->Child("iconList")->children.size(), IconList().size());
    const CXmlElement* list = element->Child("serviceList");
    ASSERT_NE(list, nullptr);
    // Has to stop the test on a mismatch, since the loop below indexes this list by service
    // number.
    ASSERT_EQ(list->children.size(), static_cast<std::size_t>(kServiceCount));
    // The second reader is used only where it is installed; without it the documents are still
    // checked by the agent's own.
    const bool xmllint = XmllintAvailable();
    if (xmllint) {
        EXPECT_TRUE(XmllintAccepts(description, "device"));
    }
    // The description has to list the services in the order of the Services table, as both are
    // read with the same index.
    for (int i = 0; i < kServiceCount; ++i) {
        const CUpnpService& service = Services()[i];
        EXPECT_EQ(list->children[static_cast<std::size_t>(i)].Child("serviceType")->text,
                  service.type);
        const std::string scpd = ServiceDescription(service);
        ASSERT_TRUE(WellFormed(scpd, &reason)) << service.name << ": " << reason;
        if (xmllint) {
            EXPECT_TRUE(XmllintAccepts(scpd, service.name)) << service.name;
        }
        // Every argument names a state variable of its own service.
        std::set<std::string> variables;
        // Gathers the names first, so that each argument of each action can be looked up in the
        // set below. An argument whose variable is not in it would leave the service document
        // pointing at nothing.
        for (int v = 0; v < service.variable_count; ++v)
            variables.insert(service.variables[v].name);
        for (int a = 0; a < service.action_count; ++a)
            for (int k = 0; k < service.actions[a].argument_count; ++k)
                EXPECT_EQ(variables.count(service.actions[a].arguments[k].variable), 1u)
                    << service.name << " " << service.actions[a].name;
        CXmlElement parsed;
        ASSERT_TRUE(ParseXml(scpd, CXmlLimits(), &parsed, nullptr));
        // Compares the document with the table it is made from, so an action or variable lost in
        // writing is noticed even when the XML stays well-formed.
        EXPECT_EQ(parsed.Child("actionList")->children.size(),
                  static_cast<std::size_t>(service.action_count));
        EXPECT_EQ(parsed.Child("serviceStateTable")->children.size(),
                  static_cast<std::size_t>(service.variable_count));
    }
    if (!xmllint) std::printf("xmllint not found: the documents were read by our reader only\n");
}

// The icons are whole pictures of their listed size: PNG chunks one after
// another to IEND; JPEG a baseline frame of the size, ended by EOI.  (A
// real decoder reads them in the upnp_netns test.)
TEST(UpnpIcons, PicturesAreWholeAndSized) {
    // Counts the JPEG icons, so that the branch for them cannot be skipped without notice.
    int jpegs = 0;
    for (const CIcon& icon : IconList()) {
        // Holds the bytes of either format; the MIME type below decides how they are read.
        const std::string png = IconBytes(icon.file_name);
        if (std::string(icon.mime_type) == "image/jpeg") {
            ++jpegs;
            const agent::CPicture picture = agent::ProbePicture(
                [&](std::int64_t offset, unsigned char* buffer, std::size_t n) {
                    const std::size_t at = static_cast<std::size_t>(offset);
                    // Reads like a file does: short at the end and zero bytes past it. With 100
                    // bytes in all, a read of 32 at offset 90 gets 10.
                    const std::size_t got = at < png.size() ? std::min(n, png.size() - at) : 0;
                    if (got > 0) std::memcpy(buffer, png.data() + at, got);
                    return got;
                },
                static_cast<std::int64_t>(png.size()));
            EXPECT_EQ(picture.mime, "image/jpeg") << icon.file_name;
            EXPECT_TRUE(picture.baseline);
            EXPECT_EQ(picture.width, icon.size);
            EXPECT_EQ(picture.height, icon.size);
            EXPECT_EQ(png.substr(png.size() - 2), "\xFF\xD9");
            continue;
        }
        // The signature takes 8 bytes and the IHDR chunk 25, that is length, type, 13 bytes of
        // data and checksum. More than 33 bytes therefore makes the fixed offsets below valid.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        // PNG stores its numbers with the high byte first. The cast to unsigned char comes first
        // because a plain char may be signed, and a byte above 127 would then spread ones over the
        // higher bits.
        auto be32 = [&](std::size_t at) {
            return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
                   (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
                   (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
                   static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
        };
        EXPECT_EQ(png.compare(12, 4, "IHDR"), 0);
        // The width lies at offset 16, right after the signature, the chunk's length and its type;
        // the height follows at 20.
        EXPECT_EQ(be32(16), static_cast<unsigned>(icon.size));
        EXPECT_EQ(be32(20), static_cast<unsigned>(icon.size));
        // Chunks follow one another to the end, the last one IEND.
        std::size_t at = 8;
        std::string last;
        // At least 12 bytes are needed for a chunk without data, which keeps the reads of length
        // and type inside the string.
        while (at + 12 <= png.size()) {
            last = png.substr(at + 4, 4);
            // Length, type and checksum take 4 bytes each, and the length counts the data alone.
            // The IHDR chunk at 8 with 13 bytes of data thus leads to 33, where the next one
            // starts.
            at += 12 + be32(at);
        }
        // Ending exactly at the size rules out both bytes left over and a last chunk that claims
        // more than there is.
        EXPECT_EQ(at, png.size());
        EXPECT_EQ(last, "IEND");
    }
    EXPECT_EQ(jpegs, 2);
    // A name that is not in the list gives no bytes, even when it looks like a path.
    EXPECT_EQ(IconBytes("../etc/passwd"), "");
    EXPECT_EQ(FindIcon("48.gif"), nullptr);
}

// The Huffman tables the JPEG writer uses are whole: counts that add up to
// the symbols, no symbol twice, and in the AC tables every run and size a
// block can need (sizes 1 to 10, end of block, sixteen zeros).
TEST(UpnpIcons, JpegHuffmanTablesAreWhole) {
    for (int t = 0; t < 4; ++t) {
        // The even numbers are the DC tables and the odd ones the AC tables, which is how the
        // branch below tells them apart.
        const CHuffmanSpec spec = HuffmanSpec(t);
        int total = 0;
        // In a JPEG table the entry i counts the codes of length i + 1, so the sixteen counts
        // together must give the number of symbols.
        for (int i = 0; i < 16; ++i) total += spec.counts[i];
        EXPECT_EQ(total, spec.symbol_count) << t;
        // The set drops repeats, so a size equal to the symbol count means that no symbol occurs
        // twice.
        std::set<int> symbols(spec.symbols, spec.symbols + spec.symbol_count);
        EXPECT_EQ(symbols.size(), static_cast<std::size_t>(spec.symbol_count)) << t;
        if (t % 2 == 1) {
            EXPECT_EQ(symbols.count(0x00) + symbols.count(0xF0), 2u);
            // An AC symbol holds the run of zeros in its high half and the size in its low half:
            // run 2 with size 5 is 0x25. A missing one would leave the writer without a code for a
            // block that needs it.
            for (int run = 0; run < 16; ++run)
                for (int size = 1; size <= 10; ++size)
                    EXPECT_EQ(symbols.count((run << 4) | size), 1u)
                        << t << " " << run << "/" << size;
        } else {
            // A DC symbol is just the size of the difference to the block before, from 0 to 11
            // bits.
            for (int size = 0; size <= 11; ++size) EXPECT_EQ(symbols.count(size), 1u) << t;
        }
    }
    // Three bytes cannot fill 2 by 2 pixels, and the writer then returns nothing instead of
    // reading past the end.
    EXPECT_EQ(EncodeJpeg("abc", 2, 2), "") << "fewer pixels than the size";
}

TEST(UpnpSoap, EnvelopesAndFaults) {
    const std::string type = "urn:schemas-upnp-org:service:ContentDirectory:1";
    // A correct request for Browse; the cases pair it with different SOAPACTION values and also
    // try other bodies.
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><u:Browse xmlns:u=\"" +
        type +
        "\"><ObjectID>0</ObjectID>"
        "<Filter>*</Filter></u:Browse></s:Body></s:Envelope>";
    struct Case {
        std::string action, body;
        bool ok;
    };
    // The quotes around SOAPACTION may be missing, but the "#" and the action may not. The body
    // has to hold exactly one action, so none and two both fail, and an argument is plain text, so
    // a child element inside it fails too.
    const Case cases[] = {
        {"\"" + type + "#Browse\"", body, true},
        {type + "#Browse", body, true},
        {"\"" + type + "#Search\"", body, false},  // header and body disagree
        {"\"" + type + "\"", body, false},
        {"\"" + type + "#Browse\"", "<s:Envelope><s:Body/></s:Envelope>", false},
        {"\"" + type + "#Browse\"",
         "<s:Envelope><s:Body><u:Browse/><u:Browse/></s:Body></s:Envelope>", false},
        {"\"" + type + "#Browse\"", "<!DOCTYPE x><s:Envelope/>", false},
        {"\"" + type + "#Browse\"",
         "<s:Envelope><s:Body><u:Browse><ObjectID><x/></ObjectID></u:Browse></s:Body></s:Envelope>",
         false},
    };
    for (const Case& c : cases) {
        CSoapRequest request;
        EXPECT_EQ(ParseSoapRequest(c.action, c.body, &request), c.ok) << c.action << c.body;
    }
    CSoapRequest request;
    ASSERT_TRUE(ParseSoapRequest(type + "#Browse", body, &request));
    EXPECT_EQ(request.service_type, type);
    ASSERT_NE(request.Argument("ObjectID"), nullptr);
    EXPECT_EQ(*request.Argument("ObjectID"), "0");
    // The result is handed over as bare markup. It has to come back from the reader as text and
    // not as an element, which shows that the writer escaped it.
    const std::string response = SoapResponse(type, "Browse", {{"Result", "<DIDL-Lite/>"}});
    CXmlElement root;
    ASSERT_TRUE(ParseXml(response, CXmlLimits(), &root, nullptr));
    EXPECT_EQ(root.Child("Body")->Child("BrowseResponse")->Child("Result")->text, "<DIDL-Lite/>");
    // Each code must reach the innermost element of the fault, where a control point looks for it,
    // while the outer parts are the same for all.
    for (int code : {401, 402, 701, 708, 709, 720}) {
        const std::string fault = SoapFault(code);
        ASSERT_TRUE(ParseXml(fault, CXmlLimits(), &root, nullptr)) << code;
        const CXmlElement* error =
            root.Child("Body")->Child("Fault")->Child("detail")->Child("UPnPError");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->Child("errorCode")->text, std::to_string(code));
        // Each of these codes needs a description of its own and not the general one.
        EXPECT_STRNE(ErrorDescription(code), "Action Failed") << code;
    }
}

// Every address in the table is compared with the peer that sent the request, so a subscriber can
// have events sent only to itself.
TEST(UpnpGena, CallbackOnlyToTheSubscriber) {
    const std::uint32_t peer = 0x0A000002;  // 10.0.0.2
    struct Case {
        const char* header;
        bool ok;
        std::uint16_t port;
        const char* path;
    };
    // A missing port means 80 and a missing path means "/". The host must be the peer's address in
    // full, so a name that merely begins with it fails, and so does localhost. Of two URLs the
    // first is taken, although the second names another host. Ports 0 and 70000 lie outside the
    // range, and a blank in the path is refused since it would break the NOTIFY's request line.
    const Case cases[] = {
        {"<http://10.0.0.2:4004/events>", true, 4004, "/events"},
        {"<http://10.0.0.2/>", true, 80, "/"},
        {"<http://10.0.0.2:5000>", true, 5000, "/"},
        {"<http://10.0.0.2:5000/a><http://10.0.0.9:1/b>", true, 5000, "/a"},
        {"<http://10.0.0.9:5000/>", false, 0, ""},  // another host: CallStranger
        {"<http://10.0.0.2.evil:5000/>", false, 0, ""},
        {"<http://localhost:5000/>", false, 0, ""},
        {"<https://10.0.0.2:5000/>", false, 0, ""},
        {"<http://10.0.0.2:0/>", false, 0, ""},
        {"<http://10.0.0.2:70000/>", false, 0, ""},
        {"<http://10.0.0.2:5000/a b>", false, 0, ""},
        {"http://10.0.0.2:5000/", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        std::string path;
        EXPECT_EQ(ParseCallback(c.header, peer, &ip, &port, &path), c.ok) << c.header;
        // The results are checked only after success; a refused header promises nothing about
        // them.
        if (c.ok) {
            EXPECT_EQ(ip, peer);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(path, c.path);
        }
    }
    // Named strings are needed because ParseTimeout takes a pointer, where null stands for a
    // missing header.
    const std::string second_30 = "Second-30", second_300 = "Second-300", big = "Second-99999",
                      infinite = "infinite", junk = "Second-x";
    EXPECT_EQ(ParseTimeout(nullptr), kDefaultSubscriptionSeconds);
    // Thirty seconds come back as the minimum, 300 as asked. Too large a number, "infinite" and
    // text that is no number all give the default, which so serves as the upper bound too.
    EXPECT_EQ(ParseTimeout(&second_30), kMinSubscriptionSeconds);
    EXPECT_EQ(ParseTimeout(&second_300), 300);
    EXPECT_EQ(ParseTimeout(&big), kDefaultSubscriptionSeconds);
    EXPECT_EQ(ParseTimeout(&infinite), kDefaultSubscriptionSeconds);
    EXPECT_EQ(ParseTimeout(&junk), kDefaultSubscriptionSeconds);
}

// The times are milliseconds passed in by the test, while the timeout header counts seconds. The
// first half fills and empties the table, the second follows the sequence numbers of two
// subscribers.
TEST(UpnpGena, TableIsBoundedAndExpires) {
    CSubscriptionTable table;
    const std::uint32_t peer = 0x0A000002;
    const std::string timeout = "Second-60";
    CSubscription subscription;
    // Fills the table to its last place; each entry starts at 1000 and lasts 60 s, so it ends at
    // 61000.
    for (int i = 0; i < kMaxSubscriptions; ++i)
        ASSERT_EQ(table.Subscribe(0, "<http://10.0.0.2:5000/>", peer, &timeout, 1000,
                                  "uuid:s" + std::to_string(i), &subscription),
                  200);
    EXPECT_EQ(table.Subscribe(0, "<http://10.0.0.2:5000/>", peer, &timeout, 1000, "uuid:x",
                              &subscription),
              503);
    // The table is still full here, yet the answer is 412 and not 503: the callback is judged
    // before the room.
    EXPECT_EQ(table.Subscribe(0, "<http://10.0.0.3:5000/>", peer, &timeout, 1000, "uuid:y",
                              &subscription),
              412);
    int seconds = 0;
    // The new time counts from the moment of renewal: 30000 + 60000 gives 90000 as the end.
    EXPECT_EQ(table.Renew(0, "uuid:s1", &timeout, 30000, &seconds), 200);
    EXPECT_EQ(seconds, 60);
    // The SID exists, but under service 0; a subscription can be renewed only through the service
    // it was made with.
    EXPECT_EQ(table.Renew(1, "uuid:s1", &timeout, 30000, &seconds), 412);  // another service
    EXPECT_EQ(table.Renew(0, "uuid:nobody", &timeout, 30000, &seconds), 412);
    EXPECT_EQ(table.Unsubscribe(0, "uuid:s2"), 200);
    // The first call removed it, so the same SID is unknown now.
    EXPECT_EQ(table.Unsubscribe(0, "uuid:s2"), 412);
    // At 61 s all but the renewed one have expired; it goes at 90 s.
    table.Expire(61000);
    // The others ended at exactly 61000 and are gone, so the end time itself already counts as
    // expired.
    EXPECT_EQ(table.Size(), 1u);
    table.Expire(90000);
    EXPECT_EQ(table.Size(), 0u);
    // An expired subscription cannot be revived; the subscriber has to start anew.
    EXPECT_EQ(table.Renew(0, "uuid:s1", &timeout, 90000, &seconds), 412);
    // SEQ counts from 0 per subscription.
    ASSERT_EQ(
        table.Subscribe(2, "<http://10.0.0.2:5000/e>", peer, nullptr, 0, "uuid:z", &subscription),
        200);
    ASSERT_EQ(
        table.Subscribe(2, "<http://10.0.0.2:5001/f>", peer, nullptr, 0, "uuid:w", &subscription),
        200);
    // No other event reaches a subscription before its initial one.
    EXPECT_TRUE(table.TakeForEvent(2).empty());
    // Each one's initial event once, SEQ 0, the other's SEQ untouched.
    EXPECT_TRUE(table.TakeInitial(2, "uuid:z", &subscription));
    EXPECT_EQ(subscription.seq, 0u);
    // The initial event can be taken once only, so two senders could not both deliver it.
    EXPECT_FALSE(table.TakeInitial(2, "uuid:z", &subscription));
    EXPECT_TRUE(table.TakeInitial(2, "uuid:w", &subscription));
    EXPECT_EQ(subscription.seq, 0u);
    const std::vector<CSubscription> second = table.TakeForEvent(2);
    // Both have had their initial event by now, so both take part in this one.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.at(0).seq, 1u);
    EXPECT_EQ(second.at(1).seq, 1u);
    // Each call hands out the next number: 0 went to the initial event, 1 to the call before, 2 to
    // this one.
    EXPECT_EQ(table.TakeForEvent(2).at(0).seq, 2u);
    // The first entry is the subscription made first, which the path and port checked below belong
    // to.
    const std::string message = EventMessage(second[0], {{"SystemUpdateID", "7"}});
    EXPECT_EQ(message.compare(0, 20, "NOTIFY /e HTTP/1.1\r\n"), 0);
    EXPECT_NE(message.find("\r\nHOST: 10.0.0.2:5000\r\n"), std::string::npos);
    EXPECT_NE(message.find("\r\nSEQ: 1\r\n"), std::string::npos);
    // The body starts 4 bytes after the start of the blank line, and its size in bytes must be the
    // one the head announces.
    const std::string body = message.substr(message.find("\r\n\r\n") + 4);
    EXPECT_NE(message.find("CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(WellFormed(body));
}

TEST(UpnpSsdp, SearchRatePerSourceAndSubnets) {
    // 10,000 searches in 2 s from one source: the burst and then the rate,
    // a few dozen in all; a second source meanwhile is answered at once.
    CSearchRate rate;
    const std::uint32_t flooder = 0x0A000005, other = 0x0A000006;
    int allowed = 0;
    // Dividing by 5 puts five searches into each millisecond, so the 10,000 cover the times 0 to
    // 1999.
    for (int i = 0; i < 10000; ++i)
        allowed += rate.Allow(flooder, static_cast<std::uint32_t>(i / 5)) ? 1 : 0;
    EXPECT_GE(allowed, kSearchesPerSourceBurst);
    // The upper bound is the burst, two seconds of refill and one more for rounding.
    EXPECT_LE(allowed, kSearchesPerSourceBurst + 2 * kSearchesPerSourcePerSecond + 1);
    // Each source has its own allowance, so the flood has used up nothing of this one's.
    EXPECT_TRUE(rate.Allow(other, 2000));
    // After a quiet second the flooder has its rate again (and what was left
    // of a search), not its burst.
    int later = 0;
    // All 100 come at the same moment, about one second after the last of the flood, so only what
    // that second refilled can pass.
    for (int i = 0; i < 100; ++i) later += rate.Allow(flooder, 3000) ? 1 : 0;
    EXPECT_GE(later, kSearchesPerSourcePerSecond);
    EXPECT_LE(later, kSearchesPerSourcePerSecond + 1);
    // Many sources: the table stays bounded and a new one is still let in.
    for (std::uint32_t source = 1; source <= 5000; ++source) rate.Allow(0x0B000000 + source, 4000);
    // This source is not among the 5000 and is asked at the same time as they were, so it finds
    // the table at its fullest and still has to be let in.
    EXPECT_TRUE(rate.Allow(0x0C000001, 4000));

    // Each entry is a name, an address and a mask. A sender belongs to a network when both agree
    // in the bits of the mask: under FFFFFF00 the sender 0A4D00FE matches 0A4D0001, while 0A4D0102
    // differs in the third byte. Under FFFF0000 the third byte no longer counts, so C0A8FF01
    // matches C0A80114.
    const std::vector<CNetwork> networks = {{"va", 0x0A4D0001, 0xFFFFFF00},
                                            {"vc", 0xC0A80114, 0xFFFF0000}};
    struct Case {
        std::uint32_t sender;
        const char* network;  // nullptr: none
    };
    const Case cases[] = {
        {0x0A4D0002, "va"}, {0x0A4D00FE, "va"},    {0x0A4D0102, nullptr},
        {0xC0A8FF01, "vc"}, {0x7F000001, nullptr}, {0x08080808, nullptr},
    };
    for (const Case& c : cases) {
        const CNetwork* network = NetworkOf(networks, c.sender);
        if (c.network == nullptr) {
            EXPECT_EQ(network, nullptr) << IpText(c.sender);
        } else {
            ASSERT_NE(network, nullptr) << IpText(c.sender);
            EXPECT_EQ(network->name, c.network);
        }
    }
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // The second value is 11016 days of 86400 seconds. It falls on a leap day of a year divisible
    // by 100, which exists only because 2000 is also divisible by 400.
    EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(HttpDate(1798237590), "Fri, 25 Dec 2026 22:26:30 GMT");
}
