// The table of messages, the failure type, and how the command line
// reports each kind of failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/command_line.hpp"
#include "failure/failure.hpp"
#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

// What the console received while it lived.
class CapturedConsole {
 public:
  // rdbuf installs the sink's buffer and returns the one std::cout had, so one call redirects and
  // remembers. It needs sink_ built first, which its place above saved_ in the class ensures.
  CapturedConsole() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  // Runs before sink_ is destroyed, also when an exception leaves the scope, so std::cout is not
  // left with a dead buffer.
  ~CapturedConsole() { std::cout.rdbuf(saved_); }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  std::string Text() const { return sink_.str(); }

 private:
  std::ostringstream sink_;
  std::streambuf* saved_;
};

TEST(Messages, EveryIdHasATextAndKeptSpellingsStayAsTheyWere) {
  // The cast from int reaches each message as long as the ids run without gaps from 0 and Count
  // stays last.
  for (int i = 0; i < static_cast<int>(Msg::Count); ++i) {
    EXPECT_STRNE(MessagePattern(static_cast<Msg>(i)), "") << "message id " << i;
  }
  // Scripts match these words as earlier releases wrote them.
  EXPECT_EQ(MessageText(Msg::TableVersion, {.name = "zra_extra.bin"}), "Usupoorted zra_extra.bin version. Aborting.");
  EXPECT_EQ(MessageText(Msg::NotPresentWarning), "Warrning: File not present in the archive. Skipping.");
  EXPECT_EQ(MessageText(Msg::TooShort), "FIXME: file too short and may be damaged. Aborting.");
  EXPECT_EQ(MessageText(Msg::UnknownErrorMain), "Unknown error main");
}

TEST(Messages, FactsTakeTheirPlacesAndAReasonWithoutOneComesLast) {
  EXPECT_EQ(MessageText(Msg::CannotOpenOutput, {.path = "a.zra"}), "Cannot open output file \"a.zra\"");
  // This pattern has no place for a reason, so ": " and the reason are added; the call above,
  // without one, ends at the closing quote.
  EXPECT_EQ(MessageText(Msg::CannotOpenOutput, {.path = "a.zra", .reason = "Permission denied"}),
            "Cannot open output file \"a.zra\": Permission denied");
  // A text that places the reason does not repeat it.
  EXPECT_EQ(MessageText(Msg::CannotListDirectory, {.path = "d", .reason = "Permission denied"}),
            "Cannot list directory \"d\": Permission denied");
  // Facts are placed by name, not in field order: here the detail comes first, the reason in
  // brackets and the path last.
  EXPECT_EQ(MessageText(Msg::NotPutBack, {.path = "j", .reason = "gone", .detail = "Interrupted"}),
            "Interrupted. The archive could not be put back (gone); the next run restores it from \"j\"");
}

TEST(Messages, AWrappingFailureKeepsTheHintOfTheOneItWraps) {
  const Failure inner(Msg::TooShort, {}, Msg::TooShortHint);
  const Failure outer = Failure::Wrapping(Msg::ArchiveUnchanged, inner);
  EXPECT_STREQ(outer.what(), "FIXME: file too short and may be damaged. Aborting.; the archive is unchanged");
  EXPECT_EQ(outer.Hint(), Msg::TooShortHint);
  // Wrapping also takes a plain standard exception, which has no hint to hand on, so the result is
  // empty.
  EXPECT_EQ(Failure::Wrapping(Msg::ArchiveUnchanged, std::runtime_error("x")).Hint(), std::nullopt);
}

// exception_ptr lets one array hold exceptions of different types and keeps the real type for the
// rethrow; printed is the entire console output, line ends included.
struct ReportCase {
  const char* label;
  std::exception_ptr failure;
  const char* printed;
};

TEST(Messages, EveryKindOfFailureIsReportedWithWhatItSays) {
  // invalid_argument derives from logic_error but is expected as a plain "Error:", so
  // ReportFailure has to tell it apart from the logic errors it calls internal. bad_alloc gets the
  // tool's own text in place of what(), and an empty what() gives a fallback line without "Error:"
  // in front.
  const ReportCase cases[] = {
      {"a failure with a hint", std::make_exception_ptr(Failure(Msg::TooShort, {}, Msg::TooShortHint)),
       "Error: FIXME: file too short and may be damaged. Aborting.\n"
       "Hint: the first replace needs at least 10 MiB of stored files to move; rebuild small archives with -c\n"},
      {"another run-time error", std::make_exception_ptr(std::runtime_error("disk on fire")), "Error: disk on fire\n"},
      {"a failed check of the tool's logic", std::make_exception_ptr(std::logic_error("ring overrun")),
       "Internal error: ring overrun\n"},
      {"a name the system cannot convert", std::make_exception_ptr(std::invalid_argument("invalid char filename argument")),
       "Error: invalid char filename argument\n"},
      {"memory exhausted", std::make_exception_ptr(std::bad_alloc()), "Error: Out of memory\n"},
      {"a failure with no message", std::make_exception_ptr(std::runtime_error("")), "Unknown error main\n"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.label);
    CapturedConsole console;
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& error) {
      ReportFailure(error);
    }
    EXPECT_EQ(console.Text(), c.printed);
  }
}

// Create's refusals to put an archive at its path each say why.
class CreateOutputFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "src");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test body runs.
    std::ofstream(tmp_ / "src" / "a.txt") << "abc";
  }

  // Returns the refusal's message. "no failure" equals none of the expected texts, so an
  // unexpected success fails the comparison; exceptions of other kinds pass through and fail the
  // test.
  std::string CreateFails(const fs::path& archive) {
    CapturedConsole console;
    try {
      CreateArchive((tmp_ / "src").string(), archive.string(), CodecKind::Zlib);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "no failure";
  }

  TempDir tmp_;
};

TEST_F(CreateOutputFailure, ADirectoryAtTheArchivePath) {
  fs::create_directories(tmp_ / "out");
  EXPECT_EQ(CreateFails(tmp_ / "out"), "Cannot open output file \"" + (tmp_ / "out").string() + "\": it is a directory");
}

TEST_F(CreateOutputFailure, ADirectoryWhereNoFileCanBeCreated) {
  fs::create_directories(tmp_ / "ro");
  fs::permissions(tmp_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Mode bits do not stop a privileged user, for whom create would succeed here. The permissions
  // go back before the skip because GTEST_SKIP returns from the test.
  if (::access((tmp_ / "ro").c_str(), W_OK) == 0) {
    fs::permissions(tmp_ / "ro", fs::perms::owner_all);
    GTEST_SKIP() << "this user may write to any directory";
  }
  const std::string error = CreateFails(tmp_ / "ro" / "a.zra");
  // Put back before the comparison, so that the directory's contents can be removed again.
  fs::permissions(tmp_ / "ro", fs::perms::owner_all);
  EXPECT_EQ(error, "Cannot open output file \"" + (tmp_ / "ro" / "a.zra").string() + "\": Permission denied");
}

TEST_F(CreateOutputFailure, TheRenameOverTheArchive) {
  const fs::path archive = tmp_ / "a.zra";
  platform::ArmFault(platform::FaultPoint::Rename, 1, platform::FaultAction::Fail);
  const std::string error = CreateFails(archive);
  // The armed fault is state outside this fixture; disarming it before the checks keeps it from
  // reaching later tests in the process.
  platform::DisarmFault();
  EXPECT_EQ(error, "Cannot open output file \"" + archive.string() + "\": Input/output error");
  // Nothing stood at this path before, so a failed rename must leave it empty rather than with a
  // partial archive.
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace zra::test
