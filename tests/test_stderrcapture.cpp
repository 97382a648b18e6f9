// Text from outside escaped for a terminal, and standard error captured and given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/stderrcapture.h"

namespace {

// Runs a table of byte strings through escapeControls twice, once keeping newlines and once
// escaping them, and compares each result with the exact text expected. The second test puts a
// pipe in place of descriptor 2, captures two writes, and then checks that a later write reaches
// the pipe again.
TEST(EscapeControls, EscapesWhatATerminalTakesAsCommandsAndKeepsText) {
    const struct {
        const char* name;
        // A std::string, because the zero byte case holds three bytes and a C string would stop
        // after the first.
        std::string text;
        std::string lines;    // keeping newlines
        std::string oneLine;  // escaping them too
    } cases[] = {
        {"plain text", "Authorization required", "Authorization required",
         "Authorization required"},
        {"UTF-8 text", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a title and a cleared screen", "\x1b]0;t\x07\x1b[2J", "\\x1b]0;t\\x07\\x1b[2J",
         "\\x1b]0;t\\x07\\x1b[2J"},
        {"newline, carriage return, tab", "a\nb\rc\td", "a\nb\\x0dc\\x09d", "a\\x0ab\\x0dc\\x09d"},
        {"delete", "a\x7f", "a\\x7f", "a\\x7f"},
        {"a C1 control in UTF-8",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
        {"a C1 control as a lone byte",
         "\x9b"
         "2J",
         "\\x9b2J", "\\x9b2J"},
        {"a lead byte without its continuation",
         "\xc3"
         "a",
         "\\xc3a", "\\xc3a"},
        {"a lead byte at the end", "a\xe2\x82", "a\\xe2\\x82", "a\\xe2\\x82"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"beyond Unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
        {"a zero byte", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"a backslash", "a\\x1b", "a\\\\x1b", "a\\\\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A backslash in the input is doubled, so the four typed characters \x1b come out
        // differently from an escaped ESC byte.
        EXPECT_EQ(escapeControls(c.text, true), c.lines);
        EXPECT_EQ(escapeControls(c.text, false), c.oneLine);
    }
}

// What is written on descriptor 2 between begin and end, through the C library's stream and
// directly, comes back from end; afterwards descriptor 2 is standard error's own file again.
TEST(StandardErrorCapture, TakesWhatIsWrittenAndGivesStandardErrorBack) {
    int pipeFds[2];
    // Non-blocking, so that if nothing reached the pipe the read below fails at once instead of
    // waiting on a write end this process still holds open.
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
    const int realError = dup(STDERR_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);

    StandardErrorCapture capture;
    ASSERT_TRUE(capture.begin());
    std::fputs("through stdio, ", stderr);
    ASSERT_EQ(write(STDERR_FILENO, "and directly", 12), 12);
    const std::string captured = capture.end();
    // Written after end, so it must show up in the pipe and not in captured.
    ASSERT_EQ(write(STDERR_FILENO, "after", 5), 5);

    // Done before the pipe closes: with its read end gone, a write to descriptor 2 would raise
    // SIGPIPE.
    dup2(realError, STDERR_FILENO);
    close(realError);
    char buf[64] = {};
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(captured, "through stdio, and directly");
    // A failed read gives -1, which becomes length 0 here rather than a huge size_t.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "after");
}

}  // namespace
