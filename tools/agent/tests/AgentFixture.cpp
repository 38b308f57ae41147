#include "tools/agent/tests/AgentFixture.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "os/testing.h"
#include "supervision/DataPaths.h"
#include "tests/support/TestSeam.h"
#include "tools/agent/State.h"
#include "os/tools.h"

namespace {

// This process's folder of data directories, "agent-tests<S><process><S>" in
// the computed one, removed as a whole when the tests end: under Wine each
// removal runs the Unix rm (Wine's own calls follow a planted link even to
// delete it), which costs a process start.
class DataDirectories : public ::testing::Environment {
public:
    static std::string& Folder() {
        static std::string s_folder;
        return s_folder;
    }
    void TearDown() override {
        if (Folder().empty()) return;
        EXPECT_TRUE(os::RemoveTree(Folder().c_str())) << Folder();
        // "agent-tests" too, unless another test program has a folder in it.
        std::string parent = Folder().substr(0, Folder().size() - 1);
        os::RemoveDirectoryUtf8(parent.substr(0, parent.find_last_of(OS_SEP_CHAR)).c_str());
        Folder().clear();
    }
};

::testing::Environment* const s_data_directories =
    ::testing::AddGlobalTestEnvironment(new DataDirectories);

}  // namespace

std::string FreshDataDirectory() {
    static std::atomic<int> s_made(0);
    std::string& folder = DataDirectories::Folder();
    if (folder.empty()) {
        char directory[kDataDirectorySize];
        if (!ComputeDataDirectory(directory, sizeof directory)) return std::string();
        folder = std::string(directory) + "agent-tests" + OS_SEP +
                 std::to_string(os::CurrentProcessId()) + OS_SEP;
        os::RemoveTree(folder.c_str());  // left by a run before with the same process number
    }
    const std::string fresh = folder + std::to_string(++s_made) + OS_SEP;
    CreatePath(fresh.c_str());
    return os::IsDirectory(fresh.c_str()) ? fresh : std::string();
}

void UseDataDirectory(IOV_MS_MediaServer* server, const std::string& folder) {
    CClientMediaServer* client = static_cast<CClientMediaServer*>(server);
    char* data_dir = TestSeam::DataDir(*client);
    if (folder.size() < static_cast<std::size_t>(CClientMediaServer::kDataDirSize)) {
        std::memcpy(data_dir, folder.c_str(), folder.size() + 1);
        TestSeam::SettingsPath(*client) = folder + "OVMSServer.ini";
    } else {
        ADD_FAILURE() << "too long for a data directory: " << folder;
    }
}

void AgentFixture::SetUp() {
    ASSERT_TRUE(os::SocketsStartup());
    m_data_dir = FreshDataDirectory();
    ASSERT_FALSE(m_data_dir.empty()) << "no data directory of the test's own";
    m_options.data_dir = m_data_dir;
    m_media = m_data_dir + "test-media" + OS_SEP;
    os::MakeDirectoryUtf8(m_media.c_str());
    m_options.quiet = true;
    // The workers wherever the system has them (Linux); the Windows build
    // and the programs other tests start keep a thread on each connection.
    m_options.serving = agent::ConnectionServing::kWorkers;
    StartAgent();
}

void AgentFixture::TearDown() { KillAgent(); }

void AgentFixture::StartAgent() {
    m_agent.reset(new agent::CAgent(m_options));
    ASSERT_TRUE(m_agent->Start()) << m_agent->Error();
}

void AgentFixture::KillAgent() {
    if (m_agent) m_agent->Stop();
    m_agent.reset();
}

std::string AgentFixture::MediaFile(const std::string& relative, std::size_t bytes) {
    std::string path = m_media + relative;
    const std::size_t cut = path.find_last_of("/\\");
    os::MakeDirectoryUtf8(path.substr(0, cut).c_str());
    std::FILE* file = os::OpenFileUtf8(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        for (std::size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(i * 7 % 251), file);
        std::fclose(file);
    }
    return path;
}

namespace {

// How long a request waits for the agent's answer: it returns as soon as
// the answer is there, and a loaded machine under Wine may take seconds to
// save a large state file before it answers.
const int kReplyWaitMs = 30000;

std::string ReadAll(os::socket_t socket) {
    std::string text;
    char buffer[4096];
    int n;
    while ((n = os::Receive(socket, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

std::string AgentFixture::Exchange(const std::string& request) {
    return ExchangeOver(os::TcpSocket(), request);
}

std::string AgentFixture::ExchangeOver(os::socket_t socket, const std::string& request) {
    EXPECT_NE(socket, os::kNoSocket);
    if (socket == os::kNoSocket) return std::string();
    EXPECT_TRUE(os::Connect(socket, os::kLoopback, m_agent->Port()));
    return ExchangeConnected(socket, request);
}

std::string AgentFixture::ExchangeConnected(os::socket_t socket, const std::string& request) {
    std::string reply;
    os::SetReceiveTimeout(socket, kReplyWaitMs);
    os::Send(socket, request.data(), static_cast<int>(request.size()));
    char buffer[4096];
    // One reply: up to the blank line (these tests ask for no bodies).
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const int n = os::Receive(socket, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    os::CloseSocket(socket);
    return reply;
}

int AgentFixture::HttpGet(const std::string& url, const std::string& range, std::string* body) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::size_t slash = url.find('/', prefix.size());
    const int port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
    const os::socket_t socket = os::TcpSocket();
    if (!os::Connect(socket, os::kLoopback, static_cast<std::uint16_t>(port))) return -1;
    os::SetReceiveTimeout(socket, kReplyWaitMs);
    std::string request = "GET " + url.substr(slash) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.empty()) request += "Range: " + range + "\r\n";
    request += "\r\n";
    os::Send(socket, request.data(), static_cast<int>(request.size()));
    const std::string response = ReadAll(socket);
    os::CloseSocket(socket);
    const std::size_t end = response.find("\r\n\r\n");
    if (response.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return -1;
    *body = response.substr(end + 4);
    return std::atoi(response.c_str() + 9);
}
