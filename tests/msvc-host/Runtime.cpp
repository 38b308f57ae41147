/*
 * Stands in for a C runtime: memory fills and copies, the pure-virtual stop, a text builder and
 * console lines. Callers chain Add calls on a Text, whose appends all end in the length-taking Add
 * that guards the buffer, and Print then hands the bytes to WriteFile in a single call plus a line
 * feed.
 */
#include "Runtime.h"

#include "Win32.h"

// The compiler may emit calls to these for copies and initialisations; the
// volatile stores keep it from turning the loops into calls to themselves.
extern "C" void* __cdecl memset(void* target, int value, unsigned int size) {
    volatile unsigned char* bytes = static_cast<unsigned char*>(target);
    for (unsigned int i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
    return target;
}

extern "C" void* __cdecl memcpy(void* target, const void* source, unsigned int size) {
    volatile unsigned char* to = static_cast<unsigned char*>(target);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    for (unsigned int i = 0; i < size; ++i) to[i] = from[i];
    return target;
}

// The entry of a pure virtual function in an abstract class's own table.
extern "C" int __cdecl _purecall() {
    // ExitProcess does not return, so the int result needs no return statement.
    Print("pure virtual function called");
    ExitProcess(3);
}

Text& Text::Add(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        // Keeps one byte for the terminator: with 4096 bytes of capacity the last text byte goes
        // to index 4094 and the zero to 4095.
        if (m_length + 1 >= kCapacity) {
            m_cut = true;
            break;
        }
        m_bytes[m_length++] = text[i];
    }
    m_bytes[m_length] = 0;
    return *this;
}

Text& Text::Add(int number) {
    char digits[12];
    int n = 0;
    // Negating as unsigned also covers the smallest int, whose magnitude does not fit an int.
    unsigned int value =
        number < 0 ? 0u - static_cast<unsigned int>(number) : static_cast<unsigned int>(number);
    // Digits come out lowest first, and the do loop still yields "0" for zero.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    if (number < 0) Add("-", 1);
    while (n) Add(&digits[--n], 1);
    return *this;
}

Text& Text::AddEscaped(const char* text, int length) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            Add("\\r");
        } else if (c == '\n') {
            Add("\\n");
        } else if (c < 0x20 || c >= 0x7f) {
            // The unsigned byte keeps both table indexes within 0 to 15; 0xe9 becomes \xe9.
            const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            Add(escape, 4);
        } else {
            Add(&text[i], 1);
        }
    }
    return *this;
}

void Print(const Text& line) {
    unsigned long written = 0;
    void* out = GetStdHandle(kStdOutput);
    WriteFile(out, line.Bytes(), static_cast<unsigned long>(line.Size()), &written, 0);
    WriteFile(out, "\n", 1, &written, 0);
}

void Print(const char* line) {
    Text text;
    Print(text.Add(line));
}
