// Extension commands: a command number and a parameter text to the agent, a
// result text back.  Neither is interpreted here.  The narrow variant logs
// to the narrow entry of the debug log, the UTF-16 variant to the UTF-16 one.
//
// The host's size goes to the agent as "ExtBufSize" and is compared as an
// unsigned number: a negative size stands for a buffer without limit.
#include <cstring>

#include "client/ClientMediaServer.h"
#include "client/OperationFrame.h"
#include "common/Text.h"
#include "log/DebugLog.h"

namespace {

// The fixed numbers in the bracket of each log line.
const int kNarrowNotConnectedTag = 2496;
const int kNarrowEndTag = 2510;
const int kWideNotConnectedTag = 2532;
const int kWideEndTag = 2556;

void LogNarrow(int ext_cmd, const Exchanged& r) {
    const unsigned cmd = static_cast<unsigned>(ext_cmd);
    if (r.NotConnected())
        DebugLog("[CClientMediaServer::Extension][%d] Cmd:%x MS_RC_NOT_CONNECTED",
                 kNarrowNotConnectedTag, cmd);
    else
        DebugLog("[CClientMediaServer::Extension][%d] Cmd:%x End, ret = %d", kNarrowEndTag, cmd,
                 r.result);
}

void LogWide(int ext_cmd, const Exchanged& r) {
    const unsigned cmd = static_cast<unsigned>(ext_cmd);
    if (r.NotConnected())
        DebugLogW(OS_W("[CClientMediaServer::Extension][%d] Cmd:%x MS_RC_NOT_CONNECTED"),
                  kWideNotConnectedTag, cmd);
    else
        DebugLogW(OS_W("[CClientMediaServer::Extension][%d] Cmd:%x End, ret = %d"), kWideEndTag,
                  cmd, r.result);
}

// A parameter that the request refused (CR or LF, or too long for the
// request buffer): no exchange took place, and nothing is logged.
bool Refused(const Exchanged& r) { return !r.sent && r.result == MS_RC_TYPE_CONFLIC; }

}  // namespace

// The host always receives the agent's "ExtBufSize" once the request went
// out; the text is copied only when it fits with its terminator.
int CClientMediaServer::Extension(int ext_cmd, const char* ext_param, char* ext_buf,
                                  int* ext_buf_size) {
    return Guard([&] {
        if (!ext_param) return MS_RC_TYPE_CONFLIC;
        const int size = ext_buf_size ? *ext_buf_size : 0;
        Exchanged r = RunExchange(
            *this,
            [&](Exchanged& e) {
                if (!e.sent) return;
                if (e.result == MS_RC_OK && ext_buf &&
                    static_cast<unsigned>(size) > m_ext_buf.size())
                    std::memcpy(ext_buf, m_ext_buf.c_str(), m_ext_buf.size() + 1);
                if (ext_buf_size) *ext_buf_size = m_ext_buf_size;
            },
            kReqExtension, ext_cmd, ext_param, size);
        if (!Refused(r)) LogNarrow(ext_cmd, r);
        return r.result;
    });
}

// Sizes count bytes of UTF-16 text.  The host receives the bytes written, or
// the complement of the bytes it must provide when its buffer is too small,
// or the agent's value when the agent reported 0 or less or the exchange did
// not succeed.
int CClientMediaServer::Extension(int ext_cmd, const OV_WCHAR* ext_param, OV_WCHAR* ext_buf,
                                  int* ext_buf_size) {
    return Guard([&] {
        if (!ext_param) return MS_RC_TYPE_CONFLIC;
        const std::string param = ToUtf8(ext_param);
        const int size = ext_buf_size ? *ext_buf_size : 0;
        Exchanged r = RunExchange(
            *this,
            [&](Exchanged& e) {
                if (!e.sent || !ext_buf_size) return;
                *ext_buf_size = m_ext_buf_size;
                if (e.result != MS_RC_OK || !ext_buf || *ext_buf_size <= 0) return;
                const wstring_t text = ToUtf16(m_ext_buf.c_str());
                const int needed =
                    static_cast<int>(text.size() * sizeof(os::wchar) + sizeof(os::wchar));
                if (static_cast<unsigned>(size) < static_cast<unsigned>(needed)) {
                    *ext_buf_size = ~needed;
                    return;
                }
                std::memcpy(ext_buf, text.c_str(), static_cast<std::size_t>(needed));
                *ext_buf_size = needed;
            },
            kReqExtension, ext_cmd, param.c_str(), size);
        if (!Refused(r)) LogWide(ext_cmd, r);
        return r.result;
    });
}
