/*
 * Renders what commands hand back, either as text or as JSON, one object a line. Results go to
 * standard output (1) and explanations of failures in text mode to standard error (2). In text
 * mode values pass through ValueText and then EscapeControls; in JSON mode the document goes
 * through Object and Dump unescaped. The progress functions alone change state: they remember
 * whether a terminal line is still open and how long it was.
 */
#include "tools/ovms/Output.h"

#include <cstdio>

#include "os/tools.h"
#include "tools/common/Escape.h"
#include "tools/ovms/Results.h"

namespace ovms {

namespace {

// Declared ahead because ObjectText and ValueText call each other for nested values.
std::string ValueText(const json& value);

// An object of a list as one line: its first member's value, then the
// others as "(name: value, value)": "/music (excluded: /music/private)".
std::string ObjectText(const json& object) {
    // An empty list inside the object is spelled out: {"path": "/a", "excluded": []} gives "/a
    // (excluded: none)". The result depends on the order in which members were added, since the
    // first one loses its name.
    std::string text;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it == object.begin()) {
            text = ValueText(*it);
            continue;
        }
        std::string values;
        if (it->is_array()) {
            for (const json& item : *it) values += (values.empty() ? "" : ", ") + ValueText(item);
            if (values.empty()) values = "none";
        } else {
            values = ValueText(*it);
        }
        text += " (" + it.key() + ": " + values + ")";
    }
    return text;
}

// Strings come back without JSON quotes; numbers, booleans and null keep their JSON spelling, such
// as 5 or true.
std::string ValueText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) return ObjectText(value);
    return value.dump();
}

// Indent -1 keeps the object on one line. Invalid UTF-8 in a string is replaced by U+FFFD; the
// library's default handler would throw instead.
std::string Dump(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void COutput::Outcome(const COutcome& outcome) const {
    // An error text counts as failure even with result 0, as when the panel cannot run. For that
    // reason shown alone does not silence the outcome: a command that printed its own output still
    // gets its failure explained.
    const bool failed = outcome.result != 0 || !outcome.error.empty();
    if (outcome.shown && !failed) return;
    if (m_json) {
        json document = {{"operation", outcome.operation},
                         {"variant", outcome.wide ? "utf16" : "narrow"},
                         {"result", outcome.result},
                         {"result_name", ResultName(outcome.result)},
                         {"outputs", outcome.outputs}};
        if (failed) {
            json error = {{"meaning", outcome.meaning.empty() ? ResultMeaning(outcome.result)
                                                              : outcome.meaning}};
            error["message"] = outcome.error.empty()
                                   ? DescribeResult(outcome.result, outcome.meaning)
                                   : outcome.error;
            error["hints"] = outcome.hints;
            document["error"] = error;
        }
        Object(document);
        return;
    }
    // On success the outputs, each "key: value", a state's word beside its
    // number ("state: 1 (running)"); a command without outputs says it is
    // done.  The result code's name only when asked (--verbose): a failure
    // names it on standard error, once.
    std::string text;
    if (!failed && m_verbose) text = outcome.operation + ": MS_RC_OK (0)\n";
    if (!failed && outcome.outputs.empty() && !m_quiet && !m_verbose)
        text = outcome.operation + ": done\n";
    for (auto it = outcome.outputs.begin(); it != outcome.outputs.end(); ++it) {
        const std::string& key = it.key();
        // Finds the key that a "_name" key belongs to: "state_name" has 10 characters, so cut is 5
        // and the number's key is "state". A key of five characters or fewer gives 0 and is
        // printed as an ordinary one.
        const std::size_t cut = key.size() > 5 ? key.size() - 5 : 0;
        if (cut > 0 && key.compare(cut, 5, "_name") == 0 &&
            outcome.outputs.contains(key.substr(0, cut)))
            continue;  // shown beside its number
        std::string word;
        if (outcome.outputs.contains(key + "_name"))
            word = " (" + ValueText(outcome.outputs[key + "_name"]) + ")";
        // Quiet drops keys, counts and the bracketed word: a list gives one line per item, an
        // object a single line.
        if (m_quiet) {
            if (it->is_array())
                for (const json& item : *it) text += EscapeControls(ValueText(item)) + "\n";
            else
                text += EscapeControls(ValueText(*it)) + "\n";
        } else if (it->is_object()) {
            text += "  " + key + ":\n";
            for (auto member = it->begin(); member != it->end(); ++member)
                text += "    " + EscapeControls(member.key() + ": " + ValueText(*member)) + "\n";
        } else if (it->is_array()) {
            text += "  " + key + ": " + std::to_string(it->size()) + "\n";
            for (const json& item : *it) text += "    " + EscapeControls(ValueText(item)) + "\n";
        } else {
            text += "  " + key + ": " + EscapeControls(ValueText(*it)) + word + "\n";
        }
    }
    // Outputs are printed on failure too, ahead of the explanation, because a command may set some
    // before or despite its failing.
    if (!text.empty()) os::WriteStandard(1, text);
    if (failed) {
        std::vector<std::string> lines;
        // With not_called the number is ovms's own, so it must not be described as the library's;
        // the error text then stands alone. The same branch serves a failure with result 0.
        if (outcome.result != 0 && !outcome.not_called) {
            lines.push_back(outcome.operation +
                            " failed: " + DescribeResult(outcome.result, outcome.meaning));
            if (!outcome.error.empty()) lines.push_back(outcome.error);
        } else {
            lines.push_back(outcome.operation + " failed: " + outcome.error);
        }
        lines.insert(lines.end(), outcome.hints.begin(), outcome.hints.end());
        std::string text;
        // Escaped line by line before the break is added, so a line break inside a message cannot
        // start a line that lacks the "ovms: " prefix.
        for (const std::string& line : lines) text += "ovms: " + EscapeControls(line) + "\n";
        os::WriteStandard(2, text);
    }
}

void COutput::UsageError(const std::string& message, const std::string& hint) const {
    if (m_json) {
        // The "kind" member tells a usage error from a failed operation, whose error object in
        // Outcome has "meaning" instead.
        Object({{"error", {{"kind", "usage"}, {"message", message}, {"hints", {hint}}}}});
        return;
    }
    os::WriteStandard(
        2, "ovms: " + EscapeControls(message) + "\novms: " + EscapeControls(hint) + "\n");
}

void COutput::Line(const std::string& text) const {
    if (!m_json) os::WriteStandard(1, EscapeControls(text) + "\n");
}

void COutput::Note(const std::string& text) const {
    os::WriteStandard(2, "ovms: " + EscapeControls(text) + "\n");
}

void COutput::Object(const json& object) const { os::WriteStandard(1, Dump(object) + "\n"); }

void COutput::Progress(const std::string& text) {
    if (m_json) return;
    if (os::IsTerminal(1)) {
        // Back to the start of the line; blanks cover what a longer line
        // before left (no terminal escapes: an old console shows them).
        std::string line = EscapeControls(text);
        const std::size_t length = line.size();
        // After a line of 20 bytes, one of 12 gets 8 blanks. The length kept is 12, without the
        // padding, as the rest of the line is blank by then.
        if (length < m_progress_length) line.append(m_progress_length - length, ' ');
        os::WriteStandard(1, "\r" + line);
        m_progress_length = length;
        m_progress_open = true;
    } else {
        os::WriteStandard(1, EscapeControls(text) + "\n");
    }
}

void COutput::ProgressDone() {
    // Only the terminal branch opens a line, so on a pipe, where each progress text already ended
    // its line, nothing is added. Resetting the length keeps the next progress line from being
    // padded for this one.
    if (m_progress_open) os::WriteStandard(1, "\n");
    m_progress_open = false;
    m_progress_length = 0;
}

}  // namespace ovms
