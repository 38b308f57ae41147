// Names as a terminal may show them.  A file, folder or friendly name comes
// from whoever wrote it; printed as it is, an escape sequence in it could
// repaint the screen or retitle the window, and a line break could pass for
// a line of the program's own.
#ifndef TOOLS_COMMON_ESCAPE_H
#define TOOLS_COMMON_ESCAPE_H

#include <string>

namespace tools {

// C0 controls, DEL and C1 controls as \xNN (C1 by their UTF-8 bytes), and
// every byte that is not part of a well-formed UTF-8 sequence; the rest,
// letters outside ASCII included, unchanged.
std::string EscapeControls(const std::string& text);

}  // namespace tools

#endif  // TOOLS_COMMON_ESCAPE_H
