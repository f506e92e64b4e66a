#include "cli/command_line.hpp"

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.hpp"
#include "ops/codec_hint.hpp"
#include "ops/operations.hpp"
#include "ops/process.hpp"

namespace zra {
namespace {

void PrintLine(std::string_view line) { PrintConsoleLine(line); }

enum class Operation { None, Replace, Unpack, Create, Test, List, Compact, Add, Undo, Delete, Rename };

// The jobs of the command line: the option that asks for each, how many
// paths it takes, whether the paths after those are patterns that select
// the archive's entries, and whether it needs every path (and, with
// patterns, one pattern at least).
struct JobOption {
  const char* flag;
  Operation operation;
  std::size_t paths;
  bool patterns;
  bool all_required = false;
};

constexpr JobOption kJobs[] = {
    {"-r", Operation::Replace, 2, false},
    {"-u", Operation::Unpack, 2, true},
    {"-c", Operation::Create, 2, false},
    {"-t", Operation::Test, 1, true},
    {"-v", Operation::List, 1, true},
    {"-k", Operation::Compact, 2, false},
    {"-a", Operation::Add, 2, false},
    {"-b", Operation::Undo, 2, false},
    {"-d", Operation::Delete, 1, true, true},
    {"-m", Operation::Rename, 3, false, true},
};

// The most threads -j takes.
constexpr unsigned kMostThreads = 1024;

struct Arguments {
  Operation operation = Operation::None;
  const JobOption* job = nullptr;
  CodecKind codec = CodecWithoutOption();
  unsigned threads = 0;  // 0: one per CPU the process may use
  bool quiet = false;
  std::vector<std::string> paths;
};

// An argument error: reported with the usage text.
struct UsageError {
  std::optional<Msg> message;
  Facts facts = {};
};

// A request for help or for the version: answered, and the run succeeds.
struct HelpRequest {
  bool version_only = false;
};

constexpr char kBanner[] = "Halvarine zra tool v1.3 by Ostrel";

// Help is asked for by any of these, wherever it stands.
bool AsksForHelp(const std::string& arg) { return arg == "-h" || arg == "--help" || arg == "/?"; }

void StripTrailingSeparators(std::string& path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
}

// The number after -j: a whole number from 1 to kMostThreads.
unsigned ThreadCount(const char* text) {
  const std::string value = text == nullptr ? "" : text;
  unsigned count = 0;
  bool valid = !value.empty() && value.size() <= 4;
  for (const char c : value) {
    if (c < '0' || c > '9') valid = false;
    if (valid) count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (!valid || count == 0 || count > kMostThreads) {
    throw UsageError{Msg::InvalidThreadCount, {.detail = value}};
  }
  return count;
}

Arguments Parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (AsksForHelp(argv[i])) throw HelpRequest{};
  }
  if (argc == 2 && std::string(argv[1]) == "--version") throw HelpRequest{true};
  if (argc < 3) throw UsageError{};
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty()) continue;  // an empty argument takes no place
    if (arg[0] != '-') {
      args.paths.push_back(arg);
      continue;
    }
    // Options that change how the job runs, anywhere on the line.
    if (const std::optional<CodecKind> codec = CodecChosenBy(arg)) {
      args.codec = *codec;
      continue;
    }
    if (arg == "-q") {
      args.quiet = true;
      continue;
    }
    if (arg == "-j") {
      args.threads = ThreadCount(i + 1 < argc ? argv[++i] : nullptr);
      continue;
    }
    // The job: one only.
    if (args.operation != Operation::None) throw UsageError{Msg::TooManyOptions};
    for (const JobOption& job : kJobs) {
      if (arg == job.flag) args.job = &job;
    }
    if (args.job == nullptr) throw UsageError{Msg::InvalidOption};
    args.operation = args.job->operation;
  }
  if (args.paths.empty() || args.operation == Operation::None) throw UsageError{Msg::InvalidParameters};
  if (!args.job->patterns && args.paths.size() > args.job->paths) throw UsageError{Msg::TooManyFilesGiven};
  if (args.job->all_required && args.paths.size() < args.job->paths + (args.job->patterns ? 1 : 0)) {
    throw UsageError{Msg::InvalidParameters};
  }
  return args;
}

// What -b is asked to take back: how many edits (0: all), or, with
// nothing, to forget the history.
std::optional<std::uint64_t> EditsToTakeBack(const std::string& text) {
  if (text.empty()) return 1;
  if (text == "all") return 0;
  if (text == "forget") return std::nullopt;
  std::uint64_t count = 0;
  bool valid = text.size() <= 9;
  for (const char c : text) {
    if (c < '0' || c > '9') valid = false;
    if (valid) count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!valid || count == 0) throw UsageError{Msg::InvalidUndoCount, {.detail = text}};
  return count;
}

// Runs the job; returns the exit status of a run that did not fail.
int Run(Arguments args) {
  std::string input = args.paths[0];
  std::string output = args.job->paths > 1 && args.paths.size() > 1 ? args.paths[1] : std::string();
  Settings settings;
  settings.threads = args.threads;
  settings.quiet = args.quiet;
  if (args.job->patterns && args.paths.size() > args.job->paths) {
    settings.patterns.assign(args.paths.begin() + static_cast<std::ptrdiff_t>(args.job->paths), args.paths.end());
  }
  if (args.operation != Operation::Unpack) StripTrailingSeparators(input);
  if (output.empty()) {
    switch (args.operation) {
      case Operation::Replace:
      case Operation::Add: throw Failure(Msg::NoArchiveGiven);
      case Operation::Create: output = input + ".zra"; break;
      case Operation::Unpack: output = input + "_dir"; break;
      case Operation::Test:
      case Operation::List:
      case Operation::Compact:
      case Operation::Undo:
      case Operation::Delete:
      case Operation::Rename:
      case Operation::None: break;
    }
  }
  switch (args.operation) {
    case Operation::Unpack:
      StripTrailingSeparators(output);
      UnpackArchive(input, output, args.codec, settings);
      break;
    case Operation::Replace:
      ReplaceFiles(input, output, args.codec, settings);
      break;
    case Operation::Create:
      CreateArchive(input, output, args.codec, settings);
      break;
    case Operation::Test:
      // A damaged archive is the test's finding, not a failure of the run;
      // it still ends the run with status 1.
      return TestArchive(input, args.codec, settings) == 0 ? 0 : 1;
    case Operation::List:
      ListArchive(input, settings);
      break;
    case Operation::Compact:
      CompactArchive(input, output, args.codec, settings);
      break;
    case Operation::Add:
      AddFiles(input, output, args.codec, settings);
      break;
    case Operation::Undo:
      if (const std::optional<std::uint64_t> count = EditsToTakeBack(output)) {
        TakeBackEdits(input, *count, settings);
      } else {
        ForgetHistory(input, settings);
      }
      break;
    case Operation::Delete:
      DeleteEntries(input, settings);
      break;
    case Operation::Rename:
      RenameEntries(input, args.paths[1], args.paths[2], settings);
      break;
    case Operation::None:
      break;
  }
  return 0;
}

}  // namespace

void ReportFailure(const std::exception& error) {
  const std::string what = error.what();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    PrintLine(MessageText(Msg::OutOfMemory));
  } else if (what.empty()) {
    PrintLine(MessageText(Msg::UnknownErrorMain));
  } else if (dynamic_cast<const std::logic_error*>(&error) != nullptr &&
             dynamic_cast<const std::invalid_argument*>(&error) == nullptr) {
    // A check of the tool's own logic failed: not the user's doing. (A name
    // the system cannot convert comes as std::invalid_argument, and is the
    // user's file: it is an error like any other.)
    PrintLine(MessageText(Msg::InternalError, {.detail = what}));
  } else {
    PrintLine(MessageText(Msg::ErrorLine, {.detail = what}));
    const auto* failure = dynamic_cast<const Failure*>(&error);
    if (failure != nullptr && failure->Hint()) {
      PrintLine(MessageText(Msg::HintLine, {.detail = *failure->HintText()}));
    }
  }
}

void PrintUsage(const std::string& message) {
  PrintLine(kBanner);
  PrintLine("");
  if (!message.empty()) {
    PrintLine(message);
    PrintLine("");
  }
  PrintLine("Usage: tarvik-zra option input output");
  PrintLine("");
  PrintLine("Options:");
  PrintLine("\t-c\t\tcreates output zra from files in input dir");
  PrintLine("\t\t\t(output defaults to {input}.zra)");
  PrintLine("\t-r\t\treplace files in output zra with files in input dir");
  PrintLine("\t\t\t(output zra is required)");
  PrintLine("\t-a\t\tlike -r, and add the files of input dir that output zra lacks");
  PrintLine("\t\t\t(output zra is required)");
  PrintLine("\t-k\t\tcompact input zra: give back the room replaced files left,");
  PrintLine("\t\t\twithout recompressing (output defaults to input zra)");
  PrintLine("\t-d\t\tdelete from input zra the files the patterns after it select");
  PrintLine("\t\t\t(their room stays until -k gives it back)");
  PrintLine("\t-m\t\trename a file or folder of input zra: -m zra old new");
  PrintLine("\t-u\t\tunpack zra into output dir");
  PrintLine("\t\t\t(output defaults to {input}_dir)");
  PrintLine("\t-t\t\ttest input zra: decode every file, write nothing");
  PrintLine("\t-b\t\ttake back the last edit (-r, -a) of input zra; with N after");
  PrintLine("\t\t\tit the last N, with all every one, with forget drop the");
  PrintLine("\t\t\thistory of edits (kept in {input}-undo) and keep the archive");
  PrintLine("\t-v\t\tlist the files of input zra with sizes and offsets");
  PrintLine("\t\t\t(-d, -u, -t and -v take only the files that the");
  PrintLine("\t\t\tpatterns after their paths select: a name, a folder,");
  PrintLine("\t\t\t* and ? within a level, ** across levels, [a-z])");
  for (const CodecOption& codec : CodecOptions()) {
    PrintLine("\t" + codec.option + "\t\tuse " + codec.name + " instead of default " +
              CodecName(CodecWithoutOption()));
  }
  PrintLine("\t\t\t(archives read are read with the codec they hold)");
  PrintLine("\t-j N\t\tuse N threads (default: every CPU)");
  PrintLine("\t-q\t\tprint only errors, warnings and the summary");
  PrintLine("");
  PrintLine("Examples:");
  PrintLine("\ttarvik-zra -u game.zra out \"config/Game Settings.ini\" \"textures/ui\"");
  PrintLine("\ttarvik-zra -v game.zra \"textures/**.dds\"");
  PrintLine("\ttarvik-zra -q -j 2 -c mods mods.zra");
  PrintLine("\ttarvik-zra -r mymod game.zra && tarvik-zra -b game.zra");
  PrintLine("\ttarvik-zra -d game.zra \"textures/old/**\"");
  PrintLine("\ttarvik-zra -m game.zra textures/ui textures/hud");
  PrintLine("");
}

int RunCommandLine(int argc, const char* const* argv) {
  PrepareProcess();
  int status = 1;
  try {
    status = Run(Parse(argc, argv));
  } catch (const HelpRequest& request) {
    if (request.version_only) {
      PrintLine(kBanner);
    } else {
      PrintUsage("");
    }
    status = 0;
  } catch (const UsageError& error) {
    PrintUsage(error.message ? MessageText(*error.message, error.facts) : std::string());
  } catch (const std::exception& error) {
    ReportFailure(error);
  } catch (...) {
    PrintLine(MessageText(Msg::UnknownErrorMain));
  }
  // A run whose messages were lost has not told the user what it did.
  return ConsoleFailed() ? 1 : status;
}

int RunUtf16CommandLine(const std::vector<std::u16string_view>& arguments) {
  // The arguments become UTF-8 here, once: every name the tool passes
  // around is UTF-8.
  std::vector<std::string> args;
  for (const std::u16string_view argument : arguments) {
    const std::optional<std::string> utf8 = ArgumentFromUtf16(argument);
    if (!utf8) {
      ReportFailure(std::invalid_argument(MessageText(Msg::InvalidWideName)));
      return 1;
    }
    args.push_back(*utf8);
  }
  std::vector<const char*> pointers;
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  return RunCommandLine(static_cast<int>(args.size()), pointers.data());
}

}  // namespace zra
