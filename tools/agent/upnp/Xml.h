// XML for the media server's documents and SOAP requests: an escaper that
// makes any byte string a well-formed text or attribute value, and a strict
// reader for the small documents control points send.  The reader knows no
// document type declaration and no entity but the five predefined ones and
// character references, so no request can make it expand or fetch
// anything; its depth, element count and text are bounded.
#ifndef TOOLS_AGENT_UPNP_XML_H
#define TOOLS_AGENT_UPNP_XML_H

#include <cstddef>
#include <string>
#include <vector>

namespace agent {
namespace upnp {

// & < > " ' as references; characters XML 1.0 forbids (C0 controls but
// tab, line feed and carriage return; U+FFFE, U+FFFF) and bytes that are no
// part of well-formed UTF-8 become U+FFFD.  Nothing is cut: a long name
// stays whole.
std::string XmlEscape(const std::string& text);
// The same, appended to *out without a string of its own.
void AppendXmlEscaped(const char* text, std::size_t size, std::string* out);
inline void AppendXmlEscaped(const std::string& text, std::string* out) {
    AppendXmlEscaped(text.data(), text.size(), out);
}

struct CXmlLimits {
    std::size_t max_bytes = 65536;
    int max_depth = 16;
    int max_elements = 512;
    std::size_t max_text = 32768;  // the text of one element, after references
};

// An element: its name without the namespace prefix, its text (all text
// directly inside it, joined), and its children in order.  Attributes are
// read and checked but not kept: no request of the media server needs them.
struct CXmlElement {
    std::string name;
    std::string text;
    std::vector<CXmlElement> children;
    const CXmlElement* Child(const char* local_name) const;
};

// False, with a short reason, for anything that is not one well-formed
// element within the limits (an XML declaration, comments and white space
// around it allowed); DOCTYPE, processing instructions and entity
// references other than the predefined ones are refused.
bool ParseXml(const std::string& text, const CXmlLimits& limits, CXmlElement* root,
              std::string* reason);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_XML_H
