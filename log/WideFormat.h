// A small printf for UTF-16 formats, one code for both systems: the wide
// type is wchar_t on Windows and char16_t elsewhere, where no C library
// formatter exists for it.  It follows the Windows conventions of the wide
// printf family:
//   %d %i %u %x %X %o %c %p %%      flags - + blank 0 #, width, precision,
//                                   '*' for either; h hh l ll length prefixes
//   %s %ls %ws                      a UTF-16 text
//   %hs                             a narrow (UTF-8) text, converted
//   %c %lc / %hc                    a UTF-16 unit / a narrow character
// A null text prints "(null)"; an unknown conversion is copied as written.
#ifndef LOG_WIDEFORMAT_H
#define LOG_WIDEFORMAT_H

#include <cstdarg>

#include "os/os.h"

// Formats into `out`, at most capacity - 1 units and always terminated (when
// capacity > 0); a longer result is cut.  Returns the units written.
int FormatWideV(os::wchar* out, int capacity, const os::wchar* format, va_list args);
int FormatWide(os::wchar* out, int capacity, const os::wchar* format, ...);

#endif  // LOG_WIDEFORMAT_H
