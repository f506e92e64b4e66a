// Runs the built tool as a child process and captures what it prints.
//
// The command is the executable this test binary was built with, unless the
// environment variable TARVIK_ZRA_COMMAND is set: then that command line,
// split at blanks, is the prefix of every run (for example
// "wine64 /path/tarvik-zra.exe" to run a Windows build). Tests hand the tool
// relative paths only and run it inside a temporary directory, so the same
// tables work for a build that does not know the host's absolute paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zra::test {

struct ToolRun {
  int exit_status = -1;  // the exit code, or 128 + signal when killed
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
};

// Limits a run is started with.
struct RunLimits {
  // The tool may run on one CPU only (the lowest this process may use), so
  // it runs with one thread wherever it counts CPUs.
  bool one_cpu = false;
  // When not 0, no file can grow beyond this many bytes: a write past it
  // fails (as on a full disk) instead of raising a signal.
  std::uint64_t max_file_size = 0;
};

// A run of the tool that goes on while the test does something else: waits
// for a line, sends a signal, then collects the run. The run is killed if
// the object goes before Finish().
class RunningTool {
 public:
  RunningTool(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
              const RunLimits& limits = {});
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Waits until standard output holds `text`; false when the run ended or
  // `limit` passed first.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit);
  void Signal(int signal);
  // Waits for the run to end and returns everything it printed.
  ToolRun Finish();

 private:
  bool Pump(std::chrono::steady_clock::time_point until);

  std::vector<std::string> words_;
  std::chrono::steady_clock::time_point deadline_;
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool stopped_ = false;
  ToolRun run_;
};

// Runs the tool with `args` (not including the program name) in `working_dir`.
ToolRun RunTool(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                const RunLimits& limits = {});

// The command prefix in use: TARVIK_ZRA_COMMAND split at blanks, or the
// built executable.
std::vector<std::string> ToolCommand();

// Whether the tool under test is a Windows build: TARVIK_ZRA_COMMAND runs
// an .exe.
bool ToolIsWindowsBuild();

// `directory` and `name` joined as the tool under test joins the paths it
// forms, with its system's separator between them and between the name's
// levels: out\a\b on Windows, out/a/b elsewhere.
std::string ToolPath(std::string_view directory, std::string_view name);

// `text` with its backslashes as the tool under test shows those of a name
// or path: doubled, but in a Windows build, where a backslash separates
// levels and stays as it is. For expected lines whose only backslashes are
// in names.
std::string BackslashesAsShown(std::string_view text);

// Splits console text into lines: a line ends at LF, and a CR before the LF
// (a Windows console line end) is dropped. Text after the last LF counts as
// one more line.
std::vector<std::string> SplitLines(std::string_view text);

// The line `prefix` followed by ": " and the system's text for the POSIX
// error `error` (strerror). For a Windows build, whose system words its own
// texts (and wine others again), the line only has to begin with `prefix`
// and ": " and go on with some text: PrintedExactly matches it so.
std::string WithSystemReason(const std::string& prefix, int error);

// Whether `line` is `expected`, or matches it as WithSystemReason says.
bool LineMatches(const std::string& line, const std::string& expected);

// Succeeds when the run exited with `exit_status`, printed exactly
// `expected_lines` on standard output (a WithSystemReason line as it
// says), each ended by a line break, and nothing on standard error. The
// failure message lists both line sequences.
::testing::AssertionResult PrintedExactly(const ToolRun& run, const std::vector<std::string>& expected_lines,
                                          int exit_status);

}  // namespace zra::test
