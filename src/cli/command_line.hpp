// src/cli: the entry point, the arguments and the usage text; the only
// place that prints an error.
//
// The command line: parses the arguments, fills in default output paths,
// runs one job and turns every failure into console text and exit status.
#pragma once

#include <string>

namespace zra {

// Prints the usage text with `message` (if not empty) between the banner and
// the usage line.
void PrintUsage(const std::string& message);

// Runs the tool for the process arguments; returns the exit status.
int RunCommandLine(int argc, const char* const* argv);

}  // namespace zra
