// The pages of the agent's hidden-path list as ovms reads them.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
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

// Any path reads back whole: '|' (which separates entries) and '%' (which
// begins a code) among them; a path without them is its own entry, as an
// agent before the codes wrote it.
TEST(HiddenPages, EntriesReadBackIntoTheirPaths) {
    struct CCase {
        std::string path;
        std::string entry;
    };
    const CCase cases[] = {
        {"/srv/media/a.mp3", "/srv/media/a.mp3"},
        {"C:\\Music\\\xc3\xbc b", "C:\\Music\\\xc3\xbc b"},
        {"/srv/AC|DC", "/srv/AC%7CDC"},
        {"|", "%7C"},
        {"||a|", "%7C%7Ca%7C"},
        {"/srv/100%", "/srv/100%25"},
        {"/srv/a%7Cb", "/srv/a%257Cb"},  // a path that looks like a code
        {"/srv/%25", "/srv/%2525"},
        {"/a\rb\nc", "/a%0Db%0Ac"},
        {"", ""},
    };
    std::vector<std::string> paths;
    std::string page = std::to_string(std::size(cases));
    for (const CCase& c : cases) {
        EXPECT_EQ(tools::HiddenEntry(c.path), c.entry) << c.path;
        std::size_t total = 0;
        std::vector<std::string> one;
        ASSERT_TRUE(tools::ParseHiddenPage("1|" + c.entry, &total, &one)) << c.entry;
        EXPECT_EQ(one, std::vector<std::string>{c.path}) << c.entry;
        page += "|" + tools::HiddenEntry(c.path);
        paths.push_back(c.path);
    }
    std::size_t total = 0;
    std::vector<std::string> all;
    ASSERT_TRUE(tools::ParseHiddenPage(page, &total, &all));
    EXPECT_EQ(all, paths) << page;
}

// What no agent writes now is read leniently: codes in small letters, and a
// '%' that begins no code is kept (an agent before the codes listed
// "/100% hits" as it is).
TEST(HiddenPages, AnUnknownCodeIsKeptAsItIs) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a%7cb", "/a|b"},     {"/100% hits", "/100% hits"}, {"/a%", "/a%"},
        {"/a%2", "/a%2"},       {"/a%41", "/a%41"},           {"/a%%25", "/a%%"},
        {"/a%0d%0a", "/a\r\n"}, {"%zz%7C", "%zz|"},
    };
    for (const auto& [entry, path] : cases) {
        std::size_t total = 0;
        std::vector<std::string> entries;
        ASSERT_TRUE(tools::ParseHiddenPage("1|" + entry, &total, &entries)) << entry;
        EXPECT_EQ(entries, std::vector<std::string>{path}) << entry;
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
