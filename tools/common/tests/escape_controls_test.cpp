// Names shown on a terminal, by ovms and in the agent's log: control
// characters and bytes that are no UTF-8 escaped, every letter kept.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/Escape.h"

TEST(EscapeControls, ControlsAndBrokenBytesEscapedLettersKept) {
    const struct {
        const char* input;
        const char* shown;
    } kCases[] = {
        {"plain name.mp3", "plain name.mp3"},
        {"C:\\Music\\a.mp3", "C:\\Music\\a.mp3"},  // backslashes stay: Windows paths
        {"a\x1b[2Jb", "a\\x1b[2Jb"},               // an escape sequence
        {"a\x1b]0;title\x07z", "a\\x1b]0;title\\x07z"},
        {"line\nbreak\r", "line\\x0abreak\\x0d"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x85 \xc2\x9b", "c1 \\xc2\\x85 \\xc2\\x9b"},  // NEL and CSI as C1 controls
        {"nbsp \xc2\xa0 ok", "nbsp \xc2\xa0 ok"},              // the first letter after C1
        {"Wohnzimmer \xe6\x97\xa5\xe6\x9c\xac \xc3\xbc",
         "Wohnzimmer \xe6\x97\xa5\xe6\x9c\xac \xc3\xbc"},
        {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
        {"lone \x80 byte", "lone \\x80 byte"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},            // a sequence cut short at the end
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},  // '/' in two bytes
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},  // over U+10FFFF
        {"ff \xff", "ff \\xff"},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(tools::EscapeControls(row.input), row.shown) << row.input;
    // A zero byte inside the text is a control character too.
    EXPECT_EQ(tools::EscapeControls(std::string("a\0b", 3)), "a\\x00b");
}
