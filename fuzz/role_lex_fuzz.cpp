// CRoleLex under arbitrary sequences of Fill, ReadUntil and ReadFixed, in
// both modes, checked against a model of the stream: every token must be the
// bytes the model says, every unread byte the next bytes of the stream, and
// every status the one the reader's rules give.
//
// Socket mode reads one end of a socket pair; the input's own operations
// send pieces into the other end and may close it, so receives are cut
// where the input says.  File mode reads a pipe that holds the whole stream
// (the token reads refill by themselves there).
//
// Input: a mode byte, then operations of one byte each with their operands.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "libsrc/RoleLex.h"
#include "os/testing.h"

namespace {

bool IsBlank(char c, bool line_feeds) { return c == ' ' || c == '\t' || (c == '\n' && line_feeds); }

// The stream as the reader must see it: `stream` is everything written,
// [consumed, received) what the reader holds unread.
struct Model {
    bool socket_mode;
    std::string stream;
    std::size_t consumed = 0;
    std::size_t received = 0;  // socket mode: bytes the reader has taken in
    bool closed = false;       // socket mode: the sender has closed
    bool ended = false;        // socket mode: bit 3, set by a failed Fill
    short status = 0;
    // The end of what a token read may reach: socket mode never refills.
    std::size_t Reach() const { return socket_mode ? received : stream.size(); }
    short EndStatus(bool ended_now) const { return socket_mode && !ended_now ? LEX_MORE : LEX_END; }
};

// The reader's unread bytes are the stream's next bytes: this also fixes
// model.received in file mode, where refills happen inside the reads.
void CheckUnread(const CRoleLex& lex, Model& model) {
    FUZZ_CHECK(lex.Position() >= 0 && lex.Position() <= lex.Length(), "m_pos within m_len");
    FUZZ_CHECK(lex.Length() <= CRoleLex::kBufferSize, "m_len within the buffer");
    const std::size_t unread = static_cast<std::size_t>(lex.Length() - lex.Position());
    FUZZ_CHECK(model.consumed + unread <= model.stream.size(), "no byte that was not sent");
    FUZZ_CHECK(std::memcmp(lex.Buffer() + lex.Position(), model.stream.data() + model.consumed,
                           unread) == 0,
               "the unread bytes are the stream's next bytes");
    if (model.socket_mode)
        FUZZ_CHECK(model.consumed + unread == model.received,
                   "socket mode: no receive inside a read");
    else
        model.received = model.consumed + unread;
}

void CheckToken(const CRoleLex& lex, std::size_t length) {
    FUZZ_CHECK(lex.m_token_len == static_cast<int>(length), "the token's length");
    FUZZ_CHECK(lex.m_token[lex.m_token_len] == 0, "the token is terminated");
    FUZZ_CHECK(lex.m_token == lex.m_small || lex.m_token == lex.m_big,
               "the token is one of the buffers");
}

void ModelReadUntil(CRoleLex& lex, Model& model, char delimiter) {
    const bool line_feeds = (lex.m_mode & CRoleLex::kSkipLineFeeds) != 0;
    const bool ended_before =
        model.socket_mode ? model.ended : (lex.m_flags & CRoleLex::kEnded) != 0;
    const int n = lex.ReadUntil(delimiter);
    const std::size_t reach = model.Reach();
    std::size_t at = model.consumed;
    short status;
    std::size_t token_from = at;
    std::size_t token_length = 0;
    if (ended_before) {
        status = LEX_END;
    } else if (at >= reach) {
        status = model.EndStatus(model.ended);
    } else {
        while (at < reach && IsBlank(model.stream[at], line_feeds)) ++at;
        if (at >= reach) {
            status = model.EndStatus(model.ended);
        } else {
            token_from = at;
            while (at < reach && model.stream[at] != delimiter &&
                   token_length < CRoleLex::kLongestToken) {
                ++at;
                ++token_length;
            }
            status = (at >= reach && model.socket_mode && !model.ended) ? LEX_MORE : LEX_OK;
        }
    }
    FUZZ_CHECK(n == static_cast<int>(token_length), "ReadUntil's count");
    FUZZ_CHECK(lex.m_status == status, "ReadUntil's status");
    CheckToken(lex, token_length);
    FUZZ_CHECK((token_length > static_cast<std::size_t>(CRoleLex::kSmallToken)) ==
                   (lex.m_token == lex.m_big),
               "a token longer than 1023 lives in m_big, a shorter one in m_small");
    FUZZ_CHECK(std::memcmp(lex.m_token, model.stream.data() + token_from, token_length) == 0,
               "ReadUntil's token is the stream's bytes");
    model.consumed = at;
    model.status = status;
    if (!model.socket_mode && at >= model.stream.size() && token_length > 0 && status == LEX_OK)
        FUZZ_CHECK(lex.Position() == lex.Length(), "file mode: the stream's end ends the token");
}

void ModelReadFixed(CRoleLex& lex, Model& model, int count) {
    const int n = lex.ReadFixed(count);
    int want = count < CRoleLex::kBigSize ? count : CRoleLex::kBigSize;
    if (want < 0) want = 0;
    const std::size_t available = model.Reach() - model.consumed;
    const std::size_t take =
        static_cast<std::size_t>(want) < available ? static_cast<std::size_t>(want) : available;
    if (take < static_cast<std::size_t>(want))
        model.status = model.EndStatus(model.socket_mode ? model.ended : true);
    FUZZ_CHECK(n == static_cast<int>(take), "ReadFixed's count");
    FUZZ_CHECK(lex.m_status == model.status, "ReadFixed's status (unchanged when all was taken)");
    CheckToken(lex, take);
    FUZZ_CHECK(
        want <= CRoleLex::kSmallFixed ? lex.m_token == lex.m_small : lex.m_token == lex.m_big,
        "ReadFixed's buffer by the count asked");
    FUZZ_CHECK(std::memcmp(lex.m_token, model.stream.data() + model.consumed, take) == 0,
               "ReadFixed's bytes are the stream's bytes");
    model.consumed += take;
}

void ModelFill(CRoleLex& lex, Model& model) {
    const bool full_unread = lex.Length() >= CRoleLex::kBufferSize && lex.Position() <= 0;
    const std::size_t pending = model.stream.size() - model.received;
    // A pipe holds the whole stream and has no writer: it is closed.
    const bool closed = model.closed || !model.socket_mode;
    // A receive with nothing pending on an open stream would wait forever.
    if (pending == 0 && !closed && !full_unread) return;
    const bool ok = lex.Fill();
    const std::size_t before = model.received;
    model.received = model.consumed + static_cast<std::size_t>(lex.Length() - lex.Position());
    if (full_unread) {
        FUZZ_CHECK(ok, "a full, unread buffer: Fill goes on without receiving");
        FUZZ_CHECK(model.received == before, "a full, unread buffer receives nothing");
    } else if (pending == 0) {
        FUZZ_CHECK(!ok, "Fill at the stream's end fails");
        FUZZ_CHECK((lex.m_flags & CRoleLex::kEnded) != 0, "a failed Fill sets bit 3");
    } else {
        FUZZ_CHECK(ok, "Fill with bytes pending succeeds");
        FUZZ_CHECK(model.received > before, "Fill with bytes pending receives");
        // The zero after the last byte is stored by a receive; a failed one
        // leaves the old byte there, which no read looks at.
        FUZZ_CHECK(lex.Buffer()[lex.Length()] == 0, "a zero after the last byte received");
        FUZZ_CHECK((lex.m_flags & CRoleLex::kEnded) == 0, "a Fill that received clears bit 3");
    }
    if (model.socket_mode) {
        if (!full_unread) model.ended = !ok;
        FUZZ_CHECK(((lex.m_flags & CRoleLex::kEnded) != 0) == model.ended,
                   "bit 3 as the model has it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Model model;
    model.socket_mode = input.ConsumeBool();
    CRoleLex lex;
    os::socket_t pair[2] = {os::kNoSocket, os::kNoSocket};
    int fds[2] = {-1, -1};
    if (model.socket_mode) {
        if (!os::MakeSocketPair(pair)) return 0;
        lex.AttachSocket(pair[0]);
    } else {
        // The whole stream first: what the operations would send.
        model.stream =
            input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 60000));
        if (!os::MakePipe(fds)) return 0;
        if (!model.stream.empty() && os::WriteDescriptor(fds[1], model.stream.data(),
                                                         static_cast<int>(model.stream.size())) !=
                                         static_cast<int>(model.stream.size())) {
            os::CloseDescriptor(fds[0]);
            os::CloseDescriptor(fds[1]);
            return 0;
        }
        os::CloseDescriptor(fds[1]);
        lex.AttachFile(fds[0]);
    }
    static const char kDelimiters[] = {'\r', '\n', ',', ':', ' ', '\0', 'a'};
    for (int step = 0; step < 400 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
                ModelFill(lex, model);
                break;
            case 1:
                ModelReadUntil(lex, model, kDelimiters[input.ConsumeIntegralInRange<int>(0, 6)]);
                break;
            case 2:
                ModelReadUntil(lex, model, input.ConsumeIntegral<char>());
                break;
            case 3: {
                int count = input.ConsumeIntegralInRange<int>(-2, 3000);
                if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
                    count = input.ConsumeIntegral<int>();
                ModelReadFixed(lex, model, count);
                break;
            }
            case 4:
                // Sends stay well inside the socket's buffer: a send that had to
                // wait for the reader would wait forever.
                if (model.socket_mode && !model.closed &&
                    model.stream.size() - model.received < 65536) {
                    const std::string piece = input.ConsumeBytesAsString(
                        input.ConsumeIntegralInRange<std::size_t>(1, 9000));
                    if (!piece.empty() &&
                        os::Send(pair[1], piece.data(), static_cast<int>(piece.size())) ==
                            static_cast<int>(piece.size()))
                        model.stream += piece;
                }
                break;
            case 5:
                if (model.socket_mode && !model.closed) {
                    os::ShutdownSocket(pair[1]);
                    model.closed = true;
                }
                break;
            case 6:
                lex.m_mode ^= CRoleLex::kSkipLineFeeds;
                break;
        }
        CheckUnread(lex, model);
    }
    os::CloseSocket(pair[0]);
    os::CloseSocket(pair[1]);
    os::CloseDescriptor(fds[0]);
    return 0;
}
