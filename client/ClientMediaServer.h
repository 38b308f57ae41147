// The client object: the daemon base with its event port, and the host's
// IOV_MS_MediaServer.  One source module per concern implements it:
//   ClientMediaServer.cpp  entry point, construction, destruction, AddRef/Release
//   Exchange.cpp           ConnectToAgent, ReceiveReply, the exchange frame
//   ReplyParser.cpp        the reply taken apart from bytes, without I/O
//   Requests.cpp           the table of request formats
//   Operations.cpp         the simple operations
//   FolderLists.cpp        shared-folder lists
//   Resources.cpp          URL look-ups and thumbnails
//   Extension.cpp          extension commands
//   events/                event handler, registration and the client-port list
// It uses ../supervision/ (service restart, window thread, data paths)
// through that folder's headers; the window thread calls back through
// IWindowClient alone.
#ifndef CLIENT_CLIENTMEDIASERVER_H
#define CLIENT_CLIENTMEDIASERVER_H

#include <atomic>
#include <cstdarg>
#include <string>

#include "OVRUDidado.h"
#include "client/ReplyParser.h"
#include "client/Requests.h"
#include "libsrc/Daemon.h"
#include "libsrc/RoleLex.h"
#include "os/os.h"
#include "supervision/WindowThread.h"

class CClientMediaServer : public CDaemon,
                           public IOV_MS_MediaServer,
                           private ReplyFields,
                           private IWindowClient {
public:
    // Decodes the agent's event datagrams and calls the host's handler.
    // It is given at construction what it reads: the client's data
    // directory (the array itself, which the client fills once), where the
    // result files lie.
    class CClientEventHandler : public CDaemon::EventPortHandler {
    public:
        explicit CClientEventHandler(const char* data_dir)
            : m_host_handler(0), m_data_dir(data_dir) {}
        virtual void operator()(int length, const void* data);
        // (events) Logs a datagram that the daemon dropped for its sender.
        virtual void OnForeignDatagram(std::uint32_t ip, std::uint16_t port);
        // Atomic: a second SetEventHandler replaces it while the event
        // thread may be reading it.
        void SetHostHandler(IOV_MS_EventHandler* handler) { m_host_handler.store(handler); }

    private:
        std::atomic<IOV_MS_EventHandler*> m_host_handler;
        const char* const m_data_dir;  // ends in the separator; "" when there is none
    };

    static const int kRequestSize = 10240;
    static const int kDataDirSize = 260;
    // Limits on what the agent may send (ReplyParser.h): a header must fit
    // the reader's buffer (CRoleLex::kBufferSize, 8192 bytes), a body
    // kMaxBody bytes; more gives MS_RC_REPLY_TOO_LARGE and closes the
    // connection.  Keys and values end at a zero byte (C-string rules), and
    // so does the body's text.  ReceiveReply works on whatever m_reader
    // holds: a test attaches the reader to a pipe or a file and calls
    // ReceiveReply (both through TestSeam), without a socket (m_socket stays
    // kNoSocket, so closing is harmless).
    static constexpr int kMaxBody = CReplyParser::kMaxBody;
    // The largest receive straight into m_body: a body arrives in as few
    // calls as the connection allows, and m_body grows only with what came.
    static constexpr std::size_t kBodyReadSize = 1 << 20;

    CClientMediaServer();
    ~CClientMediaServer() override;

    // IOV_MS_MediaServer, in slot order.
    int SetEventHandler(IOV_MS_EventHandler* handler) override;
    int DropConnection() override;
    int StartMediaServer() override;
    int StopMediaServer() override;
    int ShareFolder(const OV_WCHAR* folder) override;
    int ShareFolder(const char* folder) override;
    int RemoveFolderByName(const OV_WCHAR* folder) override;
    int RemoveFolderByName(const char* folder) override;
    int QuerySharedFolders(int* count, const OV_WCHAR*** list) override;
    int QuerySharedFolders(int* count, const char*** list) override;
    int GetServerState(int* state) override;
    int AddRef() override;
    int Release() override;
    int SetMinimumSize(int audio, int video, int image) override;
    int GetMinimumSize(int* audio, int* video, int* image) override;
    int ShareFolderEx(const char* folder, const char* non_share_folder_list) override;
    int ShareFolderEx(const OV_WCHAR* folder, const OV_WCHAR* non_share_folder_list) override;
    int QuerySharedFoldersEx(int* count, const char*** first, const char*** second) override;
    int QuerySharedFoldersEx(int* count, const OV_WCHAR*** first,
                             const OV_WCHAR*** second) override;
    int QueryNetworkStatus(int* status) override;
    int GetStreamState(int* state) override;
    int SetQuality(int quality) override;
    int GetQuality(int* quality) override;
    int NotifyAuthorizationChange() override;
    int ServerSetAwayModeKeyValue(int value) override;
    int QueryWMPStatus(bool* exists) override;
    int AddService(const char* protocol, int port, const char* url, int service_type) override;
    int RemoveService(unsigned int service_type) override;
    int GetVirtualURLfromPath(const OV_WCHAR* file_path, OV_WCHAR* url) override;
    int GetVirtualURLfromPath(const char* file_path, char* url) override;
    int GetURLfromPath(const OV_WCHAR* file_path, OV_WCHAR* url) override;
    int GetURLfromPath(const char* file_path, char* url) override;
    int GetResfromPath(const OV_WCHAR* file_path, const unsigned char* tn_data,
                       int tn_size) override;
    int GetResfromPath(const char* file_path, const unsigned char* tn_data, int tn_size) override;
    int GetUDN(char* udn) override;
    int SetFriendlyName(const OV_WCHAR* name) override;
    int SetFriendlyName(const char* name) override;
    int GetFriendlyName(OV_WCHAR* name) override;
    int GetFriendlyName(char* name) override;
    int SetSimPath(const OV_WCHAR* path) override;
    int SetSimPath(const char* path) override;
    int SetProcessPriority(int priority) override;
    int PauseScanFolder() override;
    int ResumeScanFolder() override;
    int QueryScanState(int* state) override;
    int HideSharingFiles(const OV_WCHAR* file_path) override;
    int HideSharingFiles(const char* file_path) override;
    int SetLogState(int flags) override;
    int GetLogState(int* state) override;
    int Extension(int ext_cmd, const OV_WCHAR* ext_param, OV_WCHAR* ext_buf,
                  int* ext_buf_size) override;
    int Extension(int ext_cmd, const char* ext_param, char* ext_buf, int* ext_buf_size) override;

    // The body of the export CreateMediaServer (ClientMediaServer.cpp).
    static int Create(const char* address, IOV_MS_MediaServer** out);

    // ---- the operation frame's side (OperationFrame.h)
    // The fields of the last reply, read-only: an operation copies its
    // outputs from them inside its exchange frame.  Only a list's body is
    // given back once it has been copied out.
    const ReplyFields& Reply() const { return *this; }
    void ClearReplyBody() { m_body.clear(); }
    // The data directory, ending in the separator; "" when it could not be
    // determined (thumbnails and the client-port list live there).
    const char* DataDirectory() const { return m_data_dir; }

private:
    friend struct TestSeam;       // tests reach the exchange and the state directly
    friend class CExchangeFrame;  // holds m_request_mutex and takes the two steps below

    // The two halves of Transact, which only an exchange frame takes, with
    // m_request_mutex held.  FormatRequest checks and formats into m_request
    // (MS_RC_OK or MS_RC_TYPE_CONFLIC); SendRequest connects
    // (MS_RC_NOT_CONNECTED), sends m_request and returns ReceiveReply's code,
    // telling through `sent` whether the request went out.
    int FormatRequest(int id, ...);
    int SendRequest(bool* sent);

    // Connection and exchange (Exchange.cpp).  Both run with m_request_mutex held.
    bool ConnectToAgent();
    int ReceiveReply();
    void CloseConnection();
    // Formats request `id` with its arguments into m_request, connects, sends
    // and receives: the steps of an exchange between taking the mutex and
    // copying the outputs.  Returns MS_RC_TYPE_CONFLIC, sending nothing, when
    // a text argument holds CR or LF or the request does not fit m_request.
    // `id` is a RequestId passed as int: va_start after a parameter whose
    // type undergoes promotion (an enum does) is undefined behaviour.
    int Transact(int id, ...);
    int FormatRequestV(RequestId id, va_list args);

    // After a resume from sleep (the window thread's OnResume): marks the
    // connection `connected`, and with an event port registered reconnects
    // under m_request_mutex and sends the registration again (Exchange.cpp).
    void ResetConnection(bool connected);

    // The client-port list (events/ClientPortList.cpp).
    long AddClientPort();
    long RemoveClientPort();

    std::atomic<bool> m_connected;
    os::socket_t m_socket;
    os::mutex_t m_request_mutex;
    CRoleLex m_reader;
    char m_request[kRequestSize];
    int m_request_len;
    char m_data_dir[kDataDirSize];
    CClientEventHandler m_event_handler;
    std::string m_address;
    std::string m_settings_path;
    // The power-event window thread with its m_stop_event and m_window_event.
    CWindowThread m_window;

    // ---- the exchange and the object's life (Exchange.cpp, ClientMediaServer.cpp)
    // The receive time-out of the agent connection.  The product keeps 30 s;
    // tests lower it to see a reply that never ends without waiting that long.
    int m_receive_timeout_ms;

    // Fills m_data_dir (../supervision/DataPaths.h) and creates the directory.
    void PrepareDataDirectory();
    // IWindowClient, on the window thread: ResetConnection(false).
    void OnResume() override;
};

// The boundary of the interface: no exception leaves the library.  Every
// operation runs its body through Guard, which turns any exception (out of
// memory included) into MS_RC_FAIL; a lock held inside is released on the
// way out.
template <typename Body>
int Guard(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return MS_RC_FAIL;
    }
}

#endif  // CLIENT_CLIENTMEDIASERVER_H
