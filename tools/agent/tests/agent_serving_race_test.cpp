// The file server against a file of a share swapped, over and over, for a
// link to a file outside every share while it is fetched (a local user who
// may write the shared folder): not one fetch may carry the outside file.
// Bounded in count and time; the figures are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "os/os.h"
#include "os/testing.h"
#include "os/tools.h"
#include "tools/agent/tests/AgentFixture.h"

namespace {

// This is the first line of a request to the agent. A Function line, its argument lines and an
// empty line follow it in the calls below.
const std::string kQuery = "OV_MS_ClientQuery\r\n";
const int kFetches = 2000;
// Whichever of the two bounds is met first ends the loop. The clock is read between fetches, so a
// fetch begun just before the deadline still runs to its end.
const int kSeconds = 30;

// The file is closed even when the write failed. The result of the close counts too, because
// buffered text may reach the disk only then.
bool WriteText(const std::string& path, const char* text) {
    std::FILE* file = os::OpenFileUtf8(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fputs(text, file) >= 0;
    return std::fclose(file) == 0 && ok;
}

// Gives the text after "key: " up to the line's end, or an empty string when the key is absent.
// For "FileURL" it skips 7 + 2 characters. With no line end, substr stops at the end of the reply.
std::string Field(const std::string& reply, const std::string& key) {
    const std::size_t at = reply.find(key + ": ");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size() + 2;
    return reply.substr(from, reply.find("\r\n", from) - from);
}

class ServingRace : public AgentFixture {};

TEST_F(ServingRace, ASwappedFileNeverServesTheOutsideFile) {
    const std::string outside_dir = m_data_dir + "race-outside";
    os::MakeDirectoryUtf8(outside_dir.c_str());
    const std::string outside = outside_dir + OS_SEP "secret.mp3";
    ASSERT_TRUE(WriteText(outside, "outside"));
    const std::string folder = m_media + "race";
    os::MakeDirectoryUtf8(folder.c_str());
    const std::string song = folder + OS_SEP "song.mp3";
    // Both texts are seven bytes long, so a length cannot tell the two files apart; the body has
    // to be compared.
    ASSERT_TRUE(WriteText(song, "inside!"));
    ASSERT_EQ(Exchange(kQuery + "Function: StartMediaServer\r\n\r\n"), "0\r\n\r\n");
    ASSERT_EQ(Exchange(kQuery + "Function: ShareFolder\r\nFolder: " + folder + "\r\n\r\n"),
              "0\r\n\r\n");
    const std::string url = Field(
        Exchange(kQuery + "Function: GetURLfromPath\r\nFilePath: " + song + "\r\n\r\n"), "FileURL");
    ASSERT_FALSE(url.empty());
    std::string body;
    // One fetch before the swaps begin shows that the URL does serve the shared file. Otherwise a
    // server refusing everything would pass.
    ASSERT_EQ(HttpGet(url, "", &body), 200);
    ASSERT_EQ(body, "inside!");

    void* swapper = os::StartLinkSwapper(song.c_str(), outside.c_str(), "inside!");
    if (swapper == nullptr) GTEST_SKIP() << "this system makes no symbolic link";
    os::BeginLinkSwaps(swapper);
    int fetches = 0, inside = 0, outside_served = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (fetches < kFetches && std::chrono::steady_clock::now() < deadline) {
        ++fetches;
        const int status = HttpGet(url, "", &body);
        // A 200 with any other body, such as an empty one, enters none of the three counts, so
        // their sum may be less than the fetches.
        if (status == 200 && body == "outside") ++outside_served;
        if (status == 200 && body == "inside!") ++inside;
        if (status != 200) ++refused;
    }
    const int swaps = os::StopLinkSwapper(swapper);
    std::printf("%d fetches, %d swaps: %d served the shared file, %d the outside one, %d refused\n",
                fetches, swaps, inside, outside_served, refused);
    EXPECT_EQ(outside_served, 0);
    EXPECT_NE(swaps, 0) << "the swapper made no swap: the race was not run";
}

}  // namespace
