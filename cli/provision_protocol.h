#pragma once
// What a provisioning worker tells its parent, one line per event on a pipe:
//
//   step NAME                      NAME started
//   lock NAME                      NAME waits for the drive's lock (another program may hold it)
//   progress NAME DONE TOTAL       bytes of NAME done
//   done NAME                      NAME finished
//   fail NAME EXIT MESSAGE RESULT TEXT...
//                                  NAME failed: vivev exit code, string-table id (0: none), API
//                                  result code (0: none), then free text to the end of the line
//   end                            the worker is done; anything it has not said done, is not
//
// A line the parent does not understand is ignored; a worker that ends without "end" failed in the
// step it was in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vivev::cli::provision {

// The steps in the order they run; Pin is the administrator check on the token's own card.
enum class Step : std::uint8_t { Pin, Resize, Replug, Format, Write, Verify };
inline constexpr Step kAllSteps[] = {Step::Pin,    Step::Resize, Step::Replug,
                                     Step::Format, Step::Write,  Step::Verify};

const char* StepName(Step step);
std::optional<Step> ParseStep(std::string_view name);

enum class EventKind : std::uint8_t { Step, Lock, Progress, Done, Fail, End };

struct Event {
    EventKind kind = EventKind::End;
    Step step = Step::Pin;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    int exitCode = 0;
    std::uint32_t messageId = 0;
    std::int32_t result = 0;
    std::string text;
};

// One line, without its newline; line breaks inside the text become spaces.
std::string Format(const Event& event);
// Nothing for a line that is not one of the above.
std::optional<Event> Parse(std::string_view line);

}  // namespace vivev::cli::provision
