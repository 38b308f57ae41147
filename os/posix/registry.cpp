// The registry switches.  HKEY_LOCAL_MACHINE\<path> is the file
// <registry>/HKEY_LOCAL_MACHINE/<path with '/' for '\'>.reg, a profile file
// whose section [Values] holds "Name=value" lines, the value in decimal or
// in hexadecimal after "0x".  Key names are matched without regard to case,
// as the registry does, one folder level at a time.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/posix/internal.h"

namespace os {

namespace {

std::string HiveDirectory() {
    return posix::MachinePath("/registry", "/etc/ovms/registry") + "/HKEY_LOCAL_MACHINE";
}

// The key path's components; false for one that would leave the hive.
bool SplitKeyPath(const std::string& path, std::vector<std::string>* parts) {
    std::string part;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            if (part == "." || part == "..") return false;
            if (!part.empty()) parts->push_back(part);
            part.clear();
        } else if (path[i] == '/') {
            return false;  // a '/' in a key name has no file-name form
        } else {
            part += path[i];
        }
    }
    return !parts->empty();
}

// The entry of directory whose name equals name without regard to case;
// name itself when none does.
std::string MatchingEntry(const std::string& directory, const std::string& name) {
    if (::access((directory + "/" + name).c_str(), F_OK) == 0) return name;
    std::string found = name;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return found;
    while (struct dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool posix::RegistryKeyFile(const wchar* key_path, bool create, std::string* file) {
    std::vector<std::string> parts;
    if (key_path == nullptr || !SplitKeyPath(posix::ToUtf8(key_path), &parts)) return false;
    std::string path = HiveDirectory();
    if (create && !posix::MakePath(path)) return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + MatchingEntry(path, parts[i]);
        if (create && !posix::MakePath(path)) return false;
    }
    *file = path + "/" + MatchingEntry(path, parts.back() + ".reg");
    return true;
}

namespace {

// "123" or "0x7B"; false for anything else or for more than 32 bits.
bool ParseDword(const std::string& text, std::uint32_t* value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 10) return false;
    unsigned long long number = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        number = number * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    if (number > 0xFFFFFFFFull) return false;
    *value = static_cast<std::uint32_t>(number);
    return true;
}

}  // namespace

bool ReadMachineDwords(const wchar* key_path, const wchar* const* names, std::uint32_t* values,
                       int count) {
    try {
        std::string file;
        std::string text;
        if (!posix::RegistryKeyFile(key_path, false, &file) || !posix::ReadWholeFile(file, &text))
            return false;
        for (int i = 0; i < count && names != nullptr && values != nullptr; ++i) {
            std::string value;
            std::uint32_t number;
            if (names[i] != nullptr &&
                FindProfileValue(text, posix::kRegistryValues, posix::ToUtf8(names[i]).c_str(),
                                 &value) &&
                ParseDword(value, &number))
                values[i] = number;
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace os
