// The line protocol between vivev provision and its workers: what the parent accepts, and what it
// ignores rather than misreads (a worker that crashed mid-line, a stray line on its output).

#include <gtest/gtest.h>

#include "cli/provision_protocol.h"

namespace {

using namespace vivev::cli::provision;

TEST(ProvisionProtocol, EveryEventSurvivesTheLine) {
    Event progress;
    progress.kind = EventKind::Progress;
    progress.step = Step::Verify;
    progress.done = 65536;
    progress.total = 268435456;
    Event fail;
    fail.kind = EventKind::Fail;
    fail.step = Step::Write;
    fail.exitCode = 1;
    fail.messageId = 278;
    fail.result = -44;
    fail.text = "two\nlines and  spaces";
    Event lock;
    lock.kind = EventKind::Lock;
    lock.step = Step::Format;
    for (const Event& e : {progress, fail, lock, Event{}}) {
        const auto line = Format(e);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto back = Parse(line);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->kind, e.kind) << line;
        EXPECT_EQ(back->step, e.step) << line;
        EXPECT_EQ(back->done, e.done) << line;
        EXPECT_EQ(back->total, e.total) << line;
        EXPECT_EQ(back->exitCode, e.exitCode) << line;
        EXPECT_EQ(back->messageId, e.messageId) << line;
        EXPECT_EQ(back->result, e.result) << line;
    }
    EXPECT_EQ(Parse(Format(fail))->text, "two lines and  spaces");
}

TEST(ProvisionProtocol, ALineItDoesNotUnderstandIsIgnored) {
    const char* lines[] = {
        "",
        "hello",
        "step",
        "step erase",
        "step write extra",
        "progress write 10",     // cut short
        "progress write 10 x",   // not a number
        "progress write 20 10",  // more done than there is
        "progress write -1 10",
        "fail write 1 278",  // no result
        "fail write one 278 0 text",
        "end now",
        "Step write",
    };
    for (const char* line : lines) {
        EXPECT_FALSE(Parse(line).has_value()) << '"' << line << '"';
    }
}

}  // namespace
