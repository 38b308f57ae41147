// The library's debugger output (standard error on POSIX) is collected per
// test and printed only when the test fails, after its own messages: a run
// of passing tests prints their results alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "os/testing.h"
#include "support/DebuggerOutput.h"

namespace {

std::mutex s_mutex;
std::string* s_lines = nullptr;  // made once, never freed: threads may write at exit
bool s_collected = false;

void Collect(const char* line) {
    std::lock_guard<std::mutex> hold(s_mutex);
    try {
        if (s_lines != nullptr) s_lines->append(line);
    } catch (...) {
    }
}

class PrintOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> hold(s_mutex);
        s_lines->clear();
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        std::string lines;
        {
            std::lock_guard<std::mutex> hold(s_mutex);
            lines.swap(*s_lines);
        }
        if (!test.result()->Failed() || lines.empty()) return;
        std::fprintf(stderr, "---- debugger output of %s.%s\n%s---- end\n", test.test_suite_name(),
                     test.name(), lines.c_str());
    }
};

struct Installed {
    Installed() {
        s_lines = new std::string;
        s_collected = os::CollectDebuggerOutput(&Collect);
        if (!s_collected) return;
        ::testing::UnitTest::GetInstance()->listeners().Append(new PrintOnFailure);
    }
};

Installed s_installed;

}  // namespace

bool DebuggerOutputCollected() { return s_collected; }

std::string CollectedDebuggerOutput() {
    std::lock_guard<std::mutex> hold(s_mutex);
    return *s_lines;
}
