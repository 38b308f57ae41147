#include "log/WideFormat.h"

#include <cstdint>
#include <cstring>

namespace {

// Collects units into the caller's buffer, cutting at capacity - 1.  With a
// null buffer it only counts (used to measure a field before padding it).
class Sink {
public:
    Sink(os::wchar* out, int capacity) : m_out(out), m_capacity(capacity), m_length(0) {}
    void Put(os::wchar unit) {
        if (m_out == nullptr)
            ++m_length;
        else if (m_length + 1 < m_capacity)
            m_out[m_length++] = unit;
    }
    void Repeat(os::wchar unit, int count) {
        for (int i = 0; i < count; ++i) Put(unit);
    }
    int Length() const { return m_length; }
    void Terminate() {
        if (m_out != nullptr && m_capacity > 0) m_out[m_length] = 0;
    }

private:
    os::wchar* m_out;
    int m_capacity;
    int m_length;
};

struct Directive {
    bool left = false;
    bool plus = false;
    bool blank = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;
    int length = 0;  // -2 hh, -1 h, 0 none, 1 l, 2 ll
};

void PutNarrow(Sink& sink, const char* text, int limit) {
    // Converts in pieces that end on a sequence boundary, so no UTF-8
    // sequence is split between two conversions.
    const int kChunk = 255;
    os::wchar buffer[kChunk + 1];
    std::size_t rest = std::strlen(text);
    int written = 0;
    while (rest > 0 && (limit < 0 || written < limit)) {
        int n = rest > static_cast<std::size_t>(kChunk) ? kChunk : static_cast<int>(rest);
        if (static_cast<std::size_t>(n) < rest) {
            int back = n;
            while (back > n - 3 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
            n = back;
        }
        const int units = os::Utf8ToUtf16(text, n, buffer, kChunk + 1);
        for (int i = 0; i < units && (limit < 0 || written < limit); ++i, ++written)
            sink.Put(buffer[i]);
        text += n;
        rest -= static_cast<std::size_t>(n);
    }
}

void PutWide(Sink& sink, const os::wchar* text, int limit) {
    for (int i = 0; text[i] != 0 && (limit < 0 || i < limit); ++i) sink.Put(text[i]);
}

// A text field: measured first, then padded to the width.
void PutText(Sink& sink, const Directive& directive, const os::wchar* wide, const char* narrow) {
    static const os::wchar kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (wide == nullptr && narrow == nullptr) wide = kNull;  // a null text of either width
    Sink counter(nullptr, 0);
    if (wide != nullptr)
        PutWide(counter, wide, directive.precision);
    else
        PutNarrow(counter, narrow, directive.precision);
    const int pad = directive.width - counter.Length();
    if (!directive.left) sink.Repeat(' ', pad);
    if (wide != nullptr)
        PutWide(sink, wide, directive.precision);
    else
        PutNarrow(sink, narrow, directive.precision);
    if (directive.left) sink.Repeat(' ', pad);
}

void PutInteger(Sink& sink, const Directive& directive, std::uint64_t magnitude, bool negative,
                int base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buffer[24];
    int count = 0;
    while (magnitude != 0) {
        buffer[count++] = digits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    }
    // Precision is the least number of digits; 0 with value 0 prints none.
    const int min_digits = directive.precision < 0 ? 1 : directive.precision;
    const int zeros = min_digits > count ? min_digits - count : 0;

    char prefix[3] = {0, 0, 0};
    int prefix_length = 0;
    if (negative)
        prefix[prefix_length++] = '-';
    else if (directive.plus && base == 10)
        prefix[prefix_length++] = '+';
    else if (directive.blank && base == 10)
        prefix[prefix_length++] = ' ';
    if (directive.alternate && count > 0 && base == 16) {
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = upper ? 'X' : 'x';
    } else if (directive.alternate && base == 8 && zeros == 0) {
        prefix[prefix_length++] = '0';
    }

    int pad = directive.width - prefix_length - zeros - count;
    const bool zero_pad = directive.zero && !directive.left && directive.precision < 0;
    if (!directive.left && !zero_pad) sink.Repeat(' ', pad);
    for (int i = 0; i < prefix_length; ++i) sink.Put(static_cast<os::wchar>(prefix[i]));
    if (zero_pad) sink.Repeat('0', pad);
    sink.Repeat('0', zeros);
    while (count > 0) sink.Put(static_cast<os::wchar>(buffer[--count]));
    if (directive.left) sink.Repeat(' ', pad);
}

}  // namespace

int FormatWideV(os::wchar* out, int capacity, const os::wchar* format, va_list args) {
    if (out == nullptr || capacity <= 0) return 0;
    Sink sink(out, capacity);
    if (format == nullptr) {
        sink.Terminate();
        return 0;
    }
    for (const os::wchar* p = format; *p != 0; ++p) {
        if (*p != '%') {
            sink.Put(*p);
            continue;
        }
        const os::wchar* start = p++;
        Directive directive;
        for (;; ++p) {
            if (*p == '-')
                directive.left = true;
            else if (*p == '+')
                directive.plus = true;
            else if (*p == ' ')
                directive.blank = true;
            else if (*p == '0')
                directive.zero = true;
            else if (*p == '#')
                directive.alternate = true;
            else
                break;
        }
        if (*p == '*') {
            directive.width = va_arg(args, int);
            if (directive.width < 0) {
                directive.left = true;
                directive.width = -directive.width;
            }
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p)
                if (directive.width < 100000) directive.width = directive.width * 10 + (*p - '0');
        }
        if (*p == '.') {
            ++p;
            directive.precision = 0;
            if (*p == '*') {
                directive.precision = va_arg(args, int);
                if (directive.precision < 0) directive.precision = -1;
                ++p;
            } else {
                for (; *p >= '0' && *p <= '9'; ++p)
                    if (directive.precision < 100000)
                        directive.precision = directive.precision * 10 + (*p - '0');
            }
        }
        if (*p == 'h') {
            directive.length = -1;
            if (*++p == 'h') {
                directive.length = -2;
                ++p;
            }
        } else if (*p == 'l') {
            directive.length = 1;
            if (*++p == 'l') {
                directive.length = 2;
                ++p;
            }
        } else if (*p == 'w') {
            directive.length = 1;
            ++p;
        }

        switch (*p) {
            case 'd':
            case 'i': {
                std::int64_t value;
                if (directive.length == 2)
                    value = va_arg(args, long long);
                else if (directive.length == 1)
                    value = va_arg(args, long);
                else if (directive.length == -1)
                    value = static_cast<short>(va_arg(args, int));
                else if (directive.length == -2)
                    value = static_cast<signed char>(va_arg(args, int));
                else
                    value = va_arg(args, int);
                const bool negative = value < 0;
                // Negating through unsigned keeps the most negative value sound.
                const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                                         : static_cast<std::uint64_t>(value);
                PutInteger(sink, directive, magnitude, negative, 10, false);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                std::uint64_t value;
                if (directive.length == 2)
                    value = va_arg(args, unsigned long long);
                else if (directive.length == 1)
                    value = va_arg(args, unsigned long);
                else if (directive.length == -1)
                    value = static_cast<unsigned short>(va_arg(args, unsigned));
                else if (directive.length == -2)
                    value = static_cast<unsigned char>(va_arg(args, unsigned));
                else
                    value = va_arg(args, unsigned);
                const int base = *p == 'u' ? 10 : *p == 'o' ? 8 : 16;
                PutInteger(sink, directive, value, false, base, *p == 'X');
                break;
            }
            case 'p': {
                Directive hex;
                hex.width = static_cast<int>(2 * sizeof(void*));
                hex.zero = true;
                PutInteger(sink, hex, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), false,
                           16, true);
                break;
            }
            case 'c': {
                const int value = va_arg(args, int);
                Directive field;
                field.left = directive.left;
                field.width = directive.width;
                if (directive.length == -1) {
                    // A narrow character: one byte of narrow text.
                    const char narrow[2] = {static_cast<char>(value), 0};
                    PutText(sink, field, nullptr, narrow);
                } else {
                    const os::wchar unit[2] = {static_cast<os::wchar>(value), 0};
                    PutText(sink, field, unit, nullptr);
                }
                break;
            }
            case 's':
                if (directive.length == -1)
                    PutText(sink, directive, nullptr, va_arg(args, const char*));
                else
                    PutText(sink, directive, va_arg(args, const os::wchar*), nullptr);
                break;
            case '%':
                sink.Put('%');
                break;
            default:
                // Unknown: copy the directive as written (a lone '%' at the end too).
                for (const os::wchar* q = start; q <= p && *q != 0; ++q) sink.Put(*q);
                if (*p == 0) --p;
                break;
        }
    }
    sink.Terminate();
    return sink.Length();
}

int FormatWide(os::wchar* out, int capacity, const os::wchar* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = FormatWideV(out, capacity, format, args);
    va_end(args);
    return length;
}
