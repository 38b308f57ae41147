// Buffered reader over a socket or a file descriptor: one 8192-byte receive
// buffer, refilled on request, cut into tokens up to a delimiter or of a
// fixed size.  It knows nothing of the protocols read through it, so tests
// and fuzzers drive it from a pipe or a file as well as from a socket.
#ifndef LIBSRC_ROLELEX_H
#define LIBSRC_ROLELEX_H

#include <cstdint>

#include "os/os.h"

const short LEX_OK = 10001;    // token complete
const short LEX_MORE = 10046;  // socket mode: buffered bytes exhausted, stream open
const short LEX_END = 10048;   // the input has ended

class CRoleLex {
public:
    static constexpr int kBufferSize = 8192;
    static constexpr int kSmallToken = 1023;  // longest token held in m_small
    static constexpr int kSmallFixed = 1024;  // longest fixed read held in m_small
    static constexpr int kBigSize = 1000000;  // m_big holds this many bytes plus a zero
    static constexpr int kLongestToken = 999999;

    // m_flags bits
    static constexpr unsigned char kOwnsBuffer = 1;
    static constexpr unsigned char kSocket = 2;
    static constexpr unsigned char kEnded = 8;
    static constexpr unsigned char kDatagram = 16;
    // m_mode bits
    static constexpr unsigned char kSkipLineFeeds = 2;

    CRoleLex();
    virtual ~CRoleLex();

    bool AttachSocket(os::socket_t socket);
    // File mode over a C runtime descriptor (os::ReadDescriptor): a fresh
    // owned buffer, the socket bit clear.  Token reads then refill by
    // themselves until the descriptor ends, so a test or a fuzzer drives the
    // reader, and a reply parser above it, from a pipe or a file.
    bool AttachFile(int fd);
    bool Fill();
    int ReadUntil(char delimiter);
    int ReadFixed(int count);

    // The bytes buffered and not yet read, for a parser that works on them
    // in place, and how its owner says how many it took (at most all).
    const char* Unread() const { return m_buf + m_pos; }
    int UnreadLength() const { return m_len - m_pos; }
    void Consume(int count);
    // Up to `count` bytes straight into `out`: what is buffered first, else
    // one receive (or read) into `out` itself, past the buffer, so a large
    // read costs one copy and one call.  Returns the bytes taken, 0 when a
    // receive was interrupted, -1 when the input has ended or failed.
    int ReadDirect(char* out, int count);

    // The buffer, for tests: bytes held, and the index of the next unread.
    const char* Buffer() const { return m_buf; }
    int Length() const { return m_len; }
    int Position() const { return m_pos; }

    // The fields, labelled by who may touch them:
    //   public     the owner sets it, the reader reads it;
    //   read-only  the reader sets it, the owner and the tests read it;
    //   private    the reader's own storage, reached through the ones above.
    unsigned char m_flags;      // read-only: kOwnsBuffer, kSocket, kEnded, kDatagram
    int m_fd;                   // read-only: the attached socket or descriptor, -1 none
    std::uint32_t m_last_tick;  // public: the tick of the last rate-limited receive
                                // (a daemon connection keeps its last idle notice here)
    int m_rate;                 // public: a receive limit in bytes per second, 0 none
    unsigned char m_mode;       // public: kSkipLineFeeds
    short m_status;             // read-only: LEX_OK, LEX_MORE or LEX_END of the last read
    char m_small[1026];         // private: the token's storage up to kSmallFixed
    char* m_big;                // private: the larger token's storage, made on demand
    char* m_token;              // read-only: the current token (m_small or m_big), ended by 0
    int m_token_len;            // read-only: its length

private:
    char* m_buf;  // kBufferSize bytes and a zero
    int m_len;    // bytes held
    int m_pos;    // the next unread

    void Attach(int fd);
    int Receive(char* out, int room);
    bool MoreBytes();         // the end-of-data rule: true when a byte is unread
    short EndStatus() const;  // LEX_MORE or LEX_END once no byte can be had
    void UseSmallToken();
    bool IsBlank(char c) const;

    CRoleLex(const CRoleLex&);
    CRoleLex& operator=(const CRoleLex&);
};

#endif  // LIBSRC_ROLELEX_H
