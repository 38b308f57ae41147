// The folder-list replies, taken apart without a client or a connection: the
// line splitting of a reply body and the field splitting of an extended
// line.  Pure functions, so that tests and fuzzers can drive them directly.
#ifndef CLIENT_LISTSTORAGE_H
#define CLIENT_LISTSTORAGE_H

#include <cstddef>
#include <string>
#include <vector>

#include "common/Text.h"

// Entries of every list array.  A body of more lines fills the arrays and the
// query reports this many: the lines after the 256th are dropped.
const int kListCapacity = 256;
// The UTF-16 buffer of a plain list line, terminator included.  A longer line
// is cut to 1023 units at a code-point boundary rather than failed, so that
// the host still sees the folder's beginning.
const int kWideLineUnits = 1024;

struct LineSpan {
    std::size_t begin;
    std::size_t length;
};

// Splits a reply body into lines ended by CR; the byte after each CR (the LF)
// is stepped over unseen, and text after the last CR is not a line.  Stores
// at most `capacity` spans and returns how many it stored.
int SplitLines(const char* body, std::size_t length, LineSpan* lines, int capacity);

// Appends the pieces of `text` split at `separator` to `pieces`; null pieces
// does nothing.  A separator at the start of the text (or right after the
// previous one) is not a split point, and a trailing one adds no piece:
// "a,b" -> a, b; "a,,b" -> a, ",b"; "a," -> a; ",b" -> ",b"; "" -> nothing.
void SplitString(const std::string& text, const std::string& separator,
                 std::vector<std::string>* pieces);

// The two fields of an extended list line, split at "," as SplitString
// splits it, as spans of the line: no copy, no allocation.  The narrow
// queries take the second piece whenever there is one; the UTF-16 queries
// only when the line has exactly two pieces.  An empty line gives two empty
// fields.
void ExtendedFields(const char* line, std::size_t length, bool wide, LineSpan* first,
                    LineSpan* second);
// The same, copied out.
void SplitExtendedLine(const std::string& line, bool wide, std::string* first, std::string* second);

// A plain list line in UTF-16, at most kWideLineUnits - 1 units (see above),
// into `out`, whose room is used again.
void WideListLine(const char* line, std::size_t length, wstring_t* out);
wstring_t WideListLine(const char* line, std::size_t length);

#endif  // CLIENT_LISTSTORAGE_H
