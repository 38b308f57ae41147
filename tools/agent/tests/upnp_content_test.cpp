// The content tree and the services' actions over it: Browse paging and
// sorting, parent chains, ids that name nothing, Filter, Search's grammar,
// the errors, and the DLNA fields per kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tools/agent/Common.h"
#include "tools/agent/upnp/ContentDirectory.h"
#include "tools/agent/upnp/Dlna.h"
#include "tools/agent/upnp/Search.h"
#include "tools/agent/upnp/Xml.h"

using namespace agent;
using namespace agent::upnp;

namespace {

// Service type strings as a control request carries them. Call takes the type apart from the
// service it is sent to, so a test can send a type that does not belong to that service and check
// the refusal.
const char kCds[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kCm[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char kMr[] = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

// Two shared folders: /m/music (with a sub-folder) and /m/pictures.
CContentTree SampleTree() {
    // Each root is an id, a path and a name left empty here. The id replaces the path at the front
    // of every object id below it, so /m/music/live/deep/c.mp4 becomes "11/live/deep/c.mp4". The
    // tree has four folders besides "0" (11, 22, 11/live, 11/live/deep) and five items; the totals
    // in the tests below rest on these numbers, so a file added here changes them.
    std::vector<CSharedRoot> roots = {{"11", "/m/music", ""}, {"22", "/m/pictures", ""}};
    std::vector<CContentFile> files = {
        {"/m/music/b song.mp3", kKindAudio, 300},
        {"/m/music/A Song.flac", kKindAudio, 200},
        {"/m/music/live/zz.mp3", kKindAudio, 100},
        {"/m/music/live/deep/c.mp4", kKindVideo, 50},
        {"/m/pictures/Tom & Jerry.jpg", kKindImage, 10},
        {"/elsewhere/x.mp3", kKindAudio, 1},  // below no root: left out
    };
    return CContentTree(roots, files);
}

// Looks the service up by id rather than by position, so the tests do not depend on the order of
// the table. An id that is not in the table gives the first entry, since a reference has to refer
// to something.
const CUpnpService& Service(ServiceId id) {
    for (int i = 0; i < kServiceCount; ++i)
        if (Services()[i].id == id) return Services()[i];
    return Services()[0];
}

// What one action gave back: the error code, 0 for success, the output arguments by name, and for
// ContentDirectory the parsed Result. didl stays empty when the answer had no Result, so look at
// error before reading its children.
struct CAnswer {
    int error = 0;
    std::map<std::string, std::string> out;
    CXmlElement didl;
};

// Runs one action through Control directly, with no HTTP or SOAP text in between. The context is
// filled with fixed values that the tests look for again: update id 9 comes back as UpdateID and
// Id, and the base URL starts every file and album art address.
CAnswer Call(const CContentTree& tree, ServiceId service, const char* type, const char* action,
             const Arguments& arguments) {
    CSoapRequest request;
    request.service_type = type;
    request.action = action;
    request.arguments = arguments;
    CControlContext context;
    context.tree = &tree;
    context.system_update_id = 9;
    context.base_url = "http://10.0.0.1:8200";
    Arguments outputs;
    CAnswer answer;
    answer.error = Control(Service(service), request, context, &outputs);
    // The map makes outputs easy to look up by name but drops their order, so nothing here checks
    // the order in which an action writes them.
    for (const auto& output : outputs) answer.out[output.first] = output.second;
    // The service is checked as well as the name because the registrar's actions also have an
    // output called Result. Theirs is a plain "1", which is not XML and would fail the parse.
    if (answer.out.count("Result") != 0 && service == ServiceId::kContentDirectory) {
        std::string reason;
        EXPECT_TRUE(ParseXml(answer.out["Result"], CXmlLimits(), &answer.didl, &reason)) << reason;
    }
    return answer;
}

// The defaults ask for everything: start 0 with count 0 means all children, an empty sort keeps
// the tree's own order, and "*" asks for every optional property. Numbers are passed as text so
// that the error cases can send malformed ones.
CAnswer Browse(const CContentTree& tree, const std::string& id, const char* flag,
               const char* start = "0", const char* count = "0", const char* sort = "",
               const char* filter = "*") {
    return Call(tree, ServiceId::kContentDirectory, kCds, "Browse",
                {{"ObjectID", id},
                 {"BrowseFlag", flag},
                 {"Filter", filter},
                 {"StartingIndex", start},
                 {"RequestedCount", count},
                 {"SortCriteria", sort}});
}

// Child is asked for "title" although the text has dc:title: the reader's names carry no namespace
// prefix. Every object must have a title, as the pointer is used without a check; call this only
// on an answer that succeeded.
std::vector<std::string> Titles(const CAnswer& answer) {
    std::vector<std::string> titles;
    for (const CXmlElement& object : answer.didl.children)
        titles.push_back(object.Child("title")->text);
    return titles;
}

}  // namespace

// Visits each folder once, keeping ids still to be listed on a stack. Folder ids are taken from
// the answers themselves, so the walk reaches only what a control point could reach by browsing.
// It ends because every folder sits below a single parent; a folder listed under itself would keep
// it going for good.
TEST(UpnpBrowse, EveryFolderChildsParentIsTheFolderBrowsed) {
    const CContentTree tree = SampleTree();
    // Walk the whole tree from "0" by BrowseDirectChildren.
    std::vector<std::string> pending = {"0"};
    int containers = 0, items = 0;
    while (!pending.empty()) {
        const std::string id = pending.back();
        pending.pop_back();
        const CAnswer answer = Browse(tree, id, "BrowseDirectChildren");
        ASSERT_EQ(answer.error, 0) << id;
        // With a requested count of 0 nothing is cut off, so the number returned, the total and
        // the parsed children must all agree.
        EXPECT_EQ(answer.out.at("NumberReturned"), std::to_string(answer.didl.children.size()));
        EXPECT_EQ(answer.out.at("TotalMatches"), answer.out.at("NumberReturned"));
        EXPECT_EQ(answer.out.at("UpdateID"), "9");
        for (const CXmlElement& child : answer.didl.children) {
            // Attributes are not kept by the reader: the id is checked on the text.
            const std::string xml = answer.out.at("Result");
            // The id is escaped before the search because the attribute holds it in escaped form;
            // an id with "&" in it would otherwise not be found.
            EXPECT_NE(xml.find("parentID=\"" + XmlEscape(id) + "\""), std::string::npos);
            if (child.name == "container") {
                ++containers;
            } else {
                ++items;
                ASSERT_NE(child.Child("res"), nullptr);
                EXPECT_EQ(child.Child("res")->text.compare(0, 27, "http://10.0.0.1:8200/files/"),
                          0);
            }
        }
        // The ids of the children, from the text, to go on with.
        const std::string xml = answer.out.at("Result");
        // Only containers are collected, since BrowseDirectChildren on an item is an error and
        // would stop the test at its first ASSERT. Searching again from at + 1 moves past the
        // match just handled.
        for (std::size_t at = xml.find("<container id=\""); at != std::string::npos;
             at = xml.find("<container id=\"", at + 1)) {
            // 15 is the length of <container id=" including the opening quote, so start is the
            // first character of the id.
            const std::size_t start = at + 15;
            CXmlElement holder;
            // Wrapping the id in an element lets the XML reader undo the escaping, so the id
            // pushed is the plain one that Browse expects as ObjectID.
            ASSERT_TRUE(ParseXml("<x>" + xml.substr(start, xml.find('"', start) - start) + "</x>",
                                 CXmlLimits(), &holder, nullptr));
            pending.push_back(holder.text);
        }
    }
    // "0" is listed but never counted, because it is nobody's child; the four are the folders
    // below it.
    EXPECT_EQ(containers, 4);  // music, pictures, live, deep
    EXPECT_EQ(items, 5);
    // BrowseMetadata describes the object itself rather than its children, so an item is a valid
    // target and the total is 1.
    const CAnswer meta = Browse(tree, "11/live/deep/c.mp4", "BrowseMetadata");
    ASSERT_EQ(meta.error, 0);
    EXPECT_EQ(meta.out.at("TotalMatches"), "1");
    EXPECT_NE(meta.out.at("Result").find("parentID=\"11/live/deep\""), std::string::npos);
    EXPECT_EQ(meta.didl.children.at(0).Child("class")->text, "object.item.videoItem");
    // The root has no parent and says so with "-1". Its childCount is 2, one for each shared
    // folder.
    const CAnswer root = Browse(tree, "0", "BrowseMetadata");
    EXPECT_NE(root.out.at("Result").find("id=\"0\" parentID=\"-1\""), std::string::npos);
    EXPECT_NE(root.out.at("Result").find("childCount=\"2\""), std::string::npos);
}

TEST(UpnpBrowse, PagingCountsAndSort) {
    std::vector<CSharedRoot> roots = {{"5", "/big", "big"}};
    std::vector<CContentFile> files;
    // The names run from t100 to t124. All have three digits, so ordering them as text is the same
    // as ordering them by number, and the title at index n is t followed by 100 + n.
    for (int i = 0; i < 25; ++i)
        files.push_back({"/big/t" + std::to_string(100 + i) + ".mp3", kKindAudio, i});
    const CContentTree tree(roots, files);
    struct Case {
        const char* start;
        const char* count;
        std::size_t returned;
        const char* first;
    };
    // A page is cut at the end of the list: start 20 with count 10 leaves 25 - 20 = 5, and start 3
    // with count 5000 leaves 22. A start at or past the end gives an empty page and no error.
    // 4000000000 is a valid unsigned 32-bit number but too large for a signed one, so it must not
    // turn negative on the way.
    const Case cases[] = {
        {"0", "0", 25, "t100"},    {"0", "10", 10, "t100"}, {"20", "10", 5, "t120"},
        {"24", "1", 1, "t124"},    {"25", "10", 0, ""},     {"4000000000", "5", 0, ""},
        {"3", "5000", 22, "t103"},
    };
    for (const Case& c : cases) {
        const CAnswer answer = Browse(tree, "5", "BrowseDirectChildren", c.start, c.count);
        ASSERT_EQ(answer.error, 0);
        EXPECT_EQ(answer.out.at("NumberReturned"), std::to_string(c.returned))
            << c.start << " " << c.count;
        // The total is that of the whole folder whatever page was asked for, even an empty one; a
        // player needs it to know when to stop paging.
        EXPECT_EQ(answer.out.at("TotalMatches"), "25");
        // ASSERT rather than EXPECT, so that the first title is not read from a list shorter than
        // expected.
        ASSERT_EQ(answer.didl.children.size(), c.returned);
        if (c.returned > 0) {
            EXPECT_EQ(Titles(answer)[0], c.first);
        }
    }
    // Sorting comes before paging: the page holds the last three titles of the folder, not the
    // first three turned round.
    const CAnswer down = Browse(tree, "5", "BrowseDirectChildren", "0", "3", "-dc:title");
    EXPECT_EQ(Titles(down), (std::vector<std::string>{"t124", "t123", "t122"}));
    // With a sort asked for, folders and items are mixed by title alone, so "live" comes last.
    // With none, as in the next call, folders come first and items follow by title, even though
    // SampleTree hands over "b song" before "A Song".
    const CAnswer up = Browse(SampleTree(), "11", "BrowseDirectChildren", "0", "0", "+dc:title");
    EXPECT_EQ(Titles(up), (std::vector<std::string>{"A Song", "b song", "live"}));
    const CAnswer natural = Browse(SampleTree(), "11", "BrowseDirectChildren");
    EXPECT_EQ(Titles(natural), (std::vector<std::string>{"live", "A Song", "b song"}));
}

TEST(UpnpBrowse, ErrorsAndIdsThatNameNothing) {
    const CContentTree tree = SampleTree();
    struct Case {
        std::string id;
        const char* flag;
        const char* start;
        const char* count;
        const char* sort;
        int error;
    };
    // Ids are names to be matched whole, not paths to be resolved: "..", a trailing slash or a
    // real path on disk finds no object. Numbers must be plain decimal in the unsigned 32-bit
    // range, so "-1", "0x1" and 4294967296 (2 to the power 32, one too many) are refused.
    // BrowseMetadata has a single object and takes no start but 0. An item has no children to
    // list, which is a different error from an unknown id. The last row shows that an ordinary id
    // with a space in it works.
    const Case cases[] = {
        {"11/../22", "BrowseDirectChildren", "0", "0", "", kErrorNoSuchObject},
        {"11/live/..", "BrowseDirectChildren", "0", "0", "", kErrorNoSuchObject},
        {"../../etc", "BrowseMetadata", "0", "0", "", kErrorNoSuchObject},
        {"/m/music", "BrowseMetadata", "0", "0", "", kErrorNoSuchObject},
        {"11/", "BrowseMetadata", "0", "0", "", kErrorNoSuchObject},
        {std::string(100000, '1'), "BrowseMetadata", "0", "0", "", kErrorNoSuchObject},
        {"", "BrowseMetadata", "0", "0", "", kErrorNoSuchObject},
        {"0", "BrowseEverything", "0", "0", "", kErrorInvalidArgs},
        {"0", "BrowseDirectChildren", "-1", "0", "", kErrorInvalidArgs},
        {"0", "BrowseDirectChildren", "0", "4294967296", "", kErrorInvalidArgs},
        {"0", "BrowseDirectChildren", "0x1", "0", "", kErrorInvalidArgs},
        {"0", "BrowseMetadata", "1", "0", "", kErrorInvalidArgs},
        {"0", "BrowseDirectChildren", "0", "0", "+upnp:artist", kErrorBadSortCriteria},
        {"0", "BrowseDirectChildren", "0", "0", "+dc:title,", kErrorBadSortCriteria},
        {"11/b song.mp3", "BrowseDirectChildren", "0", "0", "", kErrorCannotProcess},
        {"11/b song.mp3", "BrowseMetadata", "0", "0", "", 0},
    };
    // The id is cut to 40 characters in the message because one of the cases is 100000 characters
    // long.
    for (const Case& c : cases)
        EXPECT_EQ(Browse(tree, c.id, c.flag, c.start, c.count, c.sort).error, c.error)
            << c.id.substr(0, 40) << " " << c.flag << " " << c.start << " " << c.sort;
    // A missing required argument, an unknown action, another service's type.
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCds, "Browse", {{"ObjectID", "0"}}).error,
              kErrorInvalidArgs);
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCds, "DestroyObject", {}).error,
              kErrorInvalidAction);
    // GetSystemUpdateID is an action of this service and succeeds with its own type in the
    // services test below, so it is the type alone that is refused here.
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCm, "GetSystemUpdateID", {}).error,
              kErrorInvalidAction);
    // Filter and SortCriteria may be left out.
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCds, "Browse",
                   {{"ObjectID", "0"},
                    {"BrowseFlag", "BrowseDirectChildren"},
                    {"StartingIndex", "0"},
                    {"RequestedCount", "0"}})
                  .error,
              0);
}

TEST(UpnpBrowse, FilterChoosesOptionalProperties) {
    const CContentTree tree = SampleTree();
    struct Case {
        const char* filter;
        bool res, size, child_count;
    };
    // Naming an attribute brings its element along: "res@size" gives res and the size, while "res"
    // alone gives no size. childCount is accepted both as "@childCount" and as
    // "container@childCount". An empty filter is not the same as "*": it leaves only the required
    // properties.
    const Case cases[] = {
        {"*", true, true, true},
        {"", false, false, false},
        {"dc:title", false, false, false},
        {"res", true, false, false},
        {"res@size", true, true, false},
        {"dc:date,res@size,@childCount", true, true, true},
        {"container@childCount", false, false, true},
    };
    for (const Case& c : cases) {
        // Folder 11 holds both a sub-folder and songs, so one answer can show childCount on a
        // container and res on an item.
        const CAnswer items = Browse(tree, "11", "BrowseDirectChildren", "0", "0", "", c.filter);
        const std::string xml = items.out.at("Result");
        EXPECT_EQ(xml.find("<res ") != std::string::npos, c.res) << c.filter;
        // The leading space makes this match an attribute named exactly size, not one whose name
        // merely ends that way.
        EXPECT_EQ(xml.find(" size=\"") != std::string::npos, c.size) << c.filter;
        EXPECT_EQ(xml.find("childCount=") != std::string::npos, c.child_count) << c.filter;
        // Required whatever the filter says.
        EXPECT_NE(xml.find("<dc:title>"), std::string::npos);
        EXPECT_NE(xml.find("<upnp:class>"), std::string::npos);
        if (c.res) {
            // protocolInfo comes with res even when the filter names just "res" and no attribute.
            EXPECT_NE(xml.find("protocolInfo=\"http-get:*:audio/"), std::string::npos);
        }
    }
}

// What the file told of itself and the thumbnail a host handed over reach
// the DIDL-Lite: res@duration for audio and video, res@resolution for video
// and pictures, upnp:albumArtURI with the profile where it is certain; each
// only when known and when Filter asks.
TEST(UpnpBrowse, DurationResolutionAndAlbumArt) {
    std::vector<CContentFile> files = {{"/m/a.mp3", kKindAudio, 10},
                                       {"/m/b.mp4", kKindVideo, 20},
                                       {"/m/c.jpg", kKindImage, 30},
                                       {"/m/d.flac", kKindAudio, 40}};
    // 3723004 ms is 3600000 + 120000 + 3000 + 4, that is 1 hour, 2 minutes, 3 seconds and 4 ms,
    // written as 1:02:03.004. The milliseconds are padded to three digits, the minutes and seconds
    // to two, and the hours not at all.
    files[0].info.duration_ms = 3723004;
    files[0].art_type = "image/jpeg";
    files[0].art_profile = "JPEG_TN";
    files[1].info.duration_ms = 5000;
    files[1].info.width = 1280;
    files[1].info.height = 720;
    files[1].art_type = "image/png";  // larger than a thumbnail: no profile
    files[2].info.width = 640;
    files[2].info.height = 480;
    // d.flac was given neither info nor art, so it stands for a file about which nothing is known:
    // the attributes must be left out, not written as zero.
    const CContentTree tree({{"11", "/m", ""}}, files);
    struct Case {
        const char* id;
        const char* filter;
        const char* present;  // "" for none
        std::vector<const char*> absent;
    };
    // The video's row holds duration and resolution in one string, so it also fixes their order
    // and that they stand side by side. The album art address is /art/ followed by the object id,
    // and dlna:profileID is left out entirely when the profile is empty. The last three rows have
    // the values but a filter that does not ask for all of them.
    const Case cases[] = {
        {"11/a.mp3", "*", "duration=\"1:02:03.004\"", {"resolution="}},
        {"11/a.mp3",
         "*",
         "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://10.0.0.1:8200/art/11/a.mp3"
         "</upnp:albumArtURI>",
         {}},
        {"11/b.mp4", "*", "duration=\"0:00:05.000\" resolution=\"1280x720\"", {}},
        {"11/b.mp4",
         "*",
         "<upnp:albumArtURI>http://10.0.0.1:8200/art/11/b.mp4</upnp:albumArtURI>",
         {"profileID"}},
        {"11/c.jpg", "*", "resolution=\"640x480\"", {"duration=", "albumArtURI"}},
        {"11/d.flac", "*", "", {"duration=", "resolution=", "albumArtURI"}},
        {"11/b.mp4", "res@duration", "duration=", {"resolution=", "albumArtURI"}},
        {"11/b.mp4", "res@resolution,upnp:albumArtURI", "resolution=", {"duration="}},
        {"11/a.mp3", "dc:title", "", {"duration=", "albumArtURI"}},
    };
    for (const Case& c : cases) {
        const CAnswer answer = Browse(tree, c.id, "BrowseMetadata", "0", "0", "", c.filter);
        ASSERT_EQ(answer.error, 0) << c.id;
        const std::string xml = answer.out.at("Result");
        // Searching for "" always succeeds at position 0, so rows with nothing to find pass here
        // and are judged by their absent list.
        EXPECT_NE(xml.find(c.present), std::string::npos) << c.id << " " << c.filter << "\n" << xml;
        for (const char* absent : c.absent)
            EXPECT_EQ(xml.find(absent), std::string::npos)
                << c.id << " " << c.filter << " " << absent;
    }
}

// The containers an event names in ContainerUpdateIDs: those whose own
// listing changed, and no others.
TEST(UpnpContent, ChangedContainersAreThoseWhoseListingChanged) {
    const std::vector<CSharedRoot> roots = {{"11", "/m/music", ""}, {"22", "/m/pictures", ""}};
    const std::vector<CContentFile> files = {{"/m/music/a.mp3", kKindAudio, 1},
                                             {"/m/music/live/b.mp3", kKindAudio, 2},
                                             {"/m/music/live/deep/c.mp3", kKindAudio, 3},
                                             {"/m/pictures/p.jpg", kKindImage, 4}};
    const CContentTree before(roots, files);
    struct Case {
        const char* what;
        // Edits copies of the roots and files in place; the tree to compare with is built from
        // them afterwards. Each case therefore starts from the same state and can index files by
        // the order given above.
        std::function<void(std::vector<CSharedRoot>*, std::vector<CContentFile>*)> change;
        std::vector<std::string> changed;
    };
    // A change counts for the folder that directly holds the object and does not travel upwards: a
    // file added in deep names deep but not live, although the number of children deep has went
    // up. A folder that appears is named along with its parent, while one that is gone cannot be
    // browsed any more and leaves only its parent to be named.
    const Case cases[] = {
        {"nothing", [](std::vector<CSharedRoot>*, std::vector<CContentFile>*) {}, {}},
        {"a file added deep down",
         [](std::vector<CSharedRoot>*, std::vector<CContentFile>* f) {
             f->push_back({"/m/music/live/deep/d.mp3", kKindAudio, 5});
         },
         {"11/live/deep"}},
        {"a file gone from a shared folder's top",
         [](std::vector<CSharedRoot>*, std::vector<CContentFile>* f) { f->erase(f->begin()); },
         {"11"}},
        {"a new sub-folder",
         [](std::vector<CSharedRoot>*, std::vector<CContentFile>* f) {
             f->push_back({"/m/music/new/e.mp3", kKindAudio, 6});
         },
         {"11", "11/new"}},
        {"a sub-folder gone with all below it",
         [](std::vector<CSharedRoot>*, std::vector<CContentFile>* f) {
             // The end of the range is not included, so this removes files 1 and 2, b.mp3 and
             // deep/c.mp3, and with them both live and deep. a.mp3 stays, which keeps 11 itself in
             // the tree.
             f->erase(f->begin() + 1, f->begin() + 3);
         },
         {"11"}},
        {"a picture's size",
         [](std::vector<CSharedRoot>*, std::vector<CContentFile>* f) { (*f)[3].size = 40; },
         {"22"}},
        {"a song's duration and album art",
         [](std::vector<CSharedRoot>*, std::vector<CContentFile>* f) {
             (*f)[1].info.duration_ms = 1000;
             (*f)[2].art_type = "image/jpeg";
         },
         {"11/live", "11/live/deep"}},
        {"a folder shared",
         [](std::vector<CSharedRoot>* r, std::vector<CContentFile>* f) {
             // Root and file are added together. "0" changes because it lists the shared folders,
             // and 33 because it is new.
             r->push_back({"33", "/m/video", ""});
             f->push_back({"/m/video/v.mp4", kKindVideo, 7});
         },
         {"0", "33"}},
        {"a folder unshared",
         [](std::vector<CSharedRoot>* r, std::vector<CContentFile>* f) {
             r->pop_back();
             f->pop_back();
         },
         {"0"}},
    };
    for (const Case& c : cases) {
        std::vector<CSharedRoot> r = roots;
        std::vector<CContentFile> f = files;
        c.change(&r, &f);
        std::vector<std::string> changed =
            ChangedContainers(ContainerListings(before), ContainerListings(CContentTree(r, f)));
        // The test does not depend on the order ChangedContainers returns, so the expected lists
        // above must be written in sorted order.
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, c.changed) << c.what;
    }
}

TEST(UpnpSearch, GrammarOfThePlayers) {
    const CContentTree tree = SampleTree();
    struct Case {
        const char* criteria;
        int error;
        std::size_t matches;
    };
    // "*" matches 9 objects, the 4 folders and 5 items; the container searched is not among them.
    // Titles compare without regard to case, for = as well as contains: "SONG" finds both songs
    // and "tom & jerry" finds the picture. derivedfrom matches a class or whole dotted steps below
    // it. In the row with brackets, the video and the picture match the or, and neither has a
    // refID, giving 2. The error rows cover an unknown property, an unsupported operator, and
    // missing quotes, brackets or operands.
    const Case cases[] = {
        {"*", 0, 9},
        {"upnp:class derivedfrom \"object.item.audioItem\"", 0, 3},
        {"upnp:class derivedfrom \"object.item\"", 0, 5},
        {"upnp:class derivedfrom \"object.item.audio\"", 0, 0},  // not at a dot
        {"upnp:class = \"object.item.imageItem.photo\"", 0, 1},
        {"upnp:class derivedfrom \"object.container\"", 0, 4},
        {"dc:title contains \"song\"", 0, 2},
        {"dc:title contains \"SONG\" and upnp:class derivedfrom \"object.item.audioItem\"", 0, 2},
        {"(upnp:class derivedfrom \"object.item.videoItem\" or dc:title = \"tom & jerry\") and "
         "@refID exists false",
         0, 2},
        {"@refID exists true", 0, 0},
        {"dc:title doesNotContain \"o\"", 0, 6},  // music, pictures, live, deep, zz, c
        {"dc:title contains \"a \\\"q\\\"\"", 0, 0},
        {"dc:title != \"zz\"", 0, 8},
        {"upnp:artist = \"x\"", kErrorBadSearchCriteria, 0},
        {"dc:title < \"x\"", kErrorBadSearchCriteria, 0},
        {"dc:title contains song", kErrorBadSearchCriteria, 0},
        {"dc:title contains \"unterminated", kErrorBadSearchCriteria, 0},
        {"(dc:title contains \"a\"", kErrorBadSearchCriteria, 0},
        {"dc:title contains \"a\" and", kErrorBadSearchCriteria, 0},
        {"dc:title contains \"a\" xor dc:title contains \"b\"", kErrorBadSearchCriteria, 0},
        {"@refID exists maybe", kErrorBadSearchCriteria, 0},
        {"", kErrorBadSearchCriteria, 0},
    };
    for (const Case& c : cases) {
        const CAnswer answer = Call(tree, ServiceId::kContentDirectory, kCds, "Search",
                                    {{"ContainerID", "0"},
                                     {"SearchCriteria", c.criteria},
                                     {"Filter", "*"},
                                     {"StartingIndex", "0"},
                                     {"RequestedCount", "0"},
                                     {"SortCriteria", ""}});
        EXPECT_EQ(answer.error, c.error) << c.criteria;
        // Matches are compared only for criteria that parse; an answer with an error has no
        // TotalMatches, and at() would throw.
        if (c.error == 0) {
            EXPECT_EQ(answer.out.at("TotalMatches"), std::to_string(c.matches)) << c.criteria;
        }
    }
    // Nesting is bounded, and so is the length.
    CSearch search;
    std::string nested;
    // The brackets are balanced and the term inside is valid, so the depth of 40 is what has to
    // make Parse refuse.
    for (int i = 0; i < 40; ++i) nested += "(";
    nested += "dc:title = \"a\"";
    for (int i = 0; i < 40; ++i) nested += ")";
    EXPECT_FALSE(search.Parse(nested));
    std::string chain = "dc:title = \"a\"";
    while (chain.size() < kMaxSearchCriteriaBytes) chain += " or dc:title = \"a\"";
    // The chain is a valid expression with no nesting, grown until it reaches the limit in bytes.
    EXPECT_FALSE(search.Parse(chain));
    // Search below a sub-folder, and of a container that is not there.
    const CAnswer below = Call(tree, ServiceId::kContentDirectory, kCds, "Search",
                               {{"ContainerID", "11/live"},
                                {"SearchCriteria", "*"},
                                {"Filter", "*"},
                                {"StartingIndex", "0"},
                                {"RequestedCount", "0"},
                                {"SortCriteria", ""}});
    // Search goes down through all levels, unlike BrowseDirectChildren: c lies in deep, one level
    // further down. live itself is not counted.
    EXPECT_EQ(below.out.at("TotalMatches"), "3");  // deep, zz, c
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCds, "Search",
                   {{"ContainerID", "11/.."},
                    {"SearchCriteria", "*"},
                    {"Filter", "*"},
                    {"StartingIndex", "0"},
                    {"RequestedCount", "0"},
                    {"SortCriteria", ""}})
                  .error,
              kErrorNoSuchObject);
}

TEST(UpnpServices, CapabilitiesConnectionsAndRegistrar) {
    const CContentTree tree = SampleTree();
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCds, "GetSystemUpdateID", {}).out.at("Id"),
              "9");
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCds, "GetSortCapabilities", {})
                  .out.at("SortCaps"),
              "dc:title");
    EXPECT_EQ(Call(tree, ServiceId::kContentDirectory, kCds, "GetSearchCapabilities", {})
                  .out.at("SearchCaps"),
              kSearchCapabilities);
    const CAnswer info = Call(tree, ServiceId::kConnectionManager, kCm, "GetProtocolInfo", {});
    const std::string source = info.out.at("Source");
    for (const char* type : {"audio/mpeg", "video/mp4", "image/jpeg", "image/png", "audio/flac"})
        EXPECT_NE(source.find(std::string("http-get:*:") + type + ":"), std::string::npos) << type;
    // Looks for a second "video/mp4:" after the first. Several file extensions can share a type,
    // and Source must not repeat it for each.
    EXPECT_EQ(source.find("video/mp4:", source.find("video/mp4:") + 1), std::string::npos)
        << "each type once";
    for (const char* profile : {"JPEG_TN", "PNG_TN"})
        EXPECT_NE(source.find(std::string("DLNA.ORG_PN=") + profile + ";"), std::string::npos)
            << "album art: " << profile;
    // Sink is present but empty, since this device only sends content; at() makes a missing output
    // fail too.
    EXPECT_EQ(info.out.at("Sink"), "");
    EXPECT_EQ(Call(tree, ServiceId::kConnectionManager, kCm, "GetCurrentConnectionIDs", {})
                  .out.at("ConnectionIDs"),
              "0");
    // 0 is the one connection id the previous action reported, so it is the only one that has
    // details; 1 is an error of its own kind.
    const CAnswer zero = Call(tree, ServiceId::kConnectionManager, kCm, "GetCurrentConnectionInfo",
                              {{"ConnectionID", "0"}});
    EXPECT_EQ(zero.out.at("Direction"), "Output");
    EXPECT_EQ(zero.out.at("Status"), "OK");
    EXPECT_EQ(Call(tree, ServiceId::kConnectionManager, kCm, "GetCurrentConnectionInfo",
                   {{"ConnectionID", "1"}})
                  .error,
              kErrorInvalidConnection);
    // Any device is accepted, even one that sends an empty id. The answer is the text "1", not a
    // DIDL-Lite document.
    EXPECT_EQ(
        Call(tree, ServiceId::kRegistrar, kMr, "IsAuthorized", {{"DeviceID", ""}}).out.at("Result"),
        "1");
    EXPECT_EQ(
        Call(tree, ServiceId::kRegistrar, kMr, "IsValidated", {{"DeviceID", "x"}}).out.at("Result"),
        "1");
    EXPECT_EQ(Call(tree, ServiceId::kRegistrar, kMr, "RegisterDevice", {{"RegistrationReqMsg", ""}})
                  .error,
              0);
}

TEST(UpnpDlna, HeadersPerKind) {
    struct Case {
        const char* path;
        int kind;
        const char* features;
    };
    // The extension is read without regard to case and from the file name alone, so the directory
    // "mp3.d" does not make a.ogg an MP3. Where no profile is named, the ORG_PN field is left out
    // rather than written empty. Pictures carry different flags from audio and video.
    const Case cases[] = {
        {"a.mp3", kKindAudio,
         "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
        {"a.MP3", kKindAudio,
         "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
        {"a.flac", kKindAudio, "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
        {"a.mp4", kKindVideo, "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
        {"a.jpg", kKindImage, "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00D00000000000000000000000000000"},
        {"mp3.d/a.ogg", kKindAudio,
         "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentFeatures(c.path, c.kind), c.features) << c.path;
        // The fourth field of protocolInfo is the same string as the content features, so what a
        // listing promises and what the features header says cannot drift apart.
        EXPECT_EQ(ProtocolInfo(c.path, c.kind),
                  std::string("http-get:*:") + MimeType(c.path) + ":" + c.features);
    }
    // Thumbnail profiles: only where the picture certainly fits one.
    struct Thumbnail {
        const char* mime;
        int width, height;
        bool baseline;
        const char* profile;
    };
    // The limit is 160 by 160 with the edge included: 160 passes, 161 does not, and either side
    // alone can fail it. A JPEG must also be baseline, while for a PNG that flag has no effect. A
    // size of 0 means it is not known, so no profile is claimed.
    const Thumbnail thumbnails[] = {
        {"image/jpeg", 160, 160, true, "JPEG_TN"},
        {"image/jpeg", 161, 100, true, ""},
        {"image/jpeg", 100, 100, false, ""},
        {"image/png", 48, 160, false, "PNG_TN"},
        {"image/png", 100, 200, false, ""},
        {"image/png", 0, 0, false, ""},
        {"", 10, 10, true, ""},
    };
    for (const Thumbnail& t : thumbnails) {
        CPicture picture;
        picture.mime = t.mime;
        picture.width = t.width;
        picture.height = t.height;
        picture.baseline = t.baseline;
        EXPECT_EQ(ThumbnailProfile(picture), t.profile)
            << t.mime << " " << t.width << "x" << t.height;
    }
    EXPECT_EQ(PictureFeatures("JPEG_TN"),
              "DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00D00000000000000000000000000000");
    EXPECT_EQ(PictureFeatures(""),
              "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00D00000000000000000000000000000");
    struct Mode {
        const char* asked;  // nullptr: not asked
        int kind;
        const char* answer;
    };
    // A mode that is recognised is taken as asked, whatever the kind, and answered in its standard
    // spelling: "interactive" comes back as "Interactive". Anything else, whether missing, empty
    // or unknown, falls back to the default for the kind: Interactive for pictures, Streaming for
    // audio and video.
    const Mode modes[] = {
        {nullptr, kKindAudio, "Streaming"},         {nullptr, kKindVideo, "Streaming"},
        {nullptr, kKindImage, "Interactive"},       {"Streaming", kKindImage, "Streaming"},
        {"interactive", kKindVideo, "Interactive"}, {"Background", kKindAudio, "Background"},
        {"Bogus", kKindImage, "Interactive"},       {"", kKindVideo, "Streaming"},
    };
    for (const Mode& m : modes) {
        // The string is kept in a local so that its address stays valid during the call. The
        // pointer is passed only when a mode was asked for, which keeps "no header" and "empty
        // header" apart as two separate cases.
        const std::string asked = m.asked != nullptr ? m.asked : "";
        EXPECT_EQ(TransferMode(m.asked != nullptr ? &asked : nullptr, m.kind), m.answer)
            << (m.asked != nullptr ? m.asked : "(none)") << " " << m.kind;
    }
}
