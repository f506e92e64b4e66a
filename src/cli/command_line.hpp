// src/cli: the entry point, the arguments and the usage text; the only
// place that prints an error.
//
// The command line: parses the arguments, fills in default output paths,
// runs one job and turns every failure into console text and exit status.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zra {

// Prints the usage text with `message` (if not empty) between the banner and
// the usage line.
void PrintUsage(const std::string& message);

// Prints the line (and the hint) that a run ending with `error` gives:
// "Error: " and its message; "Internal error: " and what, for a failed check
// of the tool's own logic (std::logic_error); "Error: Out of memory"; and
// "Unknown error main" only for a failure that brings no message.
void ReportFailure(const std::exception& error);

// Runs the tool for the process arguments; returns the exit status.
int RunCommandLine(int argc, const char* const* argv);

// The same for the process arguments as UTF-16 (as Windows gives them).
int RunUtf16CommandLine(const std::vector<std::u16string_view>& arguments);

}  // namespace zra
