// SOAP for UPnP control: reading an action request (its service type, its
// action and its arguments) with the strict XML reader, and writing the
// response or the UPnP error.
#ifndef TOOLS_AGENT_UPNP_SOAP_H
#define TOOLS_AGENT_UPNP_SOAP_H

#include <string>
#include <utility>
#include <vector>

namespace agent {
namespace upnp {

// The UPnP error codes the server answers with.
const int kErrorInvalidAction = 401;
const int kErrorInvalidArgs = 402;
const int kErrorActionFailed = 501;
const int kErrorNoSuchObject = 701;
const int kErrorInvalidConnection = 706;
const int kErrorBadSearchCriteria = 708;
const int kErrorBadSortCriteria = 709;
const int kErrorCannotProcess = 720;
const char* ErrorDescription(int code);

typedef std::vector<std::pair<std::string, std::string>> Arguments;

struct CSoapRequest {
    std::string service_type;  // from the SOAPACTION header
    std::string action;
    Arguments arguments;  // in the order sent
    const std::string* Argument(const char* name) const;
};

// soap_action: the SOAPACTION header ("\"<service type>#<action>\"", the
// quotes optional).  False (the request is answered 401) when the header
// and the body disagree or the body is no SOAP envelope with one action.
bool ParseSoapRequest(const std::string& soap_action, const std::string& body, CSoapRequest* out);

std::string SoapResponse(const std::string& service_type, const std::string& action,
                         const Arguments& outputs);
// The body of the 500 response that carries a UPnP error.
std::string SoapFault(int code);

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_SOAP_H
