// Private-profile (ini) files, with the reader and writer of our own that
// follow the Windows rules (profile_rules.inc).  The file I/O stays thin:
// the whole file is read, changed in memory and written back.
#include <mutex>
#include <vector>

#include "os/os.h"
#include "os/posix/internal.h"

namespace os {

#include "os/profile_rules.inc"

namespace {

// Read-modify-write of one file at a time within the process: two threads
// adding keys to the same file would otherwise lose one of them.
std::mutex s_profile_write;

// GetPrivateProfileString drops the default's trailing blanks.
std::string TrimmedDefault(const char* fallback) {
    std::string text = fallback != nullptr ? fallback : "";
    while (!text.empty() && IsProfileBlank(text[text.size() - 1])) text.erase(text.size() - 1);
    return text;
}

// A file that begins with the UTF-16 byte-order mark (FF FE) holds UTF-16
// text, as Windows reads and writes it: the rules work on its UTF-8 form,
// and a write goes back in UTF-16 with the mark.
const char kUtf16Mark[] = "\xFF\xFE";

std::string Utf16Bytes(const std::string& text) {
    const std::u16string units = posix::ToUtf16(text);
    std::string bytes(kUtf16Mark, 2);
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

bool ReadProfileText(const char* file, std::string* text, bool* utf16, bool* damaged = nullptr) {
    *utf16 = false;
    if (!posix::ReadWholeFile(file, text, damaged)) return false;
    if (text->compare(0, 2, kUtf16Mark, 2) != 0) return true;
    *utf16 = true;
    std::u16string units;
    for (std::size_t i = 2; i + 1 < text->size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>((*text)[i]) |
                                       static_cast<unsigned char>((*text)[i + 1]) << 8);
    *text = posix::ToUtf8(units.c_str());
    return true;
}

std::string LookUp(const char* section, const char* key, const char* fallback, const char* file) {
    std::string text;
    std::string value;
    bool utf16 = false;
    if (file != nullptr && ReadProfileText(file, &text, &utf16) &&
        FindProfileValue(text, section, key, &value))
        return value;
    return TrimmedDefault(fallback);
}

}  // namespace

namespace posix {

std::string ToUtf8(const wchar* text) {
    if (text == nullptr) return std::string();
    const int length = static_cast<int>(WideLength(text));
    if (length == 0) return std::string();
    const int size = Utf16ToUtf8(text, length, nullptr, 0);
    if (size <= 0) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    Utf16ToUtf8(text, length, &out[0], size);
    return out;
}

std::u16string ToUtf16(const std::string& text) {
    if (text.empty()) return std::u16string();
    const int length = static_cast<int>(text.size());
    const int size = Utf8ToUtf16(text.data(), length, nullptr, 0);
    if (size <= 0) return std::u16string();
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    Utf8ToUtf16(text.data(), length, &out[0], size);
    return out;
}

template <typename Text, typename Char>
int CopyCutText(const Text& text, Char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return 0;
    int length = static_cast<int>(text.size());
    if (length > capacity - 1) length = capacity - 1;
    for (int i = 0; i < length; ++i) out[i] = text[static_cast<std::size_t>(i)];
    out[length] = 0;
    return length;
}

int CopyCut(const std::u16string& text, wchar* out, int capacity) {
    return CopyCutText(text, out, capacity);
}

int CopyCut(const std::string& text, char* out, int capacity) {
    return CopyCutText(text, out, capacity);
}

}  // namespace posix

int ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                      int capacity, const char* file) {
    try {
        return posix::CopyCut(LookUp(section, key, fallback, file), out, capacity);
    } catch (...) {  // out of memory: nothing read
        return posix::CopyCut(std::string(), out, capacity);
    }
}

int ReadProfileStringW(const wchar* section, const wchar* key, const wchar* fallback, wchar* out,
                       int capacity, const wchar* file) {
    try {
        if (section == nullptr || key == nullptr)
            return posix::CopyCut(std::u16string(), out, capacity);
        const std::string narrow_fallback = posix::ToUtf8(fallback);
        const std::string value = LookUp(posix::ToUtf8(section).c_str(), posix::ToUtf8(key).c_str(),
                                         narrow_fallback.c_str(), posix::ToUtf8(file).c_str());
        return posix::CopyCut(posix::ToUtf16(value), out, capacity);
    } catch (...) {
        return posix::CopyCut(std::u16string(), out, capacity);
    }
}

bool WriteProfileString(const char* section, const char* key, const char* value, const char* file) {
    if (file == nullptr || section == nullptr) return false;
    try {
        std::lock_guard<std::mutex> hold(s_profile_write);
        std::string text;
        bool utf16 = false;
        bool damaged = false;
        // A missing file is an empty one; a damaged one (no regular file,
        // or too large) is left as it is.
        if (!ReadProfileText(file, &text, &utf16, &damaged) && damaged) return false;
        const std::string before = text;
        if (!SetProfileValue(&text, section, key, value)) return false;
        if (text == before) return true;  // nothing to change (a removal of what is not there)
        return posix::ReplaceWholeFile(file, utf16 ? Utf16Bytes(text) : text);
    } catch (...) {
        return false;
    }
}

}  // namespace os
