// The event datagram handler on arbitrary datagrams, with a result file
// present in the data directory, present elsewhere, or missing.  The host's
// handler records each call; the texts it gets must be terminated within
// their bounds and be what the datagram and the file say, and only a type
// 1006 event may delete a result file, and only inside the data directory.
//
// Input: a control byte (where the result file is, whether the datagram
// names it), the file's bytes, then the datagram's header fields and text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "FuzzSupport.h"
#include "common/ResultFiles.h"
#include "common/Text.h"
#include "tests/support/TestSeam.h"
#include "os/testing.h"

namespace {

const std::size_t kPathUnits = 1024;  // the handler's text bounds, terminator included
const std::size_t kResultUnits = 4096;

class RecordingHost : public IOV_MS_EventHandler {
public:
    int calls = 0;
    int type = 0;
    int status = 0;
    wstring_t path;
    wstring_t result;
    void Path(int t, int s, const OV_WCHAR* p) {
        ++calls;
        type = t;
        status = s;
        FUZZ_CHECK(p != 0, "a path text");
        const std::size_t n = os::WideLength(p);
        FUZZ_CHECK(n < kPathUnits, "the path within its buffer");
        path.assign(p, n);
    }
    void OnNotifyPath1(int s, const OV_WCHAR* p) override { Path(MS_EVENT_PATH_1, s, p); }
    void OnNotifyPath2(int s, const OV_WCHAR* p) override { Path(MS_EVENT_PATH_2, s, p); }
    void OnNotifyPath3(int s, const OV_WCHAR* p) override { Path(MS_EVENT_PATH_3, s, p); }
    void OnNotifyPath4(int s, const OV_WCHAR* p) override { Path(MS_EVENT_PATH_4, s, p); }
    void OnNotifyServerWakeUP(int s) override {
        ++calls;
        type = MS_EVENT_SERVER_WAKEUP;
        status = s;
    }
    void OnNotifyReserved(int) override {
        FUZZ_CHECK(false, "the reserved operation is never called");
    }
    void OnNotifyPathResult(int s, const OV_WCHAR* p, const OV_WCHAR* r) override {
        Path(MS_EVENT_PATH_RESULT, s, p);
        FUZZ_CHECK(r != 0, "a result text");
        const std::size_t n = os::WideLength(r);
        FUZZ_CHECK(n < kResultUnits, "the result within its buffer");
        result.assign(r, n);
    }
};

void Put32(std::string* out, std::int32_t value) {
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The result text the host must get from a file's bytes: read in text mode
// (CR LF as LF), up to the first zero byte, converted when it fits.
wstring_t ExpectedResult(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text.push_back(bytes[i]);
    }
    if (text.size() > 3 * (kResultUnits - 1)) return wstring_t();
    text = text.substr(0, std::strlen(text.c_str()));
    const wstring_t wide = ToUtf16(text.c_str(), static_cast<int>(text.size()));
    return wide.size() < kResultUnits ? wide : wstring_t();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CClientMediaServer& client = FuzzClient();
    FuzzedDataProvider input(data, size);
    const int where =
        input.ConsumeIntegralInRange<int>(0, 3);  // 0 data dir, 1 outside, 2 missing, 3 raw text
    const std::string file_bytes =
        input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 13000));

    // Names of the result-file form, the one the client reads and deletes:
    // in the data directory, outside it, and one that is missing.
    const std::string name =
        std::string(kResultFilePrefix) + "0123456789abcdef0123456789abcdef" + kResultFileSuffix;
    const std::string missing =
        std::string(kResultFilePrefix) + "fedcba9876543210fedcba9876543210" + kResultFileSuffix;
    const std::string inside = std::string(TestSeam::DataDir(client)) + name;
    const std::string outside = FuzzRoot() + OS_SEP + name;
    std::string result_path;
    if (where == 0 || where == 1) {
        result_path = where == 0 ? inside : outside;
        std::FILE* file = os::OpenFile(result_path.c_str(), "wb");
        if (!file) return 0;
        std::fwrite(file_bytes.data(), 1, file_bytes.size(), file);
        std::fclose(file);
    } else if (where == 2) {
        result_path = std::string(TestSeam::DataDir(client)) + missing;
    }

    static const std::int32_t kTypes[] = {MS_EVENT_PATH_1,
                                          MS_EVENT_PATH_2,
                                          MS_EVENT_PATH_3,
                                          MS_EVENT_PATH_4,
                                          MS_EVENT_SERVER_WAKEUP,
                                          MS_EVENT_PATH_RESULT,
                                          1000,
                                          1007,
                                          -1};
    const std::int32_t type = input.ConsumeBool() ? kTypes[input.ConsumeIntegralInRange<int>(0, 8)]
                                                  : input.ConsumeIntegral<std::int32_t>();
    const std::int32_t status = input.ConsumeIntegral<std::int32_t>();
    std::string file_path = input.ConsumeRandomLengthString(3000);
    if (where == 3) result_path = input.ConsumeRandomLengthString(2000);
    const bool honest_length = input.ConsumeBool();
    const std::int32_t text_length = honest_length ? static_cast<std::int32_t>(file_path.size() + 1)
                                                   : input.ConsumeIntegral<std::int32_t>();
    std::string datagram;
    Put32(&datagram, type);
    Put32(&datagram, status);
    Put32(&datagram, text_length);
    datagram += file_path;
    datagram += result_path;
    datagram.push_back(0);
    // A cut datagram: the header or the text may end anywhere.
    const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, datagram.size() + 8);
    if (cut < datagram.size()) datagram.resize(cut);
    if (datagram.size() > static_cast<std::size_t>(CDaemon::kDatagramSize))
        datagram.resize(CDaemon::kDatagramSize);

    RecordingHost host;
    TestSeam::EventHandler(client).SetHostHandler(&host);
    TestSeam::EventHandler(client)(static_cast<int>(datagram.size()), datagram.data());
    TestSeam::EventHandler(client).SetHostHandler(nullptr);

    const bool known = type >= MS_EVENT_PATH_1 && type <= MS_EVENT_PATH_RESULT;
    // The type is the first field; a datagram shorter than it has type 0.
    FUZZ_CHECK(host.calls == (known && datagram.size() >= 4 ? 1 : 0),
               "one host call for a known type, none for another");
    if (host.calls) FUZZ_CHECK(host.type == type, "the operation of the datagram's type");

    // A whole, honest datagram: the texts are what it carries.
    const bool whole = datagram.size() == 12 + file_path.size() + result_path.size() + 1 &&
                       honest_length && std::memchr(file_path.data(), 0, file_path.size()) == 0 &&
                       std::memchr(result_path.data(), 0, result_path.size()) == 0;
    if (whole && host.calls && type != MS_EVENT_SERVER_WAKEUP) {
        FUZZ_CHECK(host.status == status, "the status passed through");
        const wstring_t expected_path =
            ToUtf16(file_path.c_str(), static_cast<int>(file_path.size()));
        FUZZ_CHECK(host.path == (expected_path.size() < kPathUnits ? expected_path : wstring_t()),
                   "the file path converted, or empty when it does not fit");
    }
    const bool present = where == 0 || where == 1;
    const bool named = whole && !result_path.empty() && result_path.size() < 1024;
    if (whole && type == MS_EVENT_PATH_RESULT && host.calls && where != 3) {
        const wstring_t expected = where == 0 && named ? ExpectedResult(file_bytes) : wstring_t();
        FUZZ_CHECK(host.result == expected,
                   "the result text is the data directory's file, else empty");
    }
    if (present) {
        const bool gone = !os::PathExists(result_path.c_str());
        const bool may_go = where == 0 && type == MS_EVENT_PATH_RESULT;
        FUZZ_CHECK(!gone || may_go,
                   "only a 1006 event deletes a result file, and only in the data directory");
        if (whole && named && may_go && host.calls)
            FUZZ_CHECK(gone, "a 1006 event deletes its result file");
        os::RemoveFile(result_path.c_str());
    }
    return 0;
}
