// What the command line needs of the process around the jobs: its set-up
// before a run, the console lines it prints itself (usage, errors), whether
// the console took every line, and the arguments as Windows hands them
// over. The command line reaches the system only through the jobs' room.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zra {

// Before anything runs: a closed standard output fails the next line
// instead of ending the process, and the heap keeps the memory a run frees
// for its next allocations.
void PrepareProcess();
// Prints one line on standard output.
void PrintConsoleLine(std::string_view line);
// Whether a line could not be written since the process started.
bool ConsoleFailed();
// The UTF-8 form of an argument that arrived as UTF-16, or nothing when it
// is not valid UTF-16.
std::optional<std::string> ArgumentFromUtf16(std::u16string_view argument);

}  // namespace zra
