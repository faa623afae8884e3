// Where the operating systems differ in the standard streams: writing
// them, and whether they are terminals that take colour and a progress bar.
// terminal_posix.cpp and terminal_windows.cpp each hold one system's
// version; the build takes its own.
#ifndef TARNEL_ENGINE_TERMINAL_H
#define TARNEL_ENGINE_TERMINAL_H

#include <cstddef>
#include <string_view>

namespace tarnel::cli {

// The standard streams, by their POSIX numbers.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// WriteAll()
//
// Writes every byte to standard output or standard error (`fd`), going on
// after short writes and interrupts. False with errno set when the system
// refuses.
bool WriteAll(int fd, std::string_view bytes);

// Whether the stream `fd` (0, 1 or 2) is a terminal.
bool IsTerminal(int fd);
// Whether the stream `fd` is a pipe.
bool IsPipe(int fd);
// Whether standard output is a terminal that shows colour (--color auto).
bool TerminalTakesColour();
// The width of the terminal on standard error, 80 when it cannot be told.
size_t TerminalWidth();

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_TERMINAL_H
