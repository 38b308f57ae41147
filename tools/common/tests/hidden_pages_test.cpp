// The pages of the agent's hidden-path list as ovms reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/HiddenPages.h"

namespace {

TEST(HiddenPages, PagesGiveTheCountAndTheirEntries) {
    struct CCase {
        std::string page;
        bool parsed;
        std::size_t total;
        std::vector<std::string> entries;
    };
    const CCase cases[] = {
        {"0", true, 0, {}},
        {"1|/srv/media/a.mp3", true, 1, {"/srv/media/a.mp3"}},
        {"3|/a|/b c|C:\\d\\e ü", true, 3, {"/a", "/b c", "C:\\d\\e ü"}},
        {"5|/a|/b", true, 5, {"/a", "/b"}},  // a page of a longer list
        {"2|", true, 2, {""}},
        {"123456789", true, 123456789, {}},
        {"", false, 0, {}},
        {"|/a", false, 0, {}},
        {"x|/a", false, 0, {}},
        {"-1|/a", false, 0, {}},
        {"1234567890|/a", false, 0, {}},  // more than any list the agent keeps
        {"7 |/a", false, 0, {}},
    };
    for (const CCase& c : cases) {
        std::size_t total = 0;
        std::vector<std::string> entries;
        EXPECT_EQ(tools::ParseHiddenPage(c.page, &total, &entries), c.parsed) << c.page;
        EXPECT_EQ(total, c.total) << c.page;
        EXPECT_EQ(entries, c.entries) << c.page;
    }
}

// Pages append: the entries of two pages follow each other.
TEST(HiddenPages, PagesAppend) {
    std::size_t total = 0;
    std::vector<std::string> entries;
    ASSERT_TRUE(tools::ParseHiddenPage("3|/a|/b", &total, &entries));
    ASSERT_TRUE(tools::ParseHiddenPage("3|/c", &total, &entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(total, 3u);
}

}  // namespace
