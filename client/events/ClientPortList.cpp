// The client-port list and its two edits.  No lock guards the file's
// read-modify-write: it is shared with other programs and with the agent,
// which use no lock either, so two programs that update it at the same
// moment can lose one of the two changes.
#include "client/events/ClientPortList.h"

#include <cstdio>
#include <cstring>

#include "client/ClientMediaServer.h"

const char kClientPortFile[] = "OVRUDidado.ini";
const char kClientPortSection[] = "RUDidado";
const char kClientPortKey[] = "ClientPort";

namespace {

// Builds a comma-separated value in a fixed buffer.  A piece that does not
// fit is left out whole: a cut entry would name another program or port.
class ListBuilder {
public:
    ListBuilder(char* out, int capacity) : m_out(out), m_capacity(capacity), m_length(0) {
        if (m_capacity > 0) m_out[0] = 0;
    }
    void Add(const char* text, std::size_t text_length, const char* suffix) {
        const std::size_t suffix_length = std::strlen(suffix);
        const std::size_t comma = m_length > 0 ? 1 : 0;
        const std::size_t need = comma + text_length + suffix_length;
        if (m_capacity <= 0 || m_length + need >= static_cast<std::size_t>(m_capacity)) return;
        char* at = m_out + m_length;
        if (comma) *at++ = ',';
        std::memcpy(at, text, text_length);
        std::memcpy(at + text_length, suffix, suffix_length);
        m_length += need;
        m_out[m_length] = 0;
    }
    int Length() const { return static_cast<int>(m_length); }

private:
    char* m_out;
    int m_capacity;
    std::size_t m_length;
};

// Calls piece(begin, length) for each non-empty comma-separated piece.
template <typename Piece>
void ForEachPiece(const char* list, Piece piece) {
    const char* at = list;
    while (*at) {
        const char* end = std::strchr(at, ',');
        const std::size_t length = end ? static_cast<std::size_t>(end - at) : std::strlen(at);
        if (length > 0) piece(at, length);
        at += length;
        if (*at == ',') ++at;
    }
}

// strstr within a piece that is not terminated where it ends.
bool PieceContains(const char* piece, std::size_t length, const char* needle) {
    const std::size_t needle_length = std::strlen(needle);
    if (needle_length > length) return false;
    for (std::size_t i = 0; i + needle_length <= length; ++i)
        if (std::memcmp(piece + i, needle, needle_length) == 0) return true;
    return false;
}

std::string ClientPortPath(const CClientMediaServer& client) {
    std::string path = client.DataDirectory();
    path += kClientPortFile;
    return path;
}

}  // namespace

void ClientPortEntryKey(const char* executable_path, char* key, int capacity) {
    if (capacity <= 0) return;
    key[0] = 0;
    if (!executable_path) return;
    const char* base = executable_path;
    for (const char* at = executable_path; *at; ++at)
        if (*at == '\\' || *at == '/') base = at + 1;
    if (capacity < 2) return;
    const char* dot = std::strrchr(base, '.');
    std::size_t length = dot ? static_cast<std::size_t>(dot - base) : std::strlen(base);
    const std::size_t room = static_cast<std::size_t>(capacity) - 2;
    if (length > room) length = room;
    std::memcpy(key, base, length);
    // A comma in the program's name would split its entry in two: the key
    // would then never match its own entry again, and every registration
    // would append one more.  It is written as '_'.
    for (std::size_t i = 0; i < length; ++i)
        if (key[i] == ',') key[i] = '_';
    key[length] = '=';
    key[length + 1] = 0;
}

void CutStoredList(char* list) {
    const std::size_t limit = kClientPortReadSize - 1;
    if (std::strlen(list) <= limit) return;
    std::size_t cut = limit;
    // A comma right after the 255th character: the first 255 end an entry.
    if (list[limit] != ',')
        while (cut > 0 && list[cut - 1] != ',') --cut;
    list[cut] = 0;
}

int ListWithClientPort(const char* list, const char* key, int port, char* out, int capacity) {
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    ListBuilder value(out, capacity);
    const std::size_t key_length = std::strlen(key);
    bool found = false;
    ForEachPiece(list, [&](const char* piece, std::size_t length) {
        if (PieceContains(piece, length, key)) {
            value.Add(key, key_length, port_text);
            found = true;
        } else {
            value.Add(piece, length, "");
        }
    });
    if (!found) value.Add(key, key_length, port_text);
    return value.Length();
}

int ListWithoutClientPort(const char* list, int port, char* out, int capacity) {
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    ListBuilder value(out, capacity);
    ForEachPiece(list, [&](const char* piece, std::size_t length) {
        if (!PieceContains(piece, length, port_text)) value.Add(piece, length, "");
    });
    return value.Length();
}

// E_INVALIDARG while no port is bound; the callers ignore the result.
// Without a data directory there is no list file: a bare file name would be
// the current directory's (the Windows directory's, for the profile calls),
// where no agent looks.  E_FAIL then, with nothing written.
long CClientMediaServer::AddClientPort() {
    const int port = EventPort();
    if (port == 0) return static_cast<long>(0x80070057UL);
    if (!m_data_dir[0]) return static_cast<long>(0x80004005UL);
    try {
        const std::string path = ClientPortPath(*this);
        char list[kClientPortReadSize + 1];
        os::ReadProfileString(kClientPortSection, kClientPortKey, "", list, sizeof list,
                              path.c_str());
        CutStoredList(list);
        char executable[kClientPortKeySize];
        if (os::ExecutablePath(executable, sizeof executable) <= 0) executable[0] = 0;
        char key[kClientPortKeySize];
        ClientPortEntryKey(executable, key, sizeof key);
        char value[kClientPortBuildSize];
        ListWithClientPort(list, key, port, value, sizeof value);
        // Written whether or not it changed; a failed write is not reported.
        os::WriteProfileString(kClientPortSection, kClientPortKey, value, path.c_str());
    } catch (...) {
        // Out of memory for the path: the list stays as it was.
    }
    return 0;
}

// Called first thing by the destructor, so it must not throw.
long CClientMediaServer::RemoveClientPort() {
    const int port = EventPort();
    if (port == 0) return 0;       // this client has no entry
    if (!m_data_dir[0]) return 0;  // nor a list (see AddClientPort)
    try {
        const std::string path = ClientPortPath(*this);
        char list[kClientPortReadSize + 1];
        os::ReadProfileString(kClientPortSection, kClientPortKey, "", list, sizeof list,
                              path.c_str());
        CutStoredList(list);
        if (list[0] == 0) return 0;
        char value[kClientPortBuildSize];
        ListWithoutClientPort(list, port, value, sizeof value);
        os::WriteProfileString(kClientPortSection, kClientPortKey, value, path.c_str());
    } catch (...) {
    }
    return 0;
}
