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

// Makes writing to a pipe whose reader has gone fail like any other write
// instead of ending the process (POSIX raises SIGPIPE), so that a job that
// is writing an archive is never stopped half-way by its console.
void KeepRunningWhenOutputCloses();

}  // namespace zra::platform
