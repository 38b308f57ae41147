/*
 * Turns a UPnP control request into a service type, an action name and a list of arguments, and
 * turns results or error codes back into SOAP text. The reader takes the names from the SOAPACTION
 * header and accepts the body only if its single action element bears the same name. The functions
 * keep no state between calls.
 */
#include "tools/agent/upnp/Soap.h"

#include "tools/agent/upnp/Xml.h"

namespace agent {
namespace upnp {

// Codes without a case of their own, kErrorActionFailed among them, get the default text.
const char* ErrorDescription(int code) {
    switch (code) {
        case kErrorInvalidAction:
            return "Invalid Action";
        case kErrorInvalidArgs:
            return "Invalid Args";
        case kErrorNoSuchObject:
            return "No such object";
        case kErrorInvalidConnection:
            return "Invalid connection reference";
        case kErrorBadSearchCriteria:
            return "Unsupported or invalid search criteria";
        case kErrorBadSortCriteria:
            return "Unsupported or invalid sort criteria";
        case kErrorCannotProcess:
            return "Cannot process the request";
        default:
            return "Action Failed";
    }
}

// The parser keeps repeated arguments, and the first one wins here. The pointer leads into this
// request and lasts only while its arguments are unchanged.
const std::string* CSoapRequest::Argument(const char* name) const {
    for (const auto& argument : arguments)
        if (argument.first == name) return &argument.second;
    return nullptr;
}

bool ParseSoapRequest(const std::string& soap_action, const std::string& body, CSoapRequest* out) {
    std::string header = soap_action;
    if (header.size() >= 2 && header.front() == '"' && header.back() == '"')
        header = header.substr(1, header.size() - 2);
    const std::size_t hash = header.find('#');
    // Both sides of the '#' must hold text: "type#" and "#Browse" are refused, and so is a header
    // without '#'.
    if (hash == std::string::npos || hash == 0 || hash + 1 >= header.size()) return false;
    CXmlElement envelope;
    if (!ParseXml(body, CXmlLimits(), &envelope, nullptr) || envelope.name != "Envelope")
        return false;
    const CXmlElement* soap_body = envelope.Child("Body");
    if (soap_body == nullptr || soap_body->children.size() != 1) return false;
    const CXmlElement& action = soap_body->children[0];
    // Built apart from *out, so a refusal further down leaves the caller's request untouched.
    CSoapRequest request;
    request.service_type = header.substr(0, hash);
    request.action = header.substr(hash + 1);
    if (action.name != request.action) return false;
    for (const CXmlElement& argument : action.children) {
        // Arguments are plain text; nested elements are refused rather than dropped unnoticed.
        if (!argument.children.empty()) return false;
        request.arguments.emplace_back(argument.name, argument.text);
    }
    *out = std::move(request);
    return true;
}

std::string SoapResponse(const std::string& service_type, const std::string& action,
                         const Arguments& outputs) {
    std::size_t size = 512 + 2 * action.size() + service_type.size();
    // Each output needs its name twice, five bytes of tag marks, and its value plus half for
    // escapes: a 6-byte name with a 100-byte value counts 167. This is only a reservation, and the
    // string still grows if the estimate is short.
    for (const auto& output : outputs)  // room for the references the text needs
        size += 2 * output.first.size() + 5 + output.second.size() + output.second.size() / 2;
    std::string xml;
    xml.reserve(size);
    xml +=
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
    xml += action;
    xml += "Response xmlns:u=\"";
    AppendXmlEscaped(service_type, &xml);
    xml += "\">";
    for (const auto& output : outputs) {
        xml += '<';
        // Names go out unescaped, unlike values, so they must already be valid XML names.
        xml += output.first;
        xml += '>';
        AppendXmlEscaped(output.second, &xml);
        xml += "</";
        xml += output.first;
        xml += '>';
    }
    xml += "</u:";
    xml += action;
    xml += "Response></s:Body></s:Envelope>\n";
    return xml;
}

std::string SoapFault(int code) {
    // The description needs no escaping because ErrorDescription returns fixed texts without XML
    // special characters.
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
               "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
               "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>") +
           std::to_string(code) + "</errorCode><errorDescription>" + ErrorDescription(code) +
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\n";
}

}  // namespace upnp
}  // namespace agent
