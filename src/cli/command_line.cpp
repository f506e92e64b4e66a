#include "cli/command_line.hpp"

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codec.hpp"
#include "failure/failure.hpp"
#include "ops/operations.hpp"
#include "platform/console.hpp"
#include "platform/utf.hpp"

namespace zra {
namespace {

using platform::PrintLine;

enum class Operation { None, Replace, Unpack, Create, Test, List, Compact, Add };

struct Arguments {
  Operation operation = Operation::None;
  CodecKind codec = CodecKind::Zlib;
  std::string input;
  std::string output;
};

// An argument error: reported with the usage text.
struct UsageError {
  std::optional<Msg> message;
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

Arguments Parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (AsksForHelp(argv[i])) throw HelpRequest{};
  }
  if (argc == 2 && std::string(argv[1]) == "--version") throw HelpRequest{true};
  if (argc < 3 || argc > 5) throw UsageError{};
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.empty() && arg[0] == '-') {
      if (arg == "-l") {
        args.codec = CodecKind::Lz4;
        continue;
      }
      if (args.operation != Operation::None) throw UsageError{Msg::TooManyOptions};
      if (arg == "-r") {
        args.operation = Operation::Replace;
      } else if (arg == "-u") {
        args.operation = Operation::Unpack;
      } else if (arg == "-c") {
        args.operation = Operation::Create;
      } else if (arg == "-t") {
        args.operation = Operation::Test;
      } else if (arg == "-v") {
        args.operation = Operation::List;
      } else if (arg == "-k") {
        args.operation = Operation::Compact;
      } else if (arg == "-a") {
        args.operation = Operation::Add;
      } else {
        throw UsageError{Msg::InvalidOption};
      }
    } else if (args.input.empty()) {
      args.input = arg;
    } else if (args.output.empty()) {
      args.output = arg;
    } else {
      throw UsageError{Msg::TooManyFilesGiven};
    }
  }
  if (args.input.empty() || args.operation == Operation::None) throw UsageError{Msg::InvalidParameters};
  // Test and list read one archive and write nothing.
  if ((args.operation == Operation::Test || args.operation == Operation::List) && !args.output.empty()) {
    throw UsageError{Msg::TooManyFilesGiven};
  }
  return args;
}

// Runs the job; returns the exit status of a run that did not fail.
int Run(Arguments args) {
  if (args.operation != Operation::Unpack) StripTrailingSeparators(args.input);
  if (args.output.empty()) {
    switch (args.operation) {
      case Operation::Replace:
      case Operation::Add: throw Failure(Msg::NoArchiveGiven);
      case Operation::Create: args.output = args.input + ".zra"; break;
      case Operation::Unpack: args.output = args.input + "_dir"; break;
      case Operation::Test:
      case Operation::List:
      case Operation::Compact:
      case Operation::None: break;
    }
  }
  // The tool's own settings: no option changes them yet.
  const Settings settings;
  switch (args.operation) {
    case Operation::Unpack:
      StripTrailingSeparators(args.output);
      UnpackArchive(args.input, args.output, args.codec, settings);
      break;
    case Operation::Replace:
      ReplaceFiles(args.input, args.output, args.codec, settings);
      break;
    case Operation::Create:
      CreateArchive(args.input, args.output, args.codec, settings);
      break;
    case Operation::Test:
      // A damaged archive is the test's finding, not a failure of the run;
      // it still ends the run with status 1.
      return TestArchive(args.input, args.codec, settings) == 0 ? 0 : 1;
    case Operation::List:
      ListArchive(args.input, settings);
      break;
    case Operation::Compact:
      CompactArchive(args.input, args.output, args.codec, settings);
      break;
    case Operation::Add:
      AddFiles(args.input, args.output, args.codec, settings);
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
      PrintLine(MessageText(Msg::HintLine, {.detail = MessageText(*failure->Hint())}));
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
  PrintLine("\t-u\t\tunpack zra into output dir");
  PrintLine("\t\t\t(output defaults to {input}_dir)");
  PrintLine("\t-t\t\ttest input zra: decode every file, write nothing");
  PrintLine("\t-v\t\tlist the files of input zra with sizes and offsets");
  PrintLine("\t-l\t\tuse LZ4 instead of default zlib");
  PrintLine("");
}

int RunCommandLine(int argc, const char* const* argv) {
  platform::KeepRunningWhenOutputCloses();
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
    PrintUsage(error.message ? MessageText(*error.message) : std::string());
  } catch (const std::exception& error) {
    ReportFailure(error);
  } catch (...) {
    PrintLine(MessageText(Msg::UnknownErrorMain));
  }
  // A run whose messages were lost has not told the user what it did.
  return platform::ConsoleFailed() ? 1 : status;
}

#ifdef _WIN32
int RunWideCommandLine(int argc, const wchar_t* const* argv) {
  // The arguments become UTF-8 here, once: every name the tool passes
  // around is UTF-8.
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view wide(argv[i]);
    const std::optional<std::string> utf8 = platform::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
    if (!utf8) {
      ReportFailure(std::invalid_argument(MessageText(Msg::InvalidWideName)));
      return 1;
    }
    args.push_back(*utf8);
  }
  std::vector<const char*> pointers;
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  return RunCommandLine(argc, pointers.data());
}
#endif

}  // namespace zra
