/*
 * Writes and reads XML held as UTF-8 bytes. Going out, AppendXmlEscaped copies plain bytes in runs
 * and puts a reference or a replacement between them. Coming in, ParseXml first checks the size,
 * the encoding and the characters of the whole text, then gives it to CReader, a recursive descent
 * over one shared cursor. Each reading step moves that cursor past what it accepted; a failing
 * step records a reason and its false travels straight up, with no attempt to go back. The
 * caller's element is assigned only once the whole document has been accepted.
 */
#include "tools/agent/upnp/Xml.h"

#include <cstdint>
#include <cstring>

namespace agent {
namespace upnp {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at text[i] with its code
// point in *code, or 0 when the bytes there are no such sequence.
std::size_t DecodeUtf8(const char* text, std::size_t size, std::size_t i, std::uint32_t* code) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    std::size_t length;
    std::uint32_t value, minimum;
    // 0xC0 and 0xC1 are left out because they could only begin two-byte forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop reads on, so a sequence cut off by the end of the text counts as
    // malformed and nothing beyond size is read.
    if (i + length > size) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // The bit patterns alone admit too much: E0 80 80 gives 0, below the three-byte minimum 0x800;
    // F4 90 80 80 gives 0x110000; ED A0 80 gives the surrogate 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

std::size_t DecodeUtf8(const std::string& text, std::size_t i, std::uint32_t* code) {
    return DecodeUtf8(text.data(), text.size(), i, code);
}

// Surrogates and values above 0x10FFFF are not tested here: DecodeUtf8 never yields them, and
// Reference, which builds codes from digits, tests for them itself.
bool XmlChar(std::uint32_t code) {
    if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
    return code != 0xFFFE && code != 0xFFFF;
}

// The reverse of DecodeUtf8: 0x20AC becomes E2 82 AC. It checks nothing, so the caller must have
// ruled out surrogates and codes above 0x10FFFF.
void AppendUtf8(std::uint32_t code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Works on single bytes: a letter outside ASCII passes because each of its bytes is 0x80 or more,
// and ParseXml has already established that they form whole sequences.
bool NameByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '.' || c == '-' || u >= 0x80;
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keeps references to the text and the limits, so both must outlive it. The cursor, the element
// count and the reason are never reset, so one reader serves one document. The cursor never passes
// the end of the text.
class CReader {
public:
    CReader(const std::string& text, const CXmlLimits& limits) : m_text(text), m_limits(limits) {}

    bool Document(CXmlElement* root) {
        if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_at = 3;
        // The space after "<?xml" matters: "<?xml-stylesheet" is not a declaration, so it stays in
        // place and Misc refuses it as a processing instruction.
        if (m_text.compare(m_at, 5, "<?xml") == 0 && m_at + 5 < m_text.size() &&
            Space(m_text[m_at + 5])) {
            const std::size_t end = m_text.find("?>", m_at);
            if (end == std::string::npos) return Fail("unterminated XML declaration");
            m_at = end + 2;
        }
        if (!Misc()) return false;
        // Misc has already refused "<!" and "<?", so a "<" here can only open an element; for "</"
        // the missing name makes Element fail.
        if (!Peek("<")) return Fail("no root element");
        if (!Element(root, 1)) return false;
        if (!Misc()) return false;
        if (m_at != m_text.size()) return Fail("content after the root element");
        return true;
    }

    std::string m_reason;

private:
    // Keeps the first reason, the one nearest the cause, and returns false so that callers can
    // return its result directly.
    bool Fail(const char* reason) {
        if (m_reason.empty()) m_reason = reason;
        return false;
    }
    // At the end of the text this compares against an empty rest and is false; compare would throw
    // only for a cursor beyond the end.
    bool Peek(const char* literal) const {
        return m_text.compare(m_at, std::strlen(literal), literal) == 0;
    }
    void SkipSpace() {
        while (m_at < m_text.size() && Space(m_text[m_at])) ++m_at;
    }

    // White space and comments; anything else that begins with "<!" or
    // "<?" (a document type, a processing instruction) is refused.
    bool Misc() {
        for (;;) {
            SkipSpace();
            if (Peek("<!--")) {
                if (!Comment()) return false;
            } else if (Peek("<!")) {
                return Fail("document type declarations are refused");
            } else if (Peek("<?")) {
                return Fail("processing instructions are refused");
            } else {
                return true;
            }
        }
    }

    bool Comment() {
        // The search starts behind the opening four characters, so the dashes of "<!-->" cannot
        // also serve as its end.
        const std::size_t end = m_text.find("-->", m_at + 4);
        if (end == std::string::npos) return Fail("unterminated comment");
        m_at = end + 3;
        return true;
    }

    bool Name(std::string* name) {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && NameByte(m_text[m_at])) ++m_at;
        if (m_at == start) return Fail("a name is missing");
        const char first = m_text[start];
        if ((first >= '0' && first <= '9') || first == '-' || first == '.')
            return Fail("a name begins with a digit, '-' or '.'");
        name->assign(m_text, start, m_at - start);
        return true;
    }

    // A reference after '&': the predefined five or a character reference.
    bool Reference(std::string* out) {
        const std::size_t end = m_text.find(';', m_at);
        // The cursor stands on '&', so at most 11 characters may lie before the ';'. The longest
        // code, "#x10FFFF", takes 8, which leaves room for three leading zeros.
        if (end == std::string::npos || end - m_at > 12) return Fail("a broken reference");
        const std::string body = m_text.substr(m_at + 1, end - m_at - 1);
        m_at = end + 1;
        static const struct {
            const char* name;
            char value;
        } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& entity : kPredefined)
            if (body == entity.name) {
                *out += entity.value;
                return true;
            }
        // The size test covers "&;" and "&#;", so body[1] exists below.
        if (body.size() < 2 || body[0] != '#') return Fail("entity references are refused");
        std::uint32_t code = 0;
        const bool hex = body[1] == 'x';
        const std::size_t digits = hex ? 2 : 1;
        if (body.size() <= digits) return Fail("a broken character reference");
        for (std::size_t i = digits; i < body.size(); ++i) {
            const char c = body[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return Fail("a broken character reference");
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            // Tested after each digit, so code cannot wrap: the largest value ever computed is
            // 0x10FFFF * 16 + 15, which fits in 32 bits.
            if (code > 0x10FFFF) return Fail("a character reference out of range");
        }
        if (!XmlChar(code) || (code >= 0xD800 && code <= 0xDFFF))
            return Fail("a character reference to a character XML forbids");
        AppendUtf8(code, out);
        return true;
    }

    // Reads up to and including the end of the start tag. *empty tells Element whether the tag
    // closed itself with "/>", in which case no content or closing tag follows.
    bool Attributes(bool* empty) {
        for (;;) {
            const std::size_t before = m_at;
            SkipSpace();
            if (Peek("/>")) {
                m_at += 2;
                *empty = true;
                return true;
            }
            if (Peek(">")) {
                ++m_at;
                *empty = false;
                return true;
            }
            // In a="1"b="2" the second turn starts right at b with nothing skipped, which is how
            // the missing space shows.
            if (m_at == before) return Fail("an attribute without space before it");
            // Both live for one turn only: the value is built so that its references and its
            // length are checked, then dropped.
            std::string name, value;
            if (!Name(&name)) return false;
            SkipSpace();
            if (!Peek("=")) return Fail("an attribute without a value");
            ++m_at;
            SkipSpace();
            if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
                return Fail("an attribute value without quotes");
            const char quote = m_text[m_at++];
            for (;;) {
                if (m_at >= m_text.size()) return Fail("an unterminated attribute value");
                const char c = m_text[m_at];
                // Only the quote that opened the value closes it; the other kind is ordinary text,
                // and a quote written as a reference is consumed by Reference and never compared
                // here.
                if (c == quote) break;
                if (c == '<') return Fail("'<' in an attribute value");
                if (c == '&') {
                    if (!Reference(&value)) return false;
                } else {
                    value += c;
                    ++m_at;
                }
                if (value.size() > m_limits.max_text) return Fail("an attribute value too long");
            }
            ++m_at;
        }
    }

    // Expects the cursor on '<' and leaves it behind the closing tag. The root has depth 1, so
    // with max_depth 16 a seventeenth level is refused, which also bounds the recursion on the
    // stack.
    bool Element(CXmlElement* element, int depth) {
        if (depth > m_limits.max_depth) return Fail("elements nested too deep");
        if (++m_elements > m_limits.max_elements) return Fail("too many elements");
        ++m_at;  // '<'
        std::string qualified;
        if (!Name(&qualified)) return false;
        const std::size_t colon = qualified.rfind(':');
        // "s:Envelope" is stored as "Envelope", but the closing tag is compared with the qualified
        // name, so its prefix must match too.
        element->name = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
        bool empty = false;
        if (!Attributes(&empty)) return false;
        if (empty) return true;
        for (;;) {
            if (m_at >= m_text.size()) return Fail("an unterminated element");
            // The order of these tests counts: "</", "<!--" and "<![CDATA[" must be tried before
            // the shorter "<!" and "<" that they also begin with.
            if (Peek("</")) {
                m_at += 2;
                std::string closing;
                if (!Name(&closing)) return false;
                if (closing != qualified) return Fail("a closing tag of another element");
                SkipSpace();
                if (!Peek(">")) return Fail("a broken closing tag");
                ++m_at;
                return true;
            }
            if (Peek("<!--")) {
                if (!Comment()) return false;
            } else if (Peek("<![CDATA[")) {
                const std::size_t end = m_text.find("]]>", m_at + 9);
                if (end == std::string::npos) return Fail("an unterminated CDATA section");
                // Taken over raw: '&' and '<' inside the section are plain characters, not markup.
                element->text.append(m_text, m_at + 9, end - m_at - 9);
                m_at = end + 3;
            } else if (Peek("<!") || Peek("<?")) {
                return Fail("declarations and processing instructions are refused");
            } else if (Peek("<")) {
                element->children.emplace_back();
                // The pointer to the new child stays valid through the call, because the recursion
                // adds to the child's own vector and not to this one.
                if (!Element(&element->children.back(), depth + 1)) return false;
            } else if (Peek("&")) {
                if (!Reference(&element->text)) return false;
            } else {
                const char c = m_text[m_at++];
                // The '>' is already consumed, so the three bytes that end at the cursor are
                // looked at. The end of a CDATA section is skipped in one step and never comes
                // through here.
                if (c == '>' && m_at >= 3 && m_text.compare(m_at - 3, 3, "]]>") == 0)
                    return Fail("\"]]>\" in text");
                element->text += c;
            }
            // Checked on every turn, so text gathered in pieces around children and comments
            // counts as one sum.
            if (element->text.size() > m_limits.max_text) return Fail("a text too long");
        }
    }

    const std::string& m_text;
    const CXmlLimits& m_limits;
    std::size_t m_at = 0;
    int m_elements = 0;
};

}  // namespace

void AppendXmlEscaped(const char* text, std::size_t size, std::string* out) {
    // Bytes that stand for themselves are copied in runs; only a reference
    // or a replacement breaks a run.
    std::size_t run = 0;
    // Throughout the loop the bytes from run up to i are accepted but not yet copied; they are
    // written before a substitute or at the end.
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
            ++i;
            continue;
        }
        std::uint32_t code = c;
        std::size_t length = 1;
        if (c >= 0x80) {
            length = DecodeUtf8(text, size, i, &code);
            if (length != 0 && XmlChar(code)) {
                i += length;
                continue;
            }
        } else if (XmlChar(code) && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
            ++i;  // tab, line feed, carriage return
            continue;
        }
        out->append(text + run, i - run);
        switch (c) {
            case '&':
                out->append("&amp;", 5);
                break;
            case '<':
                out->append("&lt;", 4);
                break;
            case '>':
                out->append("&gt;", 4);
                break;
            case '"':
                out->append("&quot;", 6);
                break;
            case '\'':
                out->append("&apos;", 6);
                break;
            default:
                out->append(kReplacement, 3);
        }
        // A malformed byte is skipped alone, so C3 followed by '(' gives one replacement and keeps
        // the '('. A well-formed but forbidden character such as U+FFFE goes as a whole, three
        // bytes for one replacement.
        i += length == 0 ? 1 : length;
        run = i;
    }
    out->append(text + run, size - run);
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendXmlEscaped(text, &out);
    return out;
}

// Looks at direct children only and returns the first of that name. The pointer leads into
// children and is valid only while that vector is unchanged.
const CXmlElement* CXmlElement::Child(const char* local_name) const {
    for (const CXmlElement& child : children)
        if (child.name == local_name) return &child;
    return nullptr;
}

bool ParseXml(const std::string& text, const CXmlLimits& limits, CXmlElement* root,
              std::string* reason) {
    std::string why;
    if (text.size() > limits.max_bytes) {
        why = "the document is too large";
    } else {
        // Because this pass covers the whole text, CReader can go byte by byte: in well-formed
        // UTF-8 no byte of a longer sequence equals an ASCII markup character.
        for (std::size_t i = 0; i < text.size() && why.empty();) {
            std::uint32_t code = 0;
            const std::size_t length = DecodeUtf8(text, i, &code);
            if (length == 0)
                why = "not UTF-8";
            else if (!XmlChar(code))
                why = "a character XML forbids";
            i += length == 0 ? 1 : length;
        }
    }
    if (why.empty()) {
        // Parsed into a local element, so a document that fails halfway leaves *root as it was.
        CXmlElement parsed;
        CReader reader(text, limits);
        if (reader.Document(&parsed)) {
            *root = std::move(parsed);
            return true;
        }
        why = reader.m_reason;
    }
    if (reason != nullptr) *reason = why;
    return false;
}

}  // namespace upnp
}  // namespace agent
