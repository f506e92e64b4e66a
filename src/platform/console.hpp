// Console output: standard output only, one line at a time, each flushed.
#pragma once

#include <string_view>

namespace zra::platform {

// Prints one line and flushes it. A line that cannot be written (standard
// output on a full disk, a pipe closed by its reader) does not stop the
// job; ConsoleFailed() reports it at the end.
void PrintLine(std::string_view line);

// Whether any line could not be written.
bool ConsoleFailed();

// Whether standard output is a terminal (on Windows a console), where a
// status line can be overwritten in place; false for a file or a pipe.
bool OutputIsTerminal();

// Shows `text` on the status line: the console's current line, written
// without a line end and overwritten by the next status. PrintLine clears
// it before its line. Only for a terminal (OutputIsTerminal).
void ShowStatus(std::string_view text);

// Blanks the status line and returns to its start; nothing when none shows.
void ClearStatus();

// Makes writing to a pipe whose reader has gone fail like any other write
// instead of ending the process (POSIX raises SIGPIPE), so that a job that
// is writing an archive is never stopped half-way by its console.
void KeepRunningWhenOutputCloses();

}  // namespace zra::platform
