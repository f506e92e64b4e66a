// The live byte count inside large files: shown on a terminal (the tool's
// output is a pseudo-terminal here), overwritten in place and cleared before
// each line, during create, replace, unpack and test; absent when the output
// goes to a pipe.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ops/format.hpp"

#include "support/archive_builder.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

constexpr std::size_t kBigFile = (std::size_t{64} << 20) + 65536;  // just over the 64 MiB at which it starts

// A large file that costs little to make and to compress: `lead` bytes of
// incompressible data (stored as they are), then one repeated byte.
std::string LargeFile(std::size_t lead, char fill, std::uint32_t seed) {
  std::string bytes = RandomBytes(lead, seed);
  bytes.resize(kBigFile, fill);
  return bytes;
}

// Why no pseudo-terminal can be had here (a container without /dev/pts,
// say), or nothing when one can.
std::string NoPseudoTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::string("posix_openpt failed: ") + std::strerror(errno);
  std::string why;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    why = std::string("grantpt or unlockpt failed: ") + std::strerror(errno);
  } else if (const char* name = ::ptsname(master); name == nullptr) {
    why = "ptsname failed";
  } else if (const int slave = ::open(name, O_RDWR | O_NOCTTY); slave < 0) {
    why = std::string("opening ") + name + " failed: " + std::strerror(errno);
  } else {
    ::close(slave);
  }
  ::close(master);
  return why;
}

// Runs the tool with its standard output and error on a new pseudo-terminal
// and returns everything written there, as the terminal received it.
ToolRun RunOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& working_dir) {
  ToolRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const std::string slave_name = ::ptsname(master);
  std::vector<std::string> words = ToolCommand();
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string dir = working_dir.string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (slave < 0 || nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(slave, STDOUT_FILENO) < 0 ||
        ::dup2(slave, STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::close(master);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the terminal's last writer has gone
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The lines a terminal shows at the end: a carriage return goes back to the
// start of the line, other characters overwrite what stands there, and a
// line feed ends the line (trailing blanks dropped).
std::vector<std::string> ShownLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
      line.clear();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  return lines;
}

// Reads "D+.D" at `at`, moving past it; false when that is not there.
bool TakeTenths(const std::string& text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == start || at + 1 >= text.size() || text[at] != '.' || text[at + 1] < '0' || text[at + 1] > '9') return false;
  at += 2;
  return true;
}

bool Take(const std::string& text, std::size_t& at, std::string_view word) {
  if (text.compare(at, word.size(), word) != 0) return false;
  at += word.size();
  return true;
}

// The status texts the terminal received: each follows a carriage return,
// reads "  D.D of D.D MiB" with ", D.D MiB/s" after it but on the first,
// and is no line.
std::vector<std::string> StatusTexts(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1)) {
    std::size_t at = cr + 1;
    if (!Take(text, at, "  ") || !TakeTenths(text, at) || !Take(text, at, " of ") || !TakeTenths(text, at) ||
        !Take(text, at, " MiB")) {
      continue;
    }
    std::size_t rate = at;
    if (Take(text, rate, ", ") && TakeTenths(text, rate) && Take(text, rate, " MiB/s")) at = rate;
    found.push_back(text.substr(cr + 1, at - cr - 1));
  }
  return found;
}

TEST(TerminalProgress, LiveCountInsideLargeFilesOnlyOnATerminal) {
  if (const std::string why = NoPseudoTerminal(); !why.empty()) GTEST_SKIP() << "no pseudo-terminal on this machine (" << why << ")";
  TempDir dir;
  // 11 MiB of incompressible data in front: the first replace needs 10 MiB
  // of stored files to move.
  dir.WriteFile("src/a.bin", LargeFile(11 << 20, '\0', 1));
  dir.WriteFile("src/z.txt", TextBytes(300000, 2));
  dir.WriteFile("mods/a.bin", LargeFile(65536, '\1', 3));

  struct Step {
    const char* label;
    std::vector<std::string> terminal_args;
    std::vector<std::string> pipe_args;
  };
  const std::vector<Step> steps = {
      {"create", {"-c", "src", "t.zra"}, {"-c", "src", "p.zra"}},
      {"unpack", {"-u", "t.zra", "t_out"}, {"-u", "p.zra", "t_out"}},
      {"replace", {"-r", "mods", "t.zra"}, {"-r", "mods", "p.zra"}},
      {"test", {"-t", "t.zra"}, {"-t", "p.zra"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    const ToolRun piped = RunTool(step.pipe_args, dir.path());
    ASSERT_EQ(piped.exit_status, 0) << piped.out;
    if (std::string(step.label) == "unpack") std::filesystem::remove_all(dir / "t_out");
    const ToolRun shown = RunOnTerminal(step.terminal_args, dir.path());
    ASSERT_EQ(shown.exit_status, 0) << shown.out;

    // Piped: plain lines, nothing overwritten.
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.out.find("MiB/s"), std::string::npos);
    EXPECT_EQ(piped.out.find(" MiB: "), std::string::npos);

    // On the terminal: the live count of the large file (never of the small
    // one), and once each status is cleared the very same lines, the
    // archive's own name aside.
    const std::vector<std::string> statuses = StatusTexts(shown.out);
    EXPECT_FALSE(statuses.empty()) << shown.out.substr(0, 2000);
    for (const std::string& status : statuses) EXPECT_NE(status.find(" of 64.0 MiB"), std::string::npos) << status;
    std::string expected = piped.out;
    for (std::size_t at = 0; (at = expected.find("p.zra", at)) != std::string::npos;) expected.replace(at, 5, "t.zra");
    EXPECT_EQ(ShownLines(shown.out), SplitLines(expected));
  }
  EXPECT_EQ(ReadFileBytes(dir / "t_out/a.bin"), ReadFileBytes(dir / "src/a.bin"));
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// Output to a pipe, in either build: the lines are those of any run, with
// no status text and no carriage return other than a line end's.
TEST(LiveProgressE2E, RedirectedOutputShowsNoCount) {
  TempDir dir;
  dir.WriteFile("src/a.bin", LargeFile(65536, '\0', 4));
  const ToolRun create = RunTool({"-c", "src", "a.zra"}, dir.path());
  const std::uint64_t packed = std::filesystem::file_size(dir / "a.zra");
  EXPECT_TRUE(PrintedExactly(create,
                             {"Reading directory structure", "a.bin (65600.00kB)", "Writing headers...",
                              "Compressing files...", "100.00%: a.bin",
                              "Packed 1 file, 64.1 MiB into " + FormatBinarySize(packed) + " (" +
                                  FormatPercent(packed, 67174400) + ")",
                              "Done!"},
                             0));
  const ToolRun test = RunTool({"-t", "a.zra"}, dir.path());
  EXPECT_TRUE(
      PrintedExactly(test, {"Reading file structure...", "Testing files...", "100.00%: a.bin", "OK: 1 files, 67174400 bytes"}, 0));
  for (const ToolRun* run : {&create, &test}) {
    for (std::size_t at = run->out.find('\r'); at != std::string::npos; at = run->out.find('\r', at + 1)) {
      EXPECT_EQ(run->out.substr(at, 2), "\r\n") << "a carriage return that is no line end";
    }
  }
}

}  // namespace
}  // namespace zra::test
