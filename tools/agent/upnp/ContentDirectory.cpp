/*
 * Answers the actions of the three services from the tree and update id that the context carries;
 * no state is kept between calls. Control is the way in: it checks the service type, the action
 * and its input arguments, then picks a handler by the service's id. Browse and Search only gather
 * tree indexes and hand them to Page, which reads the paging and sort arguments, orders the
 * matches, cuts out the asked range and writes it through a CDidlWriter. A handler that fails
 * returns an error code and adds no outputs.
 */
#include "tools/agent/upnp/ContentDirectory.h"

#include <algorithm>
#include <vector>

#include "tools/agent/Common.h"
#include "tools/agent/upnp/Didl.h"
#include "tools/agent/upnp/Dlna.h"
#include "tools/agent/upnp/Search.h"

namespace agent {
namespace upnp {

namespace {

// The one property ParseSort accepts. Another one here needs a case in ParseSort and in Page's
// comparison too.
const char kSortCapabilities[] = "dc:title";
// Arguments a lenient server may take as empty when a control point leaves
// them out.
const char* const kOptionalArguments[] = {"Filter", "SortCriteria"};

// Digits only: a sign, a space or an empty text fails. The limit of ten characters keeps the
// 64-bit sum from overflowing before the range is checked, so "4294967295" passes, "4294967296"
// fails the range check and "00000000001" fails on its length. *value is written only on success.
bool ParseUi4(const std::string& text, std::uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFull) return false;
    *value = static_cast<std::uint32_t>(number);
    return true;
}

// An argument left out reads the same as an empty one. Where the two must differ, as for Filter in
// Page, the caller asks request.Argument itself.
std::string Value(const CSoapRequest& request, const char* name) {
    const std::string* value = request.Argument(name);
    return value != nullptr ? *value : std::string();
}

// SortCriteria: "" (the tree's own order: folders first, then by title) or
// "+dc:title" / "-dc:title"; a sign may be left out.
bool ParseSort(const std::string& criteria, int* direction) {
    *direction = 0;
    // Spaces are dropped at the ends only: " -dc:title " gives -1, but "- dc:title" fails because
    // the space after the sign stays. Direction 0 tells Page to keep the order it was given.
    std::string text = criteria;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.empty()) return true;
    int sign = 1;
    if (text[0] == '+' || text[0] == '-') {
        sign = text[0] == '-' ? -1 : 1;
        text.erase(0, 1);
    }
    if (text != "dc:title") return false;
    *direction = sign;
    return true;
}

// The matches come by value because they are sorted in place. All arguments are checked before
// anything is added to outputs.
int Page(const CContentTree& tree, std::vector<std::size_t> matches, const CSoapRequest& request,
         const CControlContext& context, Arguments* outputs) {
    std::uint32_t start = 0, count = 0;
    if (!ParseUi4(Value(request, "StartingIndex"), &start) ||
        !ParseUi4(Value(request, "RequestedCount"), &count))
        return kErrorInvalidArgs;
    int direction = 0;
    if (!ParseSort(Value(request, "SortCriteria"), &direction)) return kErrorBadSortCriteria;
    if (direction != 0) {
        // The tree's order is by title already; a sort on title alone
        // leaves folders among the items.
        std::stable_sort(matches.begin(), matches.end(), [&](std::size_t a, std::size_t b) {
            const CObject& x = tree.At(a);
            const CObject& y = tree.At(b);
            std::string p = x.title, q = y.title;
            // Only ASCII letters are folded, on copies; other bytes compare as they are, so the
            // order does not depend on a locale.
            for (char& c : p)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            for (char& c : q)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // Descending swaps the operands instead of negating the result: equal titles must
            // compare false both ways, as the sort requires, and so keep the tree's order in
            // either direction.
            return direction > 0 ? p < q : q < p;
        });
    }
    // A Filter left out wants everything, while an empty one wants only the required properties.
    const CFilter filter(request.Argument("Filter") != nullptr ? Value(request, "Filter") : "*");
    const std::size_t total = matches.size();
    // A start past the end is no error but gives an empty page with the true total.
    const std::size_t first = std::min<std::size_t>(start, total);
    // A count of 0 asks for all that is left. Comparing count with the remainder avoids a sum that
    // could overflow: with 25 matches, start 20 and count 10, the remainder 5 is below 10 and end
    // becomes 25.
    const std::size_t end = count == 0 || total - first < count ? total : first + count;
    std::string didl;
    // An estimate to save regrowth, not a limit: a longer page still fits.
    didl.reserve(512 + (end - first) * 640);
    // The writer opens the document in didl at once and keeps a pointer to it, so Close must run
    // before didl is moved into the outputs.
    CDidlWriter writer(filter, context.base_url, &didl);
    for (std::size_t i = first; i < end; ++i) writer.Object(tree.At(matches[i]));
    writer.Close();
    outputs->emplace_back("Result", std::move(didl));
    outputs->emplace_back("NumberReturned", std::to_string(end - first));
    // Counts the matches before paging, so a control point can tell from NumberReturned whether
    // more pages follow.
    outputs->emplace_back("TotalMatches", std::to_string(total));
    outputs->emplace_back("UpdateID", std::to_string(context.system_update_id));
    return 0;
}

int Browse(const CSoapRequest& request, const CControlContext& context, Arguments* outputs) {
    const CContentTree& tree = *context.tree;
    const std::string flag = Value(request, "BrowseFlag");
    if (flag != "BrowseMetadata" && flag != "BrowseDirectChildren") return kErrorInvalidArgs;
    const CObject* object = tree.Find(Value(request, "ObjectID"));
    if (object == nullptr) return kErrorNoSuchObject;
    std::vector<std::size_t> matches;
    if (flag == "BrowseMetadata") {
        std::uint32_t start = 0;
        if (!ParseUi4(Value(request, "StartingIndex"), &start)) return kErrorInvalidArgs;
        // The object itself is the only match, so no later start makes sense; without this check
        // Page would answer with an empty result.
        if (start != 0) return kErrorInvalidArgs;
        matches.push_back(tree.IndexOf(*object));
    } else {
        if (!object->container) return kErrorCannotProcess;  // an item has no children
        // A copy, so that Page can sort it without touching the tree's own order.
        matches = object->children;
    }
    return Page(tree, std::move(matches), request, context, outputs);
}

int Search(const CSoapRequest& request, const CControlContext& context, Arguments* outputs) {
    const CContentTree& tree = *context.tree;
    const CObject* scope = tree.Find(Value(request, "ContainerID"));
    if (scope == nullptr) return kErrorNoSuchObject;
    if (!scope->container) return kErrorCannotProcess;
    CSearch search;
    if (!search.Parse(Value(request, "SearchCriteria"))) return kErrorBadSearchCriteria;
    // Below the container, depth first in the tree's order; the container
    // itself is not part of its own search.
    std::vector<std::size_t> matches, pending(scope->children.rbegin(), scope->children.rend());
    // pending is a stack whose next object is at the back, which is why children go in reversed:
    // for A and B, B is pushed first and A popped first, and A's children then land above B.
    while (!pending.empty()) {
        const std::size_t index = pending.back();
        pending.pop_back();
        const CObject& object = tree.At(index);
        // A container that does not match is still opened, as its contents may match.
        if (search.Matches(object)) matches.push_back(index);
        pending.insert(pending.end(), object.children.rbegin(), object.children.rend());
    }
    return Page(tree, std::move(matches), request, context, outputs);
}

int ConnectionInfo(const CSoapRequest& request, Arguments* outputs) {
    // Compared as text with the only id that GetCurrentConnectionIDs lists, so "00" is refused
    // too.
    if (Value(request, "ConnectionID") != "0") return kErrorInvalidConnection;
    *outputs = {{"RcsID", "-1"},
                {"AVTransportID", "-1"},
                {"ProtocolInfo", ""},
                {"PeerConnectionManager", ""},
                {"PeerConnectionID", "-1"},
                {"Direction", "Output"},
                {"Status", "OK"}};
    return 0;
}

}  // namespace

std::string SourceProtocolInfo() {
    // One entry per media type the server knows, from the one table of
    // extensions; a type served under several extensions is listed once.
    std::vector<std::string> entries;
    for (const std::string& extension : tools::MediaExtensions()) {
        // ProtocolInfo and MediaKind work from a file name, so each extension gets a made-up one.
        const std::string sample = "a." + extension;
        const std::string entry = ProtocolInfo(sample, MediaKind(sample));
        if (std::find(entries.begin(), entries.end(), entry) == entries.end())
            entries.push_back(entry);
    }
    // And the album art, in the thumbnail profiles.
    entries.push_back("http-get:*:image/jpeg:" + PictureFeatures("JPEG_TN"));
    entries.push_back("http-get:*:image/png:" + PictureFeatures("PNG_TN"));
    std::string list;
    for (const std::string& entry : entries) list += (list.empty() ? "" : ",") + entry;
    return list;
}

int Control(const CUpnpService& service, const CSoapRequest& request,
            const CControlContext& context, Arguments* outputs) {
    // The type named in the request must be that of the service whose control URL was called.
    if (request.service_type != service.type) return kErrorInvalidAction;
    const CAction* action = FindAction(service, request.action);
    if (action == nullptr) return kErrorInvalidAction;
    for (int i = 0; i < action->argument_count; ++i) {
        const CArgument& argument = action->arguments[i];
        // Only input arguments can be missing; output ones are the answer's.
        if (argument.out || request.Argument(argument.name) != nullptr) continue;
        bool optional = false;
        for (const char* name : kOptionalArguments)
            optional = optional || name == std::string(argument.name);
        if (!optional) return kErrorInvalidArgs;
    }
    // Reached only when the checks have passed; an earlier error leaves outputs as the caller gave
    // it.
    outputs->clear();
    const std::string name = request.action;
    // FindAction has already refused unknown names, so the last else of each service stands for
    // its remaining action. An action added to the service table needs its own branch here, or it
    // gets that answer.
    switch (service.id) {
        case ServiceId::kContentDirectory:
            if (name == "Browse") return Browse(request, context, outputs);
            if (name == "Search") return Search(request, context, outputs);
            if (name == "GetSearchCapabilities")
                *outputs = {{"SearchCaps", kSearchCapabilities}};
            else if (name == "GetSortCapabilities")
                *outputs = {{"SortCaps", kSortCapabilities}};
            else
                *outputs = {{"Id", std::to_string(context.system_update_id)}};
            return 0;
        case ServiceId::kConnectionManager:
            if (name == "GetProtocolInfo")
                *outputs = {{"Source", SourceProtocolInfo()}, {"Sink", ""}};
            else if (name == "GetCurrentConnectionIDs")
                *outputs = {{"ConnectionIDs", "0"}};
            else
                return ConnectionInfo(request, outputs);
            return 0;
        case ServiceId::kRegistrar:
            // Every renderer is let in: the shares are what the host offers
            // to the network.
            if (name == "RegisterDevice")
                *outputs = {{"RegistrationRespMsg", ""}};
            else
                *outputs = {{"Result", "1"}};
            return 0;
    }
    return kErrorActionFailed;
}

}  // namespace upnp
}  // namespace agent
