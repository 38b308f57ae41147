// The shared-folder lists and the folder operations that go with them.
//
// The list queries publish their results in process-wide storage: every
// query, narrow or UTF-16, plain or extended, of any client object, points
// s_result_list at its own texts, so a result stays valid until the next
// successful list query.  The storage is not locked:
// it is written while the querying client holds its request mutex, and the
// host serialises its queries against its own reading of earlier results.
#include <new>

#include "client/ClientMediaServer.h"
#include "client/ListStorage.h"
#include "client/OperationFrame.h"
#include "common/Text.h"

namespace {

// One array of text pointers serves both text kinds: a narrow query stores
// narrow texts, a UTF-16 query UTF-16 texts, and the host reads them through
// the pointer type of the query it made.
const void* s_result_list[kListCapacity];
const void* s_result_list2[kListCapacity];

// The texts, in two sets used in turn.  A query builds its texts in the set
// that the published result does not point into, and only once every text is
// built (any of them may fail for want of memory) points the arrays above at
// them.  So a query that fails part-way leaves the earlier result whole, of
// whichever kind it was, and no pointer of it is left to a freed text.
// Never destroyed: a host may exit while another of its threads still reads
// a result.
struct FolderTexts {
    std::string names[2][kListCapacity];
    std::string names2[2][kListCapacity];
    wstring_t wnames[2][kListCapacity];
    wstring_t wnames2[2][kListCapacity];
};
os::ProcessWide<FolderTexts> s_folder_texts;
std::string (&s_folder_names)[2][kListCapacity] = s_folder_texts->names;
std::string (&s_folder_names2)[2][kListCapacity] = s_folder_texts->names2;
wstring_t (&s_folder_wnames)[2][kListCapacity] = s_folder_texts->wnames;
wstring_t (&s_folder_wnames2)[2][kListCapacity] = s_folder_texts->wnames2;
int s_building_set = 0;

template <typename Char>
const Char** Published(const void** list) {
    return reinterpret_cast<const Char**>(list);
}

enum ListKind { kNarrow, kWide };

// Fills entries 0..count-1 from the lines of m_body; returns the count.
int StorePlain(const ReplyBody& body, ListKind kind) {
    LineSpan lines[kListCapacity];
    const int count = SplitLines(body.data(), body.size(), lines, kListCapacity);
    const int set = s_building_set;
    for (int i = 0; i < count; ++i) {
        const char* line = body.data() + lines[i].begin;
        if (kind == kNarrow)
            s_folder_names[set][i].assign(line, lines[i].length);
        else
            WideListLine(line, lines[i].length, &s_folder_wnames[set][i]);
    }
    // Publishing allocates nothing.
    for (int i = 0; i < count; ++i)
        s_result_list[i] = kind == kNarrow
                               ? static_cast<const void*>(s_folder_names[set][i].c_str())
                               : static_cast<const void*>(s_folder_wnames[set][i].c_str());
    s_building_set = 1 - set;
    return count;
}

int StoreExtended(const ReplyBody& body, ListKind kind) {
    LineSpan lines[kListCapacity];
    const int count = SplitLines(body.data(), body.size(), lines, kListCapacity);
    const int set = s_building_set;
    for (int i = 0; i < count; ++i) {
        // The fields are spans of the body, stored straight into the texts
        // of the set: once their room has grown, a query allocates nothing.
        const char* line = body.data() + lines[i].begin;
        LineSpan first, second;
        ExtendedFields(line, lines[i].length, kind == kWide, &first, &second);
        if (kind == kNarrow) {
            s_folder_names[set][i].assign(line + first.begin, first.length);
            s_folder_names2[set][i].assign(line + second.begin, second.length);
        } else {
            ToUtf16Into(line + first.begin, static_cast<int>(first.length),
                        &s_folder_wnames[set][i]);
            ToUtf16Into(line + second.begin, static_cast<int>(second.length),
                        &s_folder_wnames2[set][i]);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (kind == kNarrow) {
            s_result_list[i] = s_folder_names[set][i].c_str();
            s_result_list2[i] = s_folder_names2[set][i].c_str();
        } else {
            s_result_list[i] = s_folder_wnames[set][i].c_str();
            s_result_list2[i] = s_folder_wnames2[set][i].c_str();
        }
    }
    s_building_set = 1 - set;
    return count;
}

// The count comes from the body's lines; the reply's "COUNT" plays no part.
template <typename Char>
int QueryPlain(CClientMediaServer& client, ListKind kind, int* count, const Char*** list) {
    if (!count || !list) return MS_RC_TYPE_CONFLIC;
    return RunExchange(
               client,
               [&](Exchanged& e) {
                   if (e.result != MS_RC_OK) return;
                   *count = StorePlain(client.Reply().m_body, kind);
                   *list = Published<Char>(s_result_list);
                   client.ClearReplyBody();
               },
               kReqQuerySharedFolders)
        .result;
}

template <typename Char>
int QueryExtended(CClientMediaServer& client, ListKind kind, int* count, const Char*** first,
                  const Char*** second) {
    if (!count || !first || !second) return MS_RC_TYPE_CONFLIC;
    return RunExchange(
               client,
               [&](Exchanged& e) {
                   if (e.result != MS_RC_OK) return;
                   *count = StoreExtended(client.Reply().m_body, kind);
                   *first = Published<Char>(s_result_list);
                   *second = Published<Char>(s_result_list2);
                   client.ClearReplyBody();
               },
               kReqQuerySharedFoldersEx)
        .result;
}

}  // namespace

int CClientMediaServer::QuerySharedFolders(int* count, const OV_WCHAR*** list) {
    return Guard([&] { return QueryPlain(*this, kWide, count, list); });
}

int CClientMediaServer::QuerySharedFolders(int* count, const char*** list) {
    return Guard([&] { return QueryPlain(*this, kNarrow, count, list); });
}

int CClientMediaServer::QuerySharedFoldersEx(int* count, const char*** first,
                                             const char*** second) {
    return Guard([&] { return QueryExtended(*this, kNarrow, count, first, second); });
}

int CClientMediaServer::QuerySharedFoldersEx(int* count, const OV_WCHAR*** first,
                                             const OV_WCHAR*** second) {
    return Guard([&] { return QueryExtended(*this, kWide, count, first, second); });
}

// The list of folders that stay unshared is the agent's format, passed
// through unread.  A null list is sent as an empty value, as in the UTF-16
// variant.
int CClientMediaServer::ShareFolderEx(const char* folder, const char* non_share_folder_list) {
    return Guard([&] {
        if (!folder) return MS_RC_TYPE_CONFLIC;
        const char* list = non_share_folder_list ? non_share_folder_list : "";
        return RunRequest(*this, kReqShareFolderEx, folder, list).result;
    });
}

int CClientMediaServer::ShareFolderEx(const OV_WCHAR* folder,
                                      const OV_WCHAR* non_share_folder_list) {
    return Guard([&] {
        if (!folder) return MS_RC_TYPE_CONFLIC;
        const std::string utf8_folder = ToUtf8(folder);
        const std::string utf8_list = ToUtf8(non_share_folder_list);
        return RunRequest(*this, kReqShareFolderEx, utf8_folder.c_str(), utf8_list.c_str()).result;
    });
}

int CClientMediaServer::HideSharingFiles(const OV_WCHAR* file_path) {
    return Guard([&] { return SendBounded(*this, kReqHideSharingFiles, file_path); });
}

int CClientMediaServer::HideSharingFiles(const char* file_path) {
    return Guard([&] { return SendText(*this, kReqHideSharingFiles, file_path); });
}
