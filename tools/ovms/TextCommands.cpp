// Rows of the command table for the shared folders, URLs and the friendly
// name, each in its narrow or its UTF-16 variant.
#include <memory>
#include <vector>

#include "common/Text.h"
#include "tools/ovms/Arguments.h"
#include "tools/ovms/Commands.h"

namespace ovms {

namespace {

// The exclusions of one folder of the extended list: "a|b|c", "" for none.
json SplitExclusions(const std::string& list) {
    // "a|b" finds the bar at 1, adds "a" and goes on from 2; no further bar is found, so "b" is
    // added and the loop ends. Empty pieces are kept: "a|" gives "a" and "".
    json items = json::array();
    std::size_t start = 0;
    // The list does not change in the loop, so this test only keeps "" from giving one empty item;
    // the break is what ends the loop.
    while (!list.empty()) {
        const std::size_t bar = list.find('|', start);
        // With no bar left, npos as the length takes the rest of the text.
        items.push_back(list.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return items;
}

// Expects an array of strings, as SplitExclusions makes it: get throws for an item of another
// type.
std::string ValueTextOf(const json& items) {
    std::string text;
    for (const json& item : items) text += (text.empty() ? "" : ", ") + item.get<std::string>();
    return text;
}

// The two overloads let QueryFolders treat both variants alike. A null narrow text becomes "",
// since std::string must not be built from null.
std::string Utf8(const char* text) { return text != nullptr ? text : ""; }
std::string Utf8(const OV_WCHAR* text) { return ToUtf8(text); }

// One list query in the variant of Text, its entries into `folders`.
template <typename Text>
int QueryFolders(IOV_MS_MediaServer* server, bool extended, json* folders) {
    int count = 0;
    const Text** first = nullptr;
    const Text** second = nullptr;
    // The type of first and second picks the narrow or the UTF-16 overload. Without extended,
    // second stays null and is not read below.
    const int result = extended ? server->QuerySharedFoldersEx(&count, &first, &second)
                                : server->QuerySharedFolders(&count, &first);
    // The result is part of the condition, so count and the arrays are not read after a failed
    // query. Entry i of second belongs to entry i of first.
    for (int i = 0; result == MS_RC_OK && i < count; ++i) {
        if (extended)
            folders->push_back(
                json{{"folder", Utf8(first[i])}, {"excluded", SplitExclusions(Utf8(second[i]))}});
        else
            folders->push_back(Utf8(first[i]));
    }
    return result;
}

}  // namespace

// Without flags the folder goes to ShareFolder. With --exclude it goes to ShareFolderEx with a
// list such as "a|b", and with --no-exclude to ShareFolderEx with "".
Runner DefineShare(CLI::App* command) {
    struct CArguments {
        std::string folder;
        std::vector<std::string> excludes;
        bool no_exclude = false;
    };
    // Shared, because the parser writes into it after this function has returned and the runner
    // reads it later still. A local would be gone by then.
    auto arguments = std::make_shared<CArguments>();
    command
        ->add_option("folder", arguments->folder,
                     "the folder to share: a path, made absolute from the current directory")
        ->required();
    command->add_option("--exclude", arguments->excludes,
                        "a folder below it that stays unshared (repeatable; replaces the "
                        "exclusions of a folder shared already)");
    // Added after --exclude, because excludes looks that option up by name. Giving both flags is
    // then a parse error, so the runner does not have to choose.
    command
        ->add_flag("--no-exclude", arguments->no_exclude,
                   "share the whole folder: clears the exclusions of a folder shared already")
        ->excludes("--exclude");
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        const bool wide = session.Options().wide;
        const std::string folder = AbsolutePath(arguments->folder);
        if (arguments->excludes.empty() && !arguments->no_exclude) {
            // Sharing again keeps what the folder leaves out: said, so that
            // nobody takes the folder for shared whole.
            json before = json::array();
            // Has to come before ShareFolder to show the state before the call. It is the narrow
            // query even with --wide, as the entries are compared with the UTF-8 path; if it
            // fails, only the note is lost.
            const bool listed = QueryFolders<char>(server, true, &before) == MS_RC_OK;
            out->result = wide ? server->ShareFolder(ToUtf16(folder.c_str()).c_str())
                               : server->ShareFolder(folder.c_str());
            // The note needs a successful share and an entry whose path is equal to folder
            // character by character. A folder shared for the first time has no entry and gets no
            // note.
            for (const json& entry : before)
                if (listed && out->result == MS_RC_OK && entry["folder"] == folder &&
                    !entry["excluded"].empty())
                    session.Output().Note(folder + " was shared already and still leaves out " +
                                          ValueTextOf(entry["excluded"]) +
                                          ": --exclude replaces that, --no-exclude clears it");
            return;
        }
        std::string list;  // empty with --no-exclude: nothing is left out
        // Joins with the same "|" that SplitExclusions splits at.
        for (const std::string& item : arguments->excludes)
            list += (list.empty() ? "" : "|") + ExclusionPath(item);
        out->result = wide ? server->ShareFolderEx(ToUtf16(folder.c_str()).c_str(),
                                                   ToUtf16(list.c_str()).c_str())
                           : server->ShareFolderEx(folder.c_str(), list.c_str());
    });
}

Runner DefineFolders(CLI::App* command) {
    auto extended = std::make_shared<bool>(false);
    command->add_flag("--ex", *extended, "with each folder's exclusions");
    return OnServer([extended](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        json folders = json::array();
        // Both variants store UTF-8 in folders, so the output has the same form with and without
        // --wide.
        out->result = session.Options().wide ? QueryFolders<OV_WCHAR>(server, *extended, &folders)
                                             : QueryFolders<char>(server, *extended, &folders);
        // Set on success only, so a failed outcome carries no empty list that could be taken for
        // "nothing shared".
        if (out->result == MS_RC_OK) out->outputs["folders"] = folders;
    });
}

Runner DefineUrl(CLI::App* command) {
    struct CArguments {
        std::string path;
        bool virtual_url = false;
    };
    // Shared for the same reason as in DefineShare: parsing and running happen after the return.
    auto arguments = std::make_shared<CArguments>();
    command
        ->add_option("path", arguments->path,
                     "a shared file: a path, made absolute from the current directory")
        ->required();
    command->add_flag("--virtual", arguments->virtual_url, "the file's virtual URL");
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        const bool virtual_url = arguments->virtual_url;
        if (session.Options().wide) {
            // Each variant has a buffer sized by its own constant, in units here and in bytes
            // below, so the two must not be swapped.
            OV_WCHAR url[OV_MS_WURL_UNITS] = {0};
            const wstring_t path = ToUtf16(AbsolutePath(arguments->path).c_str());
            out->result = virtual_url ? server->GetVirtualURLfromPath(path.c_str(), url)
                                      : server->GetURLfromPath(path.c_str(), url);
            if (out->result == MS_RC_OK) out->outputs["url"] = ToUtf8(url);
        } else {
            char url[OV_MS_URL_BUFFER_SIZE] = {0};
            // Kept in a named string because path points into it during the call; the pointer from
            // a temporary would dangle.
            const std::string absolute = AbsolutePath(arguments->path);
            const char* path = absolute.c_str();
            out->result = virtual_url ? server->GetVirtualURLfromPath(path, url)
                                      : server->GetURLfromPath(path, url);
            if (out->result == MS_RC_OK) out->outputs["url"] = url;
        }
    });
}

// The command has no arguments of its own, so the parser object stays unused and nothing has to be
// shared with the runner.
Runner DefineName(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        if (session.Options().wide) {
            OV_WCHAR name[OV_MS_WFRIENDLY_NAME_UNITS] = {0};
            out->result = server->GetFriendlyName(name);
            if (out->result == MS_RC_OK) out->outputs["friendly_name"] = ToUtf8(name);
        } else {
            char name[OV_MS_FRIENDLY_NAME_BUFFER_SIZE] = {0};
            out->result = server->GetFriendlyName(name);
            if (out->result == MS_RC_OK) out->outputs["friendly_name"] = name;
        }
    });
}

}  // namespace ovms
