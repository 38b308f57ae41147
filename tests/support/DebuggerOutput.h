// The library's debugger output of the running test, as collected for
// printing on failure (DebuggerOutput.cpp).
#ifndef TESTS_SUPPORT_DEBUGGEROUTPUT_H
#define TESTS_SUPPORT_DEBUGGEROUTPUT_H

#include <string>

// False where the system keeps the debugger output itself (Windows).
bool DebuggerOutputCollected();
// The lines written since the test began, each with its line end.
std::string CollectedDebuggerOutput();

#endif  // TESTS_SUPPORT_DEBUGGEROUTPUT_H
