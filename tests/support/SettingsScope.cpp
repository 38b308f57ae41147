#include "support/SettingsScope.h"

#include <cstdio>
#include <cstring>

#include "log/DebugLog.h"
#include "os/testing.h"

namespace {

const os::wchar* LogSwitchKey() {
    return OS_W("Software\\Ostravine\\MediaServer2.2\\Ostravine Media Server Service");
}

std::string ProgramPath() {
    char path[2048];
    const int length = os::ExecutablePath(path, sizeof path);
    return length > 0 && length < static_cast<int>(sizeof path) ? std::string(path, length)
                                                                : std::string();
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out) {
    out->clear();
    std::FILE* file = os::OpenFile(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out->append(buffer, n);
    std::fclose(file);
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = os::OpenFile(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::string ProgramDirectory() {
    const std::string path = ProgramPath();
    const std::size_t cut = path.rfind(OS_SEP_CHAR);
    return cut == std::string::npos ? path : path.substr(0, cut);
}

std::string CommonIniScope::Path() { return ProgramDirectory() + OS_SEP "Common.ini"; }

CommonIniScope::CommonIniScope(const std::string& content, bool present) {
    m_had_file = ReadWholeFile(Path(), &m_saved);
    if (present)
        WriteWholeFile(Path(), content);
    else
        os::RemoveFile(Path().c_str());
}

CommonIniScope::~CommonIniScope() {
    if (m_had_file)
        WriteWholeFile(Path(), m_saved);
    else
        os::RemoveFile(Path().c_str());
}

std::string DebugLogScope::FilePath() {
    std::string base = ProgramPath();
    const std::size_t slash = base.rfind(OS_SEP_CHAR);
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return std::string(os::DriveRoot()) + base + "(exe).log";
}

DebugLogScope::DebugLogScope(std::uint32_t dump_msg, std::uint32_t auto_test_log) {
    std::string text;
    ReadWholeFile(FilePath(), &text);
    m_start = text.size();
    os::WriteMachineDword(LogSwitchKey(), OS_W("DumpMsg"), dump_msg);
    os::WriteMachineDword(LogSwitchKey(), OS_W("DumpAutoTestLog"), auto_test_log);
    LoadLogSwitches();
}

DebugLogScope::~DebugLogScope() {
    os::DeleteMachineKey(LogSwitchKey());
    LoadLogSwitches();
}

std::string DebugLogScope::NewText() const {
    std::string text;
    ReadWholeFile(FilePath(), &text);
    return text.size() > m_start ? text.substr(m_start) : std::string();
}
