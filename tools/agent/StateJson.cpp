// The state document: what the host set, as JSON, and back.  Reading takes
// nothing on trust: the file lies in a directory other people may write,
// so every member must have its type and its range, nesting and text sizes
// are bounded before the parser sees the text, and a refusal says which
// member is wrong.  Texts are kept byte for byte: one that is not UTF-8
// (a Linux file name may be any bytes) is written as {"hex": "..."}.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tools/agent/State.h"

namespace agent {

namespace {

using nlohmann::json;

// The five levels are the document, its "folders" array, one folder, that folder's "exclusions"
// array and a {"hex": ...} object in it. A text that nests exactly to the limit is still parsed.
const int kMaxNesting = 16;  // the document itself nests 5 deep

// A refusal on the way down, with the member it is about.
struct CRefusal {
    std::string reason;
};

// Leaves by exception, so the checks below need no error path of their own; StateFromJson catches
// the refusal. Refuse("folders[2].path", "is missing or empty") gives the reason "folders[2].path"
// is missing or empty. As it never returns, the code after a call can rely on the check.
[[noreturn]] void Refuse(const std::string& where, const char* what) {
    throw CRefusal{"\"" + where + "\" " + what};
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF;
// the same rule the JSON writer applies.
bool IsUtf8(const std::string& text) {
    // Bytes are compared as unsigned: a plain char may be signed, and then 0xC3 would be negative
    // and pass for ASCII.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int follow = 0;
        // Bounds for the first byte after the lead only; the leads E0, ED, F0 and F4 narrow them.
        // E0 80 80 would be an overlong form, ED A0 80 the surrogate U+D800 and F4 90 80 80 would
        // be U+110000, so all three fail at their second byte.
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before p[i] could be read past it.
        if (end - p <= follow) return false;
        for (int i = 1; i <= follow; ++i) {
            const unsigned char next = p[i];
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
        }
        p += follow + 1;
    }
    return true;
}

// Gives the form that TextOf turns back into the same bytes: a plain string where the JSON writer
// can take it, otherwise two hex digits a byte. The bytes 61 FF become {"hex": "61ff"}.
json TextValue(const std::string& text) {
    if (IsUtf8(text)) return text;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return json{{"hex", hex}};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of TextValue, which writes small hex digits; capitals are accepted as well. An
// object must have "hex" as its single member, so one with extra members is refused, not half
// read.
std::string TextOf(const json& value, const std::string& where) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.contains("hex") &&
               value["hex"].is_string()) {
        const std::string& hex = value["hex"].get_ref<const std::string&>();
        if (hex.size() % 2 != 0) Refuse(where, "has an odd number of hex digits");
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
            if (high < 0 || low < 0) Refuse(where, "has a character that is no hex digit");
            text += static_cast<char>(high * 16 + low);
        }
    } else {
        Refuse(where, "is not a text");
    }
    // Measured after decoding, so a text in hex form may take twice as many characters in the file
    // and still pass.
    if (text.size() > kMaxStateTextBytes) Refuse(where, "is longer than any request can set");
    return text;
}

// "volume:file", both decimal.
bool ParseIdentity(const std::string& text, std::uint64_t* volume, std::uint64_t* file) {
    const std::size_t colon = text.find(':');
    // The digits are checked first because strtoull by itself would also take blanks and signs. 41
    // characters are two numbers of 20 digits, the length of the largest 64-bit value, and the
    // colon.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 41 ||
        text.find_first_not_of("0123456789:") != std::string::npos ||
        text.find(':', colon + 1) != std::string::npos)
        return false;
    // strtoull sets errno to ERANGE on overflow but does not clear it on success, so it must be
    // zero beforehand. After an overflow the outputs have been written all the same; callers must
    // go by the return value.
    errno = 0;
    *volume = std::strtoull(text.substr(0, colon).c_str(), nullptr, 10);
    *file = std::strtoull(text.c_str() + colon + 1, nullptr, 10);
    return errno == 0;
}

long long NumberOf(const json& value, const std::string& where, long long low, long long high) {
    if (!value.is_number_integer()) Refuse(where, "is not a whole number");
    // The parser stores a whole number without a minus sign as unsigned and one with it as signed.
    // Comparing with high while still unsigned keeps 18446744073709551615 from turning into -1 and
    // passing where -1 is allowed. This needs a high of zero or more.
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high) || static_cast<long long>(number) < low)
            Refuse(where, "is out of range");
        return static_cast<long long>(number);
    }
    const std::int64_t number = value.get<std::int64_t>();
    if (number < low || number > high) Refuse(where, "is out of range");
    return number;
}

// The members of one object, each looked up once and checked.
class CMembers {
public:
    // Keeps a reference, so the JSON object must outlive this one; those that Read passes all live
    // inside its document. where is empty for the document itself.
    CMembers(const json& object, std::string where) : m_object(object), m_where(std::move(where)) {
        if (!m_object.is_object()) Refuse(m_where, "is not an object");
    }
    // Missing or null members keep their defaults, so older files load.
    const json* Find(const char* key) const {
        auto found = m_object.find(key);
        return found == m_object.end() || found->is_null() ? nullptr : &*found;
    }
    std::string Where(const char* key) const {
        return m_where.empty() ? std::string(key) : m_where + "." + key;
    }
    // The default bounds are those of int, and the callers that pass others stay within them, so
    // the cast loses nothing.
    void Int(const char* key, int* out, long long low = INT_MIN, long long high = INT_MAX) const {
        if (const json* value = Find(key))
            *out = static_cast<int>(NumberOf(*value, Where(key), low, high));
    }
    void Text(const char* key, std::string* out) const {
        if (const json* value = Find(key)) *out = TextOf(*value, Where(key));
    }
    void Bool(const char* key, bool* out) const {
        if (const json* value = Find(key)) {
            if (!value->is_boolean()) Refuse(Where(key), "is not true or false");
            *out = value->get<bool>();
        }
    }
    // Calls each(item, where) for every element of an array member.
    template <typename Each>
    void Array(const char* key, Each each) const {
        // Null is let through for the array as a whole but not for its elements: a null element
        // reaches each, which refuses it because it is neither a text nor an object.
        const json* value = Find(key);
        if (value == nullptr) return;
        if (!value->is_array()) Refuse(Where(key), "is not an array");
        for (std::size_t i = 0; i < value->size(); ++i)
            each((*value)[i], Where(key) + "[" + std::to_string(i) + "]");
    }
    void Texts(const char* key, std::vector<std::string>* out) const {
        Array(key, [out](const json& item, const std::string& where) {
            out->push_back(TextOf(item, where));
        });
    }

private:
    const json& m_object;
    std::string m_where;
};

// The deepest nesting of arrays and objects, counted on the text so that
// the parser never recurses into a file built to exhaust its stack; stops
// counting once past limit.
int Nesting(const std::string& text, int limit) {
    // Brackets inside strings do not count, and a backslash skips the next character so that \"
    // does not end the string: {"a": "\"[["} nests 1 deep. Stray closing brackets can push depth
    // below zero, but the parser refuses such a text at the first of them.
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Starts from the defaults and replaces what the document gives; a refusal drops the half-built
// state. Members under names not asked for here are ignored, so a new member needs its line both
// here and in StateToJson.
CAgentState Read(const json& document) {
    CAgentState state;
    const CMembers top(document, std::string());
    top.Int("server_state", &state.server_state, 0, 1);
    top.Array("folders", [&state](const json& item, const std::string& where) {
        if (state.folders.size() >= kMaxFolders) Refuse(where, "is one folder too many");
        const CMembers members(item, where);
        CSharedFolder folder;
        members.Text("path", &folder.path);
        if (folder.path.empty()) Refuse(members.Where("path"), "is missing or empty");
        members.Texts("exclusions", &folder.exclusions);
        // Older files have no root: the agent records it at its start.
        members.Text("root", &folder.root);
        // The identity is demanded only together with a root. A root_id alone has to be a text but
        // is not used.
        std::string identity;
        members.Text("root_id", &identity);
        if (!folder.root.empty() &&
            !ParseIdentity(identity, &folder.root_volume, &folder.root_file))
            Refuse(members.Where("root_id"), "is not two numbers joined by ':'");
        state.folders.push_back(std::move(folder));
    });
    top.Texts("hidden", &state.hidden);
    top.Int("audio_min", &state.audio_min, 0);
    top.Int("video_min", &state.video_min, 0);
    top.Int("image_min", &state.image_min, 0);
    top.Int("quality", &state.quality);
    top.Int("away_mode", &state.away_mode);
    top.Array("services", [&state](const json& item, const std::string& where) {
        const CMembers members(item, where);
        CService service;
        members.Int("type", &service.type, 0);
        members.Text("protocol", &service.protocol);
        members.Int("port", &service.port, 1, 65535);
        members.Text("url", &service.url);
        state.services.push_back(std::move(service));
    });
    top.Text("friendly_name", &state.friendly_name);
    top.Text("udn", &state.udn);
    top.Text("sim_path", &state.sim_path);
    top.Int("priority", &state.priority);
    top.Int("log_state", &state.log_state);
    top.Bool("scan_paused", &state.scan_paused);
    top.Int("authorization_changes", &state.authorization_changes, 0);
    top.Texts("upnp_interfaces", &state.upnp_interfaces);
    top.Array("client_ports", [&state](const json& item, const std::string& where) {
        const CMembers members(item, where);
        CClientPort port;
        // An address fills 32 unsigned bits, more than the int that Int stores can hold, hence
        // NumberOf directly with 0 to 4294967295.
        if (const json* ip = members.Find("ip"))
            port.ip = static_cast<std::uint32_t>(NumberOf(*ip, members.Where("ip"), 0, UINT32_MAX));
        members.Int("port", &port.port, 1, 65535);
        state.client_ports.push_back(port);
    });
    return state;
}

json Texts(const std::vector<std::string>& texts) {
    json array = json::array();
    for (const std::string& text : texts) array.push_back(TextValue(text));
    return array;
}

}  // namespace

std::string StateToJson(const CAgentState& state) {
    json folders = json::array();
    for (const CSharedFolder& folder : state.folders) {
        json item = {{"path", TextValue(folder.path)}, {"exclusions", Texts(folder.exclusions)}};
        // root and root_id are written together or not at all, the pairing that Read checks.
        if (!folder.root.empty()) {
            item["root"] = TextValue(folder.root);
            item["root_id"] =
                std::to_string(folder.root_volume) + ":" + std::to_string(folder.root_file);
        }
        folders.push_back(std::move(item));
    }
    json services = json::array();
    for (const CService& service : state.services)
        services.push_back({{"type", service.type},
                            {"protocol", TextValue(service.protocol)},
                            {"port", service.port},
                            {"url", TextValue(service.url)}});
    json ports = json::array();
    for (const CClientPort& port : state.client_ports)
        ports.push_back({{"ip", port.ip}, {"port", port.port}});
    // The names must match those in Read. Each text goes through TextValue because dump throws on
    // a string that is not UTF-8; a new text member must do the same.
    const json document = {
        {"server_state", state.server_state},
        {"folders", folders},
        {"hidden", Texts(state.hidden)},
        {"audio_min", state.audio_min},
        {"video_min", state.video_min},
        {"image_min", state.image_min},
        {"quality", state.quality},
        {"away_mode", state.away_mode},
        {"services", services},
        {"friendly_name", TextValue(state.friendly_name)},
        {"udn", TextValue(state.udn)},
        {"sim_path", TextValue(state.sim_path)},
        {"priority", state.priority},
        {"log_state", state.log_state},
        {"scan_paused", state.scan_paused},
        {"authorization_changes", state.authorization_changes},
        {"client_ports", ports},
        {"upnp_interfaces", Texts(state.upnp_interfaces)},
    };
    return document.dump(2) + "\n";  // every text is UTF-8 by now
}

// *state is assigned only once the whole document has been read, so a refusal leaves the caller's
// state as it was. error may be null and is written only on failure.
bool StateFromJson(const std::string& text, CAgentState* state, std::string* error) {
    std::string reason;
    if (text.size() > kMaxStateFileBytes) {
        reason = "it is larger than " + std::to_string(kMaxStateFileBytes) + " bytes";
    } else if (Nesting(text, kMaxNesting) > kMaxNesting) {
        reason = "it nests deeper than " + std::to_string(kMaxNesting) + " levels";
    } else {
        try {
            const json document = json::parse(text);
            if (!document.is_object()) {
                reason = "it is no JSON object";
            } else {
                *state = Read(document);
                return true;
            }
        } catch (const json::parse_error& e) {
            // parse_error derives from json::exception, so its handler has to come before that one
            // or it would never run.
            reason = std::string("it is no JSON: ") + e.what();
        } catch (const CRefusal& refusal) {
            reason = refusal.reason;
        } catch (const json::exception& e) {
            reason = e.what();
        } catch (const std::bad_alloc&) {
            reason = "there is not enough memory to read it";
        }
    }
    if (error != nullptr) *error = reason;
    return false;
}

}  // namespace agent
