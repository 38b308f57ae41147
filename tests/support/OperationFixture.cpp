#include "support/OperationFixture.h"
#include "support/TestSeam.h"

#include <atomic>
#include <cstring>

std::string Request(const std::string& function, const std::vector<std::string>& lines) {
    std::string text = "OV_MS_ClientQuery\r\nFunction: " + function + "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    return text + "\r\n";
}

FakeReply LostReply() {
    FakeReply reply;
    reply.close_at = 0;
    return reply;
}

// Each test that needs a data directory makes its own; the rest run without.
OperationTest::OperationTest() {
    if (c.client) TestSeam::DataDir(*c.client)[0] = 0;
}

std::string OperationTest::OnlyRequest() const {
    std::vector<std::string> requests = Requests();
    return requests.size() == 1 ? requests[0] : std::string();
}

std::string OperationTest::UseDataDirectory(const std::string& name) {
    static std::atomic<int> s_next(0);
    const std::string dir = TestFolder(name + "-" + std::to_string(++s_next));
    std::strncpy(TestSeam::DataDir(client()), dir.c_str(), CClientMediaServer::kDataDirSize - 1);
    TestSeam::DataDir(client())[CClientMediaServer::kDataDirSize - 1] = 0;
    return dir;
}

// A line is "<date> <time> \t[pid][tid] <message>" ended by LF or CR LF.
std::vector<std::string> LogMessages(const std::string& log, const char* except) {
    std::vector<std::string> messages;
    std::string::size_type at = 0;
    while (at < log.size()) {
        std::string::size_type end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string::size_type ids = line.find("\t[");
        const std::string::size_type message =
            ids == std::string::npos ? ids : line.find("] ", line.find("][", ids));
        if (message != std::string::npos &&
            (!except || line.find(except, message) == std::string::npos))
            messages.push_back(line.substr(message + 2));
        at = end + 1;
    }
    return messages;
}
