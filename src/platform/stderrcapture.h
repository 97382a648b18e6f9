// Standard error captured while other code writes to it, and text from outside made harmless to
// a terminal before zarn writes it there.
#pragma once

#include <string>

// The text with every byte a terminal could take as a command written out as "\xNN": the control
// characters (below 32, 127, and the C1 range U+0080 to U+009F) and bytes that are not UTF-8.
// A backslash is written "\\", so that the result reads back unambiguously; with keepNewlines a
// newline stays as it is. Printable text, UTF-8 included, is left alone.
std::string escapeControls(const std::string& text, bool keepNewlines);

// Points standard error (descriptor 2) at a file in memory from begin() until end(). It takes one
// descriptor beyond those open, for standard error's own file while it is away: where even that
// one cannot be had, begin() says so and standard error stays as it is.
class StandardErrorCapture {
  public:
    StandardErrorCapture() = default;
    ~StandardErrorCapture() { end(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // False, with nothing changed, when the capture cannot be made; `spare` more descriptors must
    // stay free beside it, for what runs meanwhile.
    bool begin(int spare = 0);
    // Standard error back as it was; returns what was written meanwhile.
    std::string end();

  private:
    int saved_ = -1;  // standard error's own file while the capture lasts
};

// While it lives, what is written on standard error is held back, when standard error is a
// terminal; when it goes, that text is written there with escapeControls. For the library's start:
// the X library writes an X server's refusal, in the server's own words, on standard error, and
// a server's words must not reach a terminal as commands. What a crash writes meanwhile is lost,
// so standard error that is not a terminal (a file, a pipe of a test) is left alone; so is a
// terminal when the descriptor limit leaves no room for the capture beside what the library opens
// while it starts.
class TerminalErrorsEscaped {
  public:
    TerminalErrorsEscaped();
    ~TerminalErrorsEscaped();
    TerminalErrorsEscaped(const TerminalErrorsEscaped&) = delete;
    TerminalErrorsEscaped& operator=(const TerminalErrorsEscaped&) = delete;

  private:
    StandardErrorCapture capture_;
    bool capturing_ = false;
};
