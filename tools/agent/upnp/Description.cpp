/*
 * Writes two kinds of XML document, each built front to back in one string. DeviceDescription
 * names the device, its icons and its services with their URLs; ServiceDescription lists one
 * service's actions and state variables in table order. The caller's device texts are escaped, but
 * texts from the icon and service tables go in as they stand, so those must hold no characters
 * special to XML.
 */
#include "tools/agent/upnp/Description.h"

#include "tools/agent/upnp/Icons.h"
#include "tools/agent/upnp/Xml.h"

namespace agent {
namespace upnp {

namespace {

// An XML declaration must be the very first thing in a document, so both functions start from this
// text.
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Puts the content in unchanged. The caller escapes it, and exactly once: escaping here as well
// would garble names that went through XmlEscape.
std::string Element(const char* name, const std::string& escaped) {
    return std::string("<") + name + ">" + escaped + "</" + name + ">";
}

}  // namespace

std::string DeviceDescription(const CDeviceInfo& device) {
    std::string xml = kHeader;
    xml +=
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
        "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
        "<specVersion><major>1</major><minor>0</minor></specVersion>\n<device>\n";
    xml += Element("deviceType", kMediaServerType) + "\n";
    xml += Element("friendlyName", XmlEscape(device.friendly_name)) + "\n";
    xml += Element("manufacturer", "Ostravine") + "\n";
    xml += Element("modelDescription", "OVRUDidado reference media server") + "\n";
    xml += Element("modelName", "ovms-agent") + "\n";
    xml += Element("modelNumber", XmlEscape(device.version)) + "\n";
    xml += Element("UDN", XmlEscape(device.udn)) + "\n";
    xml += "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>\n<iconList>\n";
    // One size serves as width and height, so the icons are square.
    for (const CIcon& icon : IconList()) {
        xml += "<icon>" + Element("mimetype", icon.mime_type) +
               Element("width", std::to_string(icon.size)) +
               Element("height", std::to_string(icon.size)) + Element("depth", "24") +
               Element("url", std::string("/upnp/icon/") + icon.file_name) + "</icon>\n";
    }
    xml += "</iconList>\n<serviceList>\n";
    for (int i = 0; i < kServiceCount; ++i) {
        const CUpnpService& service = Services()[i];
        // The name ends all three URLs, so a change to it moves them together, and whatever
        // answers those paths must follow. They carry no host: control points resolve them against
        // the address the description came from.
        const std::string name = service.name;
        xml += "<service>" + Element("serviceType", service.type) +
               Element("serviceId", service.service_id) +
               Element("SCPDURL", "/upnp/" + name + ".xml") +
               Element("controlURL", "/upnp/control/" + name) +
               Element("eventSubURL", "/upnp/event/" + name) + "</service>\n";
    }
    xml += "</serviceList>\n</device>\n</root>\n";
    return xml;
}

std::string ServiceDescription(const CUpnpService& service) {
    std::string xml = kHeader;
    xml +=
        "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n"
        "<specVersion><major>1</major><minor>0</minor></specVersion>\n<actionList>\n";
    for (int a = 0; a < service.action_count; ++a) {
        const CAction& action = service.actions[a];
        xml += "<action>" + Element("name", action.name) + "\n<argumentList>\n";
        for (int i = 0; i < action.argument_count; ++i) {
            const CArgument& argument = action.arguments[i];
            // The related variable must be among those written in the state table below, where
            // control points look up the argument's type.
            xml += "<argument>" + Element("name", argument.name) +
                   Element("direction", argument.out ? "out" : "in") +
                   Element("relatedStateVariable", argument.variable) + "</argument>\n";
        }
        xml += "</argumentList>\n</action>\n";
    }
    xml += "</actionList>\n<serviceStateTable>\n";
    for (int v = 0; v < service.variable_count; ++v) {
        const CStateVariable& variable = service.variables[v];
        xml += std::string("<stateVariable sendEvents=\"") + (variable.events ? "yes" : "no") +
               "\">" + Element("name", variable.name) + Element("dataType", variable.type);
        // Null means that any value of the type will do, and no list is written.
        if (variable.allowed != nullptr) {
            xml += "<allowedValueList>";
            std::string values = variable.allowed;
            std::size_t start = 0;
            // Splits at each bar and leaves after the last value. For "A|B" the first bar is at 1
            // and "A" is written; start becomes 2, no bar is found, and substr runs to the end and
            // gives "B". A text without a bar gives one value.
            for (;;) {
                const std::size_t bar = values.find('|', start);
                xml += Element("allowedValue", values.substr(start, bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            xml += "</allowedValueList>";
        }
        xml += "</stateVariable>\n";
    }
    xml += "</serviceStateTable>\n</scpd>\n";
    return xml;
}

}  // namespace upnp
}  // namespace agent
