/*
 * OVRUDidado: client library of the Ostravine media server agent.
 *
 * A host calls CreateMediaServer once, receives an IOV_MS_MediaServer and
 * calls its operations; every operation returns a result code (MS_RC_*), or
 * the agent's own status number, passed through unchanged.  The host
 * releases the object with one call of Release.
 *
 * Slot order.  Hosts call the operations through the interface's table of
 * virtual functions by position: the slot of each operation is fixed, and the
 * declaration order below is that order.  The numbers in the comments count
 * the operations from 1; the slots count from 0 (SetEventHandler, number 1,
 * is slot 0; Release, number 13, is slot 12; the narrow Extension, number
 * 51, is slot 50).  GCC and Clang lay out virtual
 * functions in declaration order.  MSVC instead groups the overloads of one
 * name and places them in reverse order of declaration; since every overload
 * pair of this interface is adjacent, the header declares each pair in
 * swapped order when compiled by MSVC, which puts both compilers' hosts on
 * the same slots.  A host written in another language addresses the slots
 * by index.
 *
 * Text.  Narrow texts are byte strings passed through unchanged (the agent
 * expects UTF-8).  UTF-16 texts are OV_WCHAR: wchar_t on Windows, char16_t
 * elsewhere.
 *
 * Buffers whose size the interface does not pass:
 *   - GetUDN: the host's buffer must hold OV_MS_UDN_BUFFER_SIZE bytes.
 *   - narrow GetFriendlyName: OV_MS_FRIENDLY_NAME_BUFFER_SIZE bytes.
 *   - narrow GetURLfromPath / GetVirtualURLfromPath: OV_MS_URL_BUFFER_SIZE
 *     bytes.
 *   - UTF-16 GetFriendlyName: 260 units; UTF-16 URL look-ups: 1024 units.
 * A value that does not fit in its buffer (terminator included) is not
 * copied at all: the buffer keeps what it held and the operation returns
 * MS_RC_VALUE_TOO_LONG in place of MS_RC_OK.  The UTF-16 URL look-ups keep
 * the agent's result code instead and store an empty text.
 *
 * Texts that would change a request's lines: a text argument holding CR or
 * LF (the UTF-16 ones after conversion), or arguments that make the request
 * 10240 bytes long or longer (the request buffer of 10240 bytes holds its
 * terminator too), are refused with MS_RC_TYPE_CONFLIC and nothing is sent
 * or written (GetResfromPath writes no thumbnail).  The refusal comes before any connection is tried, so it is the
 * same whether or not the agent can be reached.  docs/host-guide.md has
 * the other rules the operations settle (list lengths, thumbnails,
 * extension sizes).
 */
#ifndef OVRUDIDADO_H
#define OVRUDIDADO_H

/* The library's version.  These three lines are its one source: the build
 * reads them for the DLL's version resource, the CMake package's version
 * file and the pkg-config file. */
#define OVRUDIDADO_VERSION_MAJOR 2
#define OVRUDIDADO_VERSION_MINOR 2
#define OVRUDIDADO_VERSION_PATCH 0
/* 2.2.0 is 20200: for comparisons in the preprocessor. */
#define OVRUDIDADO_VERSION \
    (OVRUDIDADO_VERSION_MAJOR * 10000 + OVRUDIDADO_VERSION_MINOR * 100 + OVRUDIDADO_VERSION_PATCH)

#ifdef _WIN32
typedef wchar_t OV_WCHAR;
#define OV_MS_EXPORT_CALL __cdecl
#ifdef OVRUDIDADO_BUILD
#define OV_MS_EXPORT __declspec(dllexport)
#else
#define OV_MS_EXPORT __declspec(dllimport)
#endif
#else
typedef char16_t OV_WCHAR;
#define OV_MS_EXPORT_CALL
#define OV_MS_EXPORT __attribute__((visibility("default")))
#endif

/* Result codes.  Any other value is the status number of the agent's reply. */
#define MS_RC_OK 0
#define MS_RC_TYPE_CONFLIC 2    /* an argument failed its check; nothing was sent */
#define MS_RC_FAIL 5            /* creation failed, or the event thread ended early */
#define MS_RC_NOT_CONNECTED 6   /* no connection, or it failed before a reply header */
#define MS_RC_REPLY_TOO_LARGE 7 /* reply header over 8192 bytes, or body over 64 MiB */
#define MS_RC_NO_ART_FOLDER 25  /* thumbnail given but no album-art folder */
#define MS_RC_NAME_TOO_LONG 29  /* SetFriendlyName over 260 bytes, or 259 UTF-16 units */
#define MS_RC_OUT_OF_RANGE 30   /* SetMinimumSize over 1073741824 */
#define MS_RC_VALUE_TOO_LONG 31 /* a reply value does not fit the host's buffer */

/* Sizes of the host buffers that the interface does not pass. */
#define OV_MS_UDN_BUFFER_SIZE 1024
#define OV_MS_FRIENDLY_NAME_BUFFER_SIZE 1024
#define OV_MS_URL_BUFFER_SIZE 1024
#define OV_MS_WFRIENDLY_NAME_UNITS 260
#define OV_MS_WURL_UNITS 1024

/* Event types of the agent's datagrams. */
#define MS_EVENT_PATH_1 1001
#define MS_EVENT_PATH_2 1002
#define MS_EVENT_PATH_3 1003
#define MS_EVENT_PATH_4 1004
#define MS_EVENT_SERVER_WAKEUP 1005
#define MS_EVENT_PATH_RESULT 1006

#ifdef __cplusplus

/*
 * The host's event interface, called on the library's event thread, one event
 * at a time.  The texts belong to the library and stay valid until the next
 * event; copy what you keep.  Each event passes its own texts: a text that
 * the event does not bring, or that cannot be had, is empty, never the text
 * of an earlier event.  A text longer than its buffer (file path: 1023 units,
 * result: 4095 units) is passed empty, never cut.  OnNotifyPathResult passes
 * the text of the result file only when that file lies in the client's data
 * directory (docs/agent-guide.md, "Event datagrams").  A second
 * SetEventHandler replaces the handler; the event in progress may still
 * reach the old one.  One client object per process may have a handler.
 * A handler may end the object: Release called from inside a handler
 * returns MS_RC_OK at once, no further event reaches the handler, and the
 * event thread ends by itself after the handler returns (the result file
 * of OnNotifyPathResult is still deleted).  The handler must not use the
 * object after that Release.
 */
class IOV_MS_EventHandler {
public:
    virtual void OnNotifyPath1(int status, const OV_WCHAR* file_path) = 0;
    virtual void OnNotifyPath2(int status, const OV_WCHAR* file_path) = 0;
    virtual void OnNotifyPath3(int status, const OV_WCHAR* file_path) = 0;
    virtual void OnNotifyPath4(int status, const OV_WCHAR* file_path) = 0;
    virtual void OnNotifyServerWakeUP(int status) = 0;
    virtual void OnNotifyReserved(int status) = 0; /* never called */
    virtual void OnNotifyPathResult(int status, const OV_WCHAR* file_path,
                                    const OV_WCHAR* result) = 0;
};

#ifdef _MSC_VER
/* Declares an adjacent overload pair so that both compilers give slot order
 * FIRST then SECOND (see the note on slot order above). */
#define OV_MS_PAIR(first, second) second first
#else
#define OV_MS_PAIR(first, second) first second
#endif

class IOV_MS_MediaServer {
public:
    /* 1 */ virtual int SetEventHandler(IOV_MS_EventHandler* handler) = 0;
    /* 2 */ virtual int DropConnection() = 0;
    /* 3 */ virtual int StartMediaServer() = 0;
    /* 4 */ virtual int StopMediaServer() = 0;
    OV_MS_PAIR(
        /* 5 */ virtual int ShareFolder(const OV_WCHAR* folder) = 0;
        ,
        /* 6 */ virtual int ShareFolder(const char* folder) = 0;)
    OV_MS_PAIR(
        /* 7 */ virtual int RemoveFolderByName(const OV_WCHAR* folder) = 0;
        ,
        /* 8 */ virtual int RemoveFolderByName(const char* folder) = 0;)
    OV_MS_PAIR(
        /* 9 */ virtual int QuerySharedFolders(int* count, const OV_WCHAR*** list) = 0;
        ,
        /* 10 */ virtual int QuerySharedFolders(int* count, const char*** list) = 0;)
    /* 11 */ virtual int GetServerState(int* state) = 0;
    /* 12 */ virtual int AddRef() = 0;
    /* 13 */ virtual int Release() = 0;
    /* 14 */ virtual int SetMinimumSize(int audio, int video, int image) = 0;
    /* 15 */ virtual int GetMinimumSize(int* audio, int* video, int* image) = 0;
    OV_MS_PAIR(
        /* 16 */ virtual int ShareFolderEx(const char* folder,
                                           const char* non_share_folder_list) = 0;
        ,
        /* 17 */ virtual int ShareFolderEx(const OV_WCHAR* folder,
                                           const OV_WCHAR* non_share_folder_list) = 0;)
    OV_MS_PAIR(
        /* 18 */ virtual int QuerySharedFoldersEx(int* count, const char*** first,
                                                  const char*** second) = 0;
        ,
        /* 19 */ virtual int QuerySharedFoldersEx(int* count, const OV_WCHAR*** first,
                                                  const OV_WCHAR*** second) = 0;)
    /* 20 */ virtual int QueryNetworkStatus(int* status) = 0;
    /* 21 */ virtual int GetStreamState(int* state) = 0;
    /* 22 */ virtual int SetQuality(int quality) = 0;
    /* 23 */ virtual int GetQuality(int* quality) = 0;
    /* 24 */ virtual int NotifyAuthorizationChange() = 0;
    /* 25 */ virtual int ServerSetAwayModeKeyValue(int value) = 0;
    /* 26 */ virtual int QueryWMPStatus(bool* exists) = 0;
    /* 27 */ virtual int AddService(const char* protocol, int port, const char* url,
                                    int service_type) = 0;
    /* 28 */ virtual int RemoveService(unsigned int service_type) = 0;
    OV_MS_PAIR(
        /* 29 */ virtual int GetVirtualURLfromPath(const OV_WCHAR* file_path, OV_WCHAR* url) = 0;
        ,
        /* 30 */ virtual int GetVirtualURLfromPath(const char* file_path, char* url) = 0;)
    OV_MS_PAIR(
        /* 31 */ virtual int GetURLfromPath(const OV_WCHAR* file_path, OV_WCHAR* url) = 0;
        ,
        /* 32 */ virtual int GetURLfromPath(const char* file_path, char* url) = 0;)
    OV_MS_PAIR(
        /* 33 */ virtual int GetResfromPath(const OV_WCHAR* file_path, const unsigned char* tn_data,
                                            int tn_size) = 0;
        ,
        /* 34 */ virtual int GetResfromPath(const char* file_path, const unsigned char* tn_data,
                                            int tn_size) = 0;)
    /* 35 */ virtual int GetUDN(char* udn) = 0;
    OV_MS_PAIR(
        /* 36 */ virtual int SetFriendlyName(const OV_WCHAR* name) = 0;
        ,
        /* 37 */ virtual int SetFriendlyName(const char* name) = 0;)
    OV_MS_PAIR(
        /* 38 */ virtual int GetFriendlyName(OV_WCHAR* name) = 0;
        ,
        /* 39 */ virtual int GetFriendlyName(char* name) = 0;)
    OV_MS_PAIR(
        /* 40 */ virtual int SetSimPath(const OV_WCHAR* path) = 0;
        ,
        /* 41 */ virtual int SetSimPath(const char* path) = 0;)
    /* 42 */ virtual int SetProcessPriority(int priority) = 0;
    /* 43 */ virtual int PauseScanFolder() = 0;
    /* 44 */ virtual int ResumeScanFolder() = 0;
    /* 45 */ virtual int QueryScanState(int* state) = 0;
    OV_MS_PAIR(
        /* 46 */ virtual int HideSharingFiles(const OV_WCHAR* file_path) = 0;
        ,
        /* 47 */ virtual int HideSharingFiles(const char* file_path) = 0;)
    /* 48 */ virtual int SetLogState(int flags) = 0;
    /* 49 */ virtual int GetLogState(int* state) = 0;
    OV_MS_PAIR(
        /* 50 */ virtual int Extension(int ext_cmd, const OV_WCHAR* ext_param, OV_WCHAR* ext_buf,
                                       int* ext_buf_size) = 0;
        ,
        /* 51 */ virtual int Extension(int ext_cmd, const char* ext_param, char* ext_buf,
                                       int* ext_buf_size) = 0;)
};

#undef OV_MS_PAIR

/*
 * Creates the client object.  address: null, or "a.b.c.d" or "a.b.c.d:port"
 * of the agent (an empty text selects the default host and makes the event
 * port listen on every interface).  Returns MS_RC_OK and stores the interface
 * in *out, or MS_RC_FAIL.  No connection is made until the first operation.
 */
extern "C" OV_MS_EXPORT int OV_MS_EXPORT_CALL CreateMediaServer(const char* address,
                                                                IOV_MS_MediaServer** out);

#endif /* __cplusplus */

#endif /* OVRUDIDADO_H */
