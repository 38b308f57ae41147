// The reply parser on arbitrary bytes, cut where the input says: the agent's
// stream arrives in packets of a packet pipe, so each receive of the reader
// takes one piece.  Replies are parsed until the stream ends; then a sound
// reply on a fresh stream must parse as it should, whatever the garbage left
// behind in the reader or the reply fields.
//
// Input: pieces of [length byte][bytes], at most 64 of them; a length byte
// of 0 asks for a long piece (up to 9000 bytes, more than the buffer).
#include <cstring>

#include "FuzzSupport.h"

namespace {

const int kMaxPieces = 64;

// Writes the pieces into a packet pipe, closes its writing end and attaches
// the reader to it.  Returns the reading end, -1 when no pipe could be had.
int FeedReader(CClientMediaServer& client, const std::string* pieces, int count) {
    int fds[2];
    if (!os::MakePacketPipe(fds)) return -1;
    for (int i = 0; i < count; ++i) {
        const std::string& piece = pieces[i];
        // An empty write would read as the end of the stream.
        if (!piece.empty())
            os::WriteDescriptor(fds[1], piece.data(), static_cast<int>(piece.size()));
    }
    os::CloseDescriptor(fds[1]);
    client.m_reader.AttachFile(fds[0]);
    client.m_socket = os::kNoSocket;  // the reader's descriptor is no socket to close
    client.m_connected = true;
    return fds[0];
}

void CheckReader(const CRoleLex& reader) {
    FUZZ_CHECK(reader.m_buf != 0, "the reader keeps a buffer");
    FUZZ_CHECK(reader.m_len >= 0 && reader.m_len <= CRoleLex::kBufferSize,
               "m_len within the buffer");
    FUZZ_CHECK(reader.m_token == reader.m_small || reader.m_token == reader.m_big,
               "the token is one of the reader's buffers");
    FUZZ_CHECK(reader.m_token[reader.m_token_len] == 0, "the token is terminated");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CClientMediaServer& client = FuzzClient();
    std::string pieces[kMaxPieces];
    int count = 0;
    std::size_t at = 0;
    while (at < size && count < kMaxPieces) {
        std::size_t length = data[at++];
        if (length == 0 && at + 1 < size) {
            length = (static_cast<std::size_t>(data[at]) << 8 | data[at + 1]) % 9001;
            at += 2;
        }
        if (length > size - at) length = size - at;
        pieces[count++].assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }

    const int fd = FeedReader(client, pieces, count);
    if (fd < 0) return 0;
    // Each reply ends with the connection open or closed; an open one is
    // asked for the next reply, as the next operation would.
    for (int replies = 0; replies < 200 && client.m_connected; ++replies) {
        // Any status the agent sends passes through as the result, so the
        // code itself proves nothing here; the state after it does.
        client.ReceiveReply();
        FUZZ_CHECK(client.m_body.size() <= static_cast<std::size_t>(CClientMediaServer::kMaxBody),
                   "the body within its limit");
        CheckReader(client.m_reader);
    }
    FUZZ_CHECK(!client.m_connected, "the stream's end closes the connection");
    os::CloseDescriptor(fd);

    // A sound reply on a new connection: every field it carries is taken,
    // the body whole, and nothing of the garbage survives.
    static const char kBody[] = "C:\\Media\\One\r\nC:\\Media\\Two\r\n";
    std::string sound = "0\r\nSTATE: 7\r\nFriendlyName: a:b \r\nCOUNT: 2\r\nContent-Length: ";
    sound += std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
    std::string split[3];
    const std::size_t cut = size ? data[0] % sound.size() : sound.size() / 2;
    split[0] = sound.substr(0, cut);
    split[1] = sound.substr(cut);
    const int fd2 = FeedReader(client, split, 2);
    if (fd2 < 0) return 0;
    const int rc = client.ReceiveReply();
    FUZZ_CHECK(rc == MS_RC_OK, "a sound reply parses");
    FUZZ_CHECK(client.m_connected, "a sound reply leaves the connection open");
    FUZZ_CHECK(client.m_state == 7, "STATE taken");
    FUZZ_CHECK(client.m_count == 2, "COUNT taken");
    FUZZ_CHECK(client.m_friendly_name == "a:b ", "a text value with its colon and trailing blank");
    FUZZ_CHECK(client.m_body == kBody, "the body whole");
    CheckReader(client.m_reader);
    client.CloseConnection();
    os::CloseDescriptor(fd2);
    return 0;
}
