/*
 * Turns provisioning Events into protocol lines and back. Both directions use the same two tables
 * mapping each Step and EventKind to its word, so a word added to a table serves Format and Parse
 * alike. Parse is strict: it wants the kind, then the step, then exactly the fields that kind
 * carries. It refuses extra words, bad numbers and progress beyond its total. Only the Fail text
 * may hold spaces, and Format keeps line breaks out of it.
 */
#include "cli/provision_protocol.h"

#include <charconv>
#include <vector>

namespace vivev::cli::provision {
namespace {

struct StepNames {
    Step step;
    const char* name;
};
// Names must be single words, since NextWord splits on a space.
constexpr StepNames kStepNames[] = {{Step::Pin, "pin"},       {Step::Resize, "resize"},
                                    {Step::Replug, "replug"}, {Step::Format, "format"},
                                    {Step::Write, "write"},   {Step::Verify, "verify"}};

struct KindNames {
    EventKind kind;
    const char* name;
};
constexpr KindNames kKindNames[] = {{EventKind::Step, "step"},         {EventKind::Lock, "lock"},
                                    {EventKind::Progress, "progress"}, {EventKind::Done, "done"},
                                    {EventKind::Fail, "fail"},         {EventKind::End, "end"}};

// Splits off the next space-separated word of `rest`.
std::string_view NextWord(std::string_view& rest) {
    // For "step pin", the word is "step" and the rest is "pin"; when no space is left, the whole
    // rest is the word and the rest becomes empty.
    const auto end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return word;
}

template <class T>
bool Number(std::string_view word, T& out) {
    const auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    // The whole word must be consumed: "12x" and "" are refused, as are values out of range and a
    // minus sign for an unsigned field.
    return ec == std::errc() && p == word.data() + word.size() && !word.empty();
}

}  // namespace

const char* StepName(Step step) {
    for (const auto& s : kStepNames) {
        if (s.step == step) {
            return s.name;
        }
    }
    // "?" marks a value missing from the table; ParseStep accepts no such word, so the receiving
    // side refuses that line.
    return "?";
}

std::optional<Step> ParseStep(std::string_view name) {
    for (const auto& s : kStepNames) {
        if (name == s.name) {
            return s.step;
        }
    }
    return std::nullopt;
}

std::string Format(const Event& e) {
    std::string line;
    for (const auto& k : kKindNames) {
        if (k.kind == e.kind) {
            line = k.name;
        }
    }
    // End carries no step, so its line is the single word "end".
    if (e.kind == EventKind::End) {
        return line;
    }
    line += ' ';
    line += StepName(e.step);
    if (e.kind == EventKind::Progress) {
        line += ' ' + std::to_string(e.done) + ' ' + std::to_string(e.total);
    } else if (e.kind == EventKind::Fail) {
        std::string text = e.text;
        for (char& c : text) {
            // A line break would split the event over two lines; as spaces, the text stays one
            // last field.
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        // For example, exit code 1, message 0, result -5 and text "x" give "fail write 1 0 -5 x".
        line += ' ' + std::to_string(e.exitCode) + ' ' + std::to_string(e.messageId) + ' ' +
                std::to_string(e.result) + ' ' + text;
    }
    return line;
}

std::optional<Event> Parse(std::string_view line) {
    Event e;
    const std::string_view kind = NextWord(line);
    bool known = false;
    // Names are unique, so at most one entry matches even without a break.
    for (const auto& k : kKindNames) {
        if (kind == k.name) {
            e.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    if (e.kind == EventKind::End) {
        // "end" followed by anything else is refused.
        return line.empty() ? std::optional<Event>(e) : std::nullopt;
    }
    const auto step = ParseStep(NextWord(line));
    if (!step) {
        return std::nullopt;
    }
    e.step = *step;
    switch (e.kind) {
        case EventKind::Progress:
            if (!Number(NextWord(line), e.done) || !Number(NextWord(line), e.total) || !line.empty() ||
                e.done > e.total) {
                return std::nullopt;
            }
            break;
        case EventKind::Fail:
            if (!Number(NextWord(line), e.exitCode) || !Number(NextWord(line), e.messageId) ||
                !Number(NextWord(line), e.result)) {
                return std::nullopt;
            }
            // The text is the rest of the line as it stands and may be empty: "fail pin 4 0 0"
            // parses with an empty text.
            e.text = std::string(line);
            break;
        default:
            // Step, Lock and Done carry nothing after the step name.
            if (!line.empty()) {
                return std::nullopt;
            }
    }
    return e;
}

}  // namespace vivev::cli::provision
