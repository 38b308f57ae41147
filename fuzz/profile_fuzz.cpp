// The private-profile reader and writer (the POSIX ones, our own): a write
// of one key, a removal of a key or of a section, on an arbitrary file,
// never loses or changes any other key of any section, and the key written
// then reads back as written.  The edit runs in memory and through a real
// file, and both must agree.
//
// Input: the name of the section and key, the value, the kind of write,
// then the file's text.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "os/testing.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string Folded(const std::string& s) {
    std::string out = Trim(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// Every (section, key) name the text could be asked for: each section
// header's name and each key line's name, as written, cut at a zero byte
// (the names are C strings).
std::vector<std::pair<std::string, std::string>> Names(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    bool in_section = false;
    std::size_t at = 0;
    while (at < text.size() && names.size() < 200) {
        std::size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(at, lf - at);
        at = lf + 1;
        line = line.substr(0, line.find('\0'));
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed[0] == '[') {
            const std::size_t close = trimmed.rfind(']');
            section = Trim(trimmed.substr(
                1, close != std::string::npos && close >= 1 ? close - 1 : std::string::npos));
            in_section = true;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (in_section && equals != std::string::npos)
            names.emplace_back(section, line.substr(0, equals));
    }
    return names;
}

typedef std::map<std::pair<std::string, std::string>, std::pair<bool, std::string>> Values;

Values Read(const std::string& text,
            const std::vector<std::pair<std::string, std::string>>& names) {
    Values values;
    for (const auto& name : names) {
        std::string value;
        const bool found =
            os::FindProfileValue(text, name.first.c_str(), name.second.c_str(), &value);
        values[std::make_pair(Folded(name.first), Folded(name.second))] =
            std::make_pair(found, value);
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(40);
    const std::string key = input.ConsumeRandomLengthString(40);
    const std::string value = input.ConsumeRandomLengthString(80);
    const int kind =
        input.ConsumeIntegralInRange<int>(0, 2);  // 0 set, 1 remove the key, 2 remove the section
    const std::string text = input.ConsumeRemainingBytesAsString();

    const char* key_arg = kind == 2 ? nullptr : key.c_str();
    const char* value_arg = kind == 0 ? value.c_str() : nullptr;
    std::vector<std::pair<std::string, std::string>> names = Names(text);
    names.emplace_back(section.c_str(), key.c_str());
    const Values before = Read(text, names);

    std::string edited = text;
    const bool ok = os::SetProfileValue(&edited, section.c_str(), key_arg, value_arg);
    if (!ok) {
        FUZZ_CHECK(edited == text, "a refused write leaves the text as it was");
        return 0;
    }
    // Lines are only added or removed in whole: the names of the new text
    // are those of the old one plus the one written.
    const Values after = Read(edited, names);
    const std::string wanted_section = Folded(section.c_str());
    const std::string wanted_key = Folded(key.c_str());
    // A removal takes the first key or section of the name, as Windows does:
    // with duplicates the next one then reads, and removing again takes it.
    bool duplicates = false;
    for (const auto& entry : before) {
        const bool same_section = entry.first.first == wanted_section;
        const bool same_key = same_section && entry.first.second == wanted_key;
        const auto& now = after.at(entry.first);
        if (kind == 2 ? same_section : same_key) {
            if (kind != 0 && now.first) {
                duplicates = true;
                std::string rest = edited;
                std::string value_left;
                for (int removals = 0;
                     removals < 1000 &&
                     os::FindProfileValue(rest, entry.first.first.c_str(),
                                          entry.first.second.c_str(), &value_left);
                     ++removals) {
                    const std::string previous = rest;
                    FUZZ_CHECK(os::SetProfileValue(&rest, section.c_str(), key_arg, nullptr),
                               "a removal of a duplicate succeeds");
                    FUZZ_CHECK(rest != previous, "each removal takes one of the duplicates");
                }
                FUZZ_CHECK(!os::FindProfileValue(rest, entry.first.first.c_str(),
                                                 entry.first.second.c_str(), &value_left),
                           "a removed key or section is gone once each of its duplicates is");
            }
            continue;
        }
        FUZZ_CHECK(now == entry.second, "every other key keeps its value");
    }
    if (kind == 0) {
        // Reads back as a line "key=value" of its own would read.
        std::string expected;
        const std::string line_value =
            std::string(value.c_str()).substr(0, std::string(value.c_str()).find_first_of("\r\n"));
        os::FindProfileValue("[s]\nk=" + line_value + "\n", "s", "k", &expected);
        std::string got;
        FUZZ_CHECK(os::FindProfileValue(edited, section.c_str(), key.c_str(), &got),
                   "the key written is found");
        FUZZ_CHECK(got == expected, "the key written reads back as written");
    }
    if (kind != 0) {
        // Removing again takes the next duplicate, if any, until none is left.
        std::string rest = edited;
        int removals = 0;
        for (; removals < 1000; ++removals) {
            const std::string previous = rest;
            FUZZ_CHECK(os::SetProfileValue(&rest, section.c_str(), key_arg, nullptr),
                       "a removal again succeeds");
            if (rest == previous) break;
        }
        FUZZ_CHECK(removals < 1000, "removals again end once no duplicate is left");
        if (duplicates || removals > 0) return 0;
    }
    std::string again = edited;
    FUZZ_CHECK(os::SetProfileValue(&again, section.c_str(), key_arg, value_arg),
               "the same write twice");
    // The blanks after '=' stay on a rewrite, so a value that itself begins
    // with blanks adds them again; the value read is the same all the same.
    if (kind != 0 || value.empty() || !Blank(value[0]))
        FUZZ_CHECK(again == edited, "the same write twice changes nothing the second time");
    FUZZ_CHECK(Read(again, names) == after, "the same write twice reads the same");

    // The same edit through a file: WriteProfileString and ReadProfileString.
    // A file that begins with a UTF-16 byte-order mark is read as UTF-16,
    // which the edit in memory (bytes) does not do: those are left out.
    const bool utf16 = text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') ||
                                            (text[0] == '\xFE' && text[1] == '\xFF'));
    if (kind == 0 && !utf16 && size > 0 && (data[size - 1] & 3) == 0) {
        const std::string path = FuzzRoot() + OS_SEP "profile-fuzz.ini";
        std::FILE* file = os::OpenFile(path.c_str(), "wb");
        if (!file) return 0;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        FUZZ_CHECK(
            os::WriteProfileString(section.c_str(), key.c_str(), value.c_str(), path.c_str()),
            "a write the text allows succeeds on the file");
        std::string expected;
        os::FindProfileValue(edited, section.c_str(), key.c_str(), &expected);
        char buffer[512];
        const int n = os::ReadProfileString(section.c_str(), key.c_str(), "\x01", buffer,
                                            sizeof buffer, path.c_str());
        FUZZ_CHECK(std::string(buffer, static_cast<std::size_t>(n)) ==
                       expected.substr(0, sizeof buffer - 1),
                   "the file reads back as the text edited in memory");
        os::RemoveFile(path.c_str());
    }
    return 0;
}
