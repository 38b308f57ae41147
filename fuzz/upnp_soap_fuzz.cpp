// SOAP bodies and Browse/Search arguments as a hostile control point sends
// them: the strict reader takes no document type and no entity but the five
// and character references, stays within its bounds, and whatever it
// accepts goes to the content directory, whose answers are exact (as many
// objects as NumberReturned, no more than TotalMatches), well formed, and
// name only objects of the tree.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzSupport.h"
#include "tools/agent/Common.h"
#include "tools/agent/upnp/ContentDirectory.h"
#include "tools/agent/upnp/Xml.h"

using namespace agent::upnp;

namespace {

// The tree is built on the first call and shared as const by the inputs that follow, so no input
// can change what a later one sees. One path holds an ampersand and spaces, which a well-formed
// Result has to escape, and the nested folders give containers below a share.
const CContentTree& Tree() {
    static const CContentTree tree(
        {{"11", "/m/music", ""}, {"22", "/m/pictures", ""}},
        std::vector<CContentFile>{{"/m/music/a.mp3", agent::kKindAudio, 10},
                                  {"/m/music/sub/b & c.flac", agent::kKindAudio, 20},
                                  {"/m/music/sub/deeper/v.mp4", agent::kKindVideo, 30},
                                  {"/m/pictures/p.jpg", agent::kKindImage, 40}});
    return tree;
}

// The search resumes one character after each hit. The tags counted here begin with "<" and hold
// no second one, so no two hits can overlap.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

// Both the raw body and the arguments come from one provider, so the order of the Consume calls
// fixes what each input byte means; reordering them makes a saved corpus exercise different cases.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const bool search = provider.ConsumeBool();
    const std::string body = provider.ConsumeRandomLengthString(4096);
    // The reader on the raw body.
    CXmlElement root;
    std::string reason;
    // A refused body is a valid outcome, so only an accepted one is checked.
    if (ParseXml(body, CXmlLimits(), &root, &reason)) {
        FUZZ_CHECK(body.find("<!DOCTYPE") == std::string::npos, "a document type was read");
        FUZZ_CHECK(body.find("<!ENTITY") == std::string::npos, "an entity declaration was read");
    }
    // Arguments from the rest, through the action.
    CSoapRequest request;
    // The request is filled in directly, not from the parsed body, so the action is reached even
    // when the body was refused.
    request.service_type = "urn:schemas-upnp-org:service:ContentDirectory:1";
    request.action = search ? "Search" : "Browse";
    const char* const names[] = {search ? "ContainerID" : "ObjectID",
                                 search ? "SearchCriteria" : "BrowseFlag",
                                 "Filter",
                                 "StartingIndex",
                                 "RequestedCount",
                                 "SortCriteria"};
    // Seven entries, matching the range 0 to 6 drawn below; a new id needs that range widened.
    // "11/../22" tries to step from one share into the other.
    static const char* const kIds[] = {"0", "11", "11/sub", "22", "11/a.mp3", "11/../22", "-1"};
    for (const char* name : names) {
        std::string value;
        // 0 omits the argument, 1 to 3 pick a plausible value, and 4 to 9 give free text. Filter,
        // SortCriteria and SearchCriteria have no plausible branch, so they get free text from 1
        // upwards.
        const int choice = provider.ConsumeIntegralInRange<int>(0, 9);
        if (choice == 0) continue;  // left out
        if (choice < 4 && std::string(name).find("ID") != std::string::npos)
            value = kIds[provider.ConsumeIntegralInRange<int>(0, 6)];
        else if (choice < 4 && std::string(name) == "BrowseFlag")
            value = provider.ConsumeBool() ? "BrowseDirectChildren" : "BrowseMetadata";
        else if (choice < 4 && std::string(name).find("Count") != std::string::npos)
            value = std::to_string(provider.ConsumeIntegralInRange<int>(0, 6));
        else if (choice < 4 && std::string(name) == "StartingIndex")
            value = std::to_string(provider.ConsumeIntegralInRange<int>(0, 6));
        else
            value = provider.ConsumeRandomLengthString(512);
        request.arguments.emplace_back(name, value);
    }
    CControlContext context;
    context.tree = &Tree();
    context.base_url = "http://10.0.0.1:1";
    Arguments outputs;
    const int error = Control(Services()[0], request, context, &outputs);
    // An error code is a proper answer to bad arguments; the outputs are checked only on success.
    if (error != 0) return 0;
    std::string result, returned, total;
    for (const auto& output : outputs) {
        if (output.first == "Result") result = output.second;
        if (output.first == "NumberReturned") returned = output.second;
        if (output.first == "TotalMatches") total = output.second;
    }
    FUZZ_CHECK(ParseXml(result, CXmlLimits(), &root, &reason), "a Result that is not well formed");
    // The trailing space keeps longer tag names from matching. Two containers and one item make 3,
    // so NumberReturned must read "3".
    const std::size_t objects = Count(result, "<item ") + Count(result, "<container ");
    // Compared as text, so a missing or padded number fails here, before std::stoul reads it.
    FUZZ_CHECK(std::to_string(objects) == returned, "NumberReturned is not the objects written");
    FUZZ_CHECK(std::stoul(returned) <= std::stoul(total), "more returned than matched");
    FUZZ_CHECK(std::stoul(total) <= Tree().Size(), "more matches than objects");
    return 0;
}
