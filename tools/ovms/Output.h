// What ovms prints: an operation's outcome, its errors and its progress, as
// text for people or as one JSON object a line.  Text for a terminal shows
// control characters escaped, so that a name holding an escape sequence or a
// line break cannot paint over the screen or pass for another line; JSON
// keeps every text as it is (its own escapes make it safe).
#ifndef TOOLS_OVMS_OUTPUT_H
#define TOOLS_OVMS_OUTPUT_H

#include <nlohmann/json.hpp>

#include "tools/common/Escape.h"

#include <string>
#include <vector>

namespace ovms {

// Keys in the order they were added: the text output follows it.
using json = nlohmann::ordered_json;

// What one command hands back: its result code and named outputs, and for a
// failure what went wrong and what to do about it.
struct COutcome {
    std::string operation;
    int result = 0;
    json outputs = json::object();
    std::string error;               // set when the failure is not (only) the result code
    std::string meaning;             // what the result means for this command, said in place
                                     // of the general words for the result code
    std::vector<std::string> hints;  // what the user can do, one sentence each
    bool wide = false;               // the UTF-16 variant ran
    bool usage = false;              // a bad argument found while running: exit status 2
    bool shown = false;              // the command printed its outcome itself
    bool not_called = false;         // no operation ran (the library is missing): the
                                     // result is ovms's own, not named as the library's
};

using tools::EscapeControls;

class COutput {
public:
    // quiet: values alone, one a line, for scripts; verbose: the result
    // code's name on success too.
    COutput(bool json_output, bool quiet, bool verbose)
        : m_json(json_output), m_quiet(quiet), m_verbose(verbose) {}
    bool Json() const { return m_json; }
    bool Quiet() const { return m_quiet; }

    // The outcome on standard output; a failure's explanation on standard
    // error (text) or in the object (JSON).
    void Outcome(const COutcome& outcome) const;
    // A usage error: standard error (text) or an object on standard output.
    void UsageError(const std::string& message, const std::string& hint) const;
    // A line of text on standard output, escaped; nothing with JSON.
    void Line(const std::string& text) const;
    // A note on standard error ("ovms: ..."), escaped, in both modes.
    void Note(const std::string& text) const;
    // One JSON object as a line of standard output.
    void Object(const json& object) const;
    // A progress line: rewritten in place on a terminal, one line each on a
    // pipe; Done ends it.  Nothing with JSON.
    void Progress(const std::string& text);
    void ProgressDone();

private:
    bool m_json;
    bool m_quiet;
    bool m_verbose;
    bool m_progress_open = false;
    std::size_t m_progress_length = 0;
};

}  // namespace ovms

#endif  // TOOLS_OVMS_OUTPUT_H
