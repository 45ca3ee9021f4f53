#pragma once

#include <string_view>

// The shell's one way of reporting what it does. Every line goes to the systemd journal (identifier
// "ostrel-code", with the subsystem and category as fields) and to standard error as one write:
//   info     "ostrel-code: " + message
//   error    "ostrel-code: error: " + message
//   coreLine "core: " + line
// Safe from any thread; never fails the caller, even when standard error is closed or leads nowhere. The
// first line sets SIGPIPE to be ignored for the whole process, so that a standard error without a reader
// gives EPIPE instead of ending the app.
namespace ostrel::ShellLog {

void info(std::string_view message);
void error(std::string_view message);
// A line of the core's output, already redacted by the supervisor.
void coreLine(std::string_view line);

} // namespace ostrel::ShellLog
