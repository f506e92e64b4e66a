/*
 * Starts the tool under test in a child process, drains its two output pipes under a time limit,
 * and compares the captured text with expected lines. A RunningTool's constructor forks with
 * standard output and standard error on pipes, Pump moves bytes from them into run_, and Finish
 * pumps until both have ended before it reaps the child. RunTool wraps one such run from start to
 * finish. The text helpers ask ToolIsWindowsBuild which form of path, backslash or system message
 * to expect, and PrintedExactly judges a finished ToolRun by SplitLines and LineMatches.
 */
#include "support/run_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace zra::test {
namespace {

// Counted from construction, so time spent in WaitForOutput uses up the same 180 s that Finish has
// left.
constexpr std::chrono::seconds kRunLimit{180};

// Closes a descriptor on every exit.
class Fd {
 public:
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // With fd_ back at -1 a second Close does nothing, so it can't close an unrelated descriptor
    // that has since been given the same number.
    fd_ = -1;
  }
  // Hands the descriptor to the caller, who must close it; the destructor then finds -1.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

void MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // O_CLOEXEC makes the original pipe descriptors vanish at exec. The copies that dup2 puts on the
  // child's streams don't inherit the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
}

std::string Quoted(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) {
    if (!text.empty()) text += ' ';
    text += '"' + w + '"';
  }
  return text;
}

}  // namespace

// An empty variable counts as unset. Blanks split without regard to quotes, so a path that
// contains a blank becomes several words.
std::vector<std::string> ToolCommand() {
  const char* command = std::getenv("TARVIK_ZRA_COMMAND");
  if (command == nullptr || *command == '\0') return {TARVIK_ZRA_EXE};
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

RunningTool::RunningTool(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                         const RunLimits& limits)
    : words_(ToolCommand()), deadline_(std::chrono::steady_clock::now() + kRunLimit) {
  words_.insert(words_.end(), args.begin(), args.end());
  // execvp wants a null-terminated array of mutable pointers. These point into words_, which must
  // not change before the fork. The array and the directory string are built here because
  // allocating in the child isn't async-signal-safe.
  std::vector<char*> argv;
  for (auto& w : words_) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir = working_dir.string();

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (limits.one_cpu) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("sched_getaffinity failed");
    // Finds the lowest CPU in the allowed set: with CPUs 4 to 7 allowed, the child is bound to CPU
    // 4.
    int lowest = 0;
    while (lowest < CPU_SETSIZE && !CPU_ISSET(lowest, &allowed)) ++lowest;
    CPU_SET(lowest, &cpus);
  }

  // Soft and hard limit are the same. SIGXFSZ is ignored in the child because an ignored signal
  // stays ignored across exec, so a write past the limit returns an error instead of killing the
  // tool.
  const rlimit file_size = {limits.max_file_size, limits.max_file_size};
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;

  Fd out_write, err_write;
  Fd out_read, err_read;
  MakePipe(out_read, out_write);
  MakePipe(err_read, err_write);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Child: only async-signal-safe calls until exec.
    if (::dup2(out_write.get(), STDOUT_FILENO) < 0 || ::dup2(err_write.get(), STDERR_FILENO) < 0 ||
        ::chdir(dir.c_str()) != 0 || (limits.one_cpu && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ||
        (limits.max_file_size != 0 &&
         (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &file_size) != 0))) {
      ::_exit(126);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // The read ends outlive the constructor, while the parent's write ends close when it returns. If
  // the parent kept those open, reading would not reach end of file after the child exits.
  out_fd_ = out_read.Release();
  err_fd_ = err_read.Release();
}

RunningTool::~RunningTool() {
  // pid_ is still positive here only if Finish has not reaped the child. Waiting after the kill
  // leaves no zombie behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Reads what the tool has printed, waiting at most until `until` (or the
// run's own limit); false once both streams have ended.
bool RunningTool::Pump(std::chrono::steady_clock::time_point until) {
  // poll skips entries with a negative descriptor, so a stream that has already ended needs no
  // special case.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&run_.out, &run_.err};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const auto now = std::chrono::steady_clock::now();
  const auto end = std::min(until, deadline_);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
  // Less than a whole millisecond left rounds down to 0 and counts as a timeout without polling.
  const int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(left.count())) : 0;
  if (ready == 0) {
    if (end == deadline_ && std::chrono::steady_clock::now() >= deadline_) {
      // A run that never ends (say, one that walks the whole file system
      // after mishandling its paths) is stopped instead of hanging the suite.
      ::kill(pid_, SIGKILL);
      stopped_ = true;
      for (int* fd : {&out_fd_, &err_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
      }
      return false;
    }
    // Only the caller's `until` has passed; the run goes on, and the caller decides whether to
    // pump again.
    return true;
  }
  if (ready < 0) return errno == EINTR;
  char buffer[65536];
  int* owned[2] = {&out_fd_, &err_fd_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    // One read per ready stream and call. A hang-up without data also sets revents, and read then
    // returns 0, which closes that stream.
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*owned[i]);
      *owned[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool RunningTool::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Searches the whole output so far, so a text split over two reads is still found.
  while (run_.out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until || !Pump(until)) return run_.out.find(text) != std::string::npos;
  }
  return true;
}

void RunningTool::Signal(int signal) {
  // Finish sets pid_ to -1, so a late call can't hit another process that was given the same id.
  if (pid_ > 0) ::kill(pid_, signal);
}

ToolRun RunningTool::Finish() {
  // Both pipes are drained before waiting, since a child blocked on a full pipe would not exit.
  while (Pump(deadline_)) {
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  pid_ = -1;
  if (WIFEXITED(status)) {
    run_.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A run stopped at the time limit by SIGKILL (9) gives 137.
    run_.exit_status = 128 + WTERMSIG(status);
  }
  if (stopped_) {
    // 127 is also what the child exits with when execvp fails; with both streams empty it is taken
    // as a failed start.
    ADD_FAILURE() << "stopped " << Quoted(words_) << " after " << kRunLimit.count() << " s";
  } else if (run_.exit_status == 127 && run_.out.empty() && run_.err.empty()) {
    ADD_FAILURE() << "could not start " << Quoted(ToolCommand());
  }
  return run_;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                const RunLimits& limits) {
  ToolRun run = RunningTool(args, working_dir, limits).Finish();
  // Now and then (about one start in a thousand here, with its output going
  // to a pipe) wine exits with status 1 without having run the program at
  // all: nothing on either stream. The tool itself never ends that way
  // when its output can be written, so such a run is started again, and
  // the retry is said on standard error.
  for (int retry = 1; retry <= 2 && ToolIsWindowsBuild() && run.exit_status == 1 && run.out.empty() &&
                      run.err.empty();
       ++retry) {
    std::cerr << "[run_tool] wine started nothing (exit 1, no output): retry " << retry << " of "
              << Quoted(args) << "\n";
    run = RunningTool(args, working_dir, limits).Finish();
  }
  // After two retries the last result stands, even if it is silent again.
  return run;
}

bool ToolIsWindowsBuild() {
  const std::vector<std::string> command = ToolCommand();
  // Looks at each word, since the .exe may follow a launcher, as in "wine64 /path/tarvik-zra.exe".
  for (const std::string& word : command) {
    if (word.size() >= 4 && (word.ends_with(".exe") || word.ends_with(".EXE"))) return true;
  }
  return false;
}

std::string ToolPath(std::string_view directory, std::string_view name) {
  std::string path = std::string(directory).append("/").append(name);
  // Starts at the joining slash, so slashes inside `directory` stay: "out/x" and "a/b" give
  // out/x\a\b.
  if (ToolIsWindowsBuild()) std::replace(path.begin() + static_cast<std::ptrdiff_t>(directory.size()), path.end(), '/', '\\');
  return path;
}

std::string BackslashesAsShown(std::string_view text) {
  if (ToolIsWindowsBuild()) return std::string(text);
  std::string shown;
  for (const char c : text) shown.append(c == '\\' ? 2 : 1, c);
  return shown;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // "a\r\n\nb" gives "a", "" and "b". A CR at the end of text without an LF is kept.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

std::string Listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += "    \"";
    // Tabs are written as \t so that they can be told from blanks in a failure message.
    for (char c : line) text += c == '\t' ? std::string("\\t") : std::string(1, c);
    text += "\"\n";
  }
  return text.empty() ? "    (nothing)\n" : text;
}

}  // namespace

namespace {

// Ends an expected line whose rest is the system's text, whatever it is.
constexpr std::string_view kAnySystemText = "<the system's reason>";

}  // namespace

bool LineMatches(const std::string& line, const std::string& expected) {
  if (!expected.ends_with(kAnySystemText)) return line == expected;
  const std::size_t prefix = expected.size() - kAnySystemText.size();
  // The line must be longer than the prefix, so "x: " with no reason after it does not match.
  return line.size() > prefix && line.compare(0, prefix, expected, 0, prefix) == 0;
}

namespace {

bool LinesMatch(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  // Equal sizes are also what makes indexing `expected` with i valid below.
  if (lines.size() != expected.size()) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!LineMatches(lines[i], expected[i])) return false;
  }
  return true;
}

}  // namespace

std::string WithSystemReason(const std::string& prefix, int error) {
  return prefix + ": " + (ToolIsWindowsBuild() ? std::string(kAnySystemText) : std::string(std::strerror(error)));
}

::testing::AssertionResult PrintedExactly(const ToolRun& run, const std::vector<std::string>& expected_lines,
                                          int exit_status) {
  const std::vector<std::string> lines = SplitLines(run.out);
  // SplitLines gives the same lines for "a" and "a\n", so the final line break has to be checked
  // on the raw text.
  const bool line_ends_ok = run.out.empty() || run.out.back() == '\n';
  if (LinesMatch(lines, expected_lines) && line_ends_ok && run.err.empty() && run.exit_status == exit_status) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  if (run.exit_status != exit_status) failure << "exit status " << run.exit_status << ", expected " << exit_status << "\n";
  if (!run.err.empty()) failure << "standard error is not empty:\n" << run.err << "\n";
  if (!line_ends_ok) failure << "the last line of standard output has no line break\n";
  if (!LinesMatch(lines, expected_lines)) {
    failure << "standard output:\n" << Listed(lines) << "expected:\n" << Listed(expected_lines);
  }
  return failure;
}

}  // namespace zra::test
