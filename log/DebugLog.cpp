// Not built yet.
#include "log/DebugLog.h"
std::uint32_t s_dump_msg = 0;
std::uint32_t s_auto_test_log = 0;
void DebugLog(const char*, ...) {}
void DebugLogW(const os::wchar*, ...) {}
void LoadLogSwitches() {}
