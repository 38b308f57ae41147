// Conversions between the host's UTF-16 texts and the protocol's UTF-8, in
// the two forms the operations use, on top of the system's conversion rules.
#ifndef COMMON_TEXT_H
#define COMMON_TEXT_H

#include <string>

#include "os/os.h"

typedef std::basic_string<os::wchar> wstring_t;

// Unbounded: whatever length the UTF-8 form needs; null or empty gives "".
std::string ToUtf8(const os::wchar* text);
// Bounded: into `capacity` bytes, terminator included.  When the UTF-8 form
// does not fit, the conversion fails as a whole and `out` holds "".
bool ToUtf8Bounded(const os::wchar* text, char* out, int capacity);
// UTF-8 (length bytes, or up to the first zero when length < 0) into at most
// `capacity` units, terminator included.  False, with `out` holding "", when
// it does not fit.
bool ToUtf16Bounded(const char* text, int length, os::wchar* out, int capacity);
// UTF-8 into a growing wide string; null gives "".
wstring_t ToUtf16(const char* text, int length = -1);
// The same into `out`, whose room is used again: no allocation once it has
// held as many units as the text has bytes.
void ToUtf16Into(const char* text, int length, wstring_t* out);

#endif  // COMMON_TEXT_H
