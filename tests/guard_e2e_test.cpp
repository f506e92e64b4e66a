// What guards an archive between runs, end to end through the built tool:
// the journal an interrupted replace leaves (applied by the next unpack,
// replace or create, with one line saying so before anything else, and only
// to the archive it was written for; told of by test and list), what
// stopped runs leave besides (a journal never completed, a create's
// temporary file), the lock that keeps runs on one archive apart,
// interrupts of a running job, and what create keeps of the file it
// replaces.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/journal.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_check.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char kRestored[] = "Restored \"data.zra\" from an interrupted replace.";
const char kInUse[] = "Error: Archive \"data.zra\" is in use by another run";
const char kInterrupted[] = "Error: Interrupted";

using Files = std::map<std::string, std::string>;

void WriteTree(const TempDir& tmp, const std::string& root, const Files& files) {
  for (const auto& [name, bytes] : files) tmp.WriteFile(root + "/" + name, bytes);
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The tool's runs are checked against the Windows build too, where what the
// test process does with POSIX calls (signals to wine, permission bits,
// links) does not reach the tool as it would a user's.
bool RunsUnderAnotherSystem() { return ToolCommand().size() > 1; }

std::vector<std::string> Lines(const ToolRun& run) { return SplitLines(run.out); }

// Writes at `journal` the journal that a replace of the archive at
// `archive` saving `ranges` writes before its first write.
void WriteJournalOf(const fs::path& archive, const fs::path& journal, const std::vector<ByteRange>& ranges) {
  platform::File in(archive.string(), platform::OpenMode::Read);
  platform::File out(journal.string(), platform::OpenMode::CreateNew);
  ASSERT_TRUE(in.IsOpen() && out.IsOpen());
  const std::uint64_t size = in.Size();
  WriteJournal(out, in, size, NormalizeRanges(ranges, size));
  out.Close();
}

// An archive made by the tool, and a copy of its bytes.
struct Fixture {
  TempDir tmp;
  std::string original;
  fs::path Archive() const { return tmp / "data.zra"; }
  fs::path Journal() const { return tmp / "data.zra-journal"; }

  explicit Fixture(const Files& files) {
    WriteTree(tmp, "src", files);
    const ToolRun made = RunTool({"-c", "src", "data.zra"}, tmp.path());
    EXPECT_EQ(made.exit_status, 0) << made.out;
    original = ReadFileBytes(Archive());
  }

  // Leaves the archive as a replace does that was cut off after its
  // journal was complete: the journal saves `ranges`, which the archive then
  // has overwritten, and the archive has grown.
  void InterruptedReplace(const std::vector<ByteRange>& ranges) {
    WriteJournalOf(Archive(), Journal(), ranges);
    std::string damaged = original;
    for (const ByteRange& range : ranges) {
      for (std::uint64_t i = range.offset; i < range.offset + range.length && i < damaged.size(); ++i) damaged[i] ^= 0x5A;
    }
    damaged += std::string(70000, '\x42');
    WriteBytes(Archive(), damaged);
  }
};

// What `args` print when run on an archive of `bytes` with nothing beside
// it (and the sources of SmallTree and OtherTree at hand).
ToolRun PlainRun(const std::vector<std::string>& args, const std::string& bytes);

Files SmallTree() {
  return {{"a.txt", TextBytes(150000, 1)}, {"b.bin", RandomBytes(90000, 2)}, {"c/d.txt", TextBytes(2000, 3)}};
}

Files OtherTree() { return {{"x.txt", TextBytes(120000, 7)}, {"y/z.bin", RandomBytes(150000, 8)}}; }

ToolRun PlainRun(const std::vector<std::string>& args, const std::string& bytes) {
  TempDir clean;
  WriteBytes(clean / "data.zra", bytes);
  WriteTree(clean, "src", SmallTree());
  WriteTree(clean, "other", OtherTree());
  return RunTool(args, clean.path());
}

// `lines` with `line` in front.
std::vector<std::string> After(const std::string& line, std::vector<std::string> lines) {
  lines.insert(lines.begin(), line);
  return lines;
}

// Every regular file below `root`.
Files ReadTree(const fs::path& root) {
  Files files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).generic_string()] = ReadFileBytes(item.path());
  }
  return files;
}

TEST(GuardE2E, AJournalLeftByAnInterruptedReplaceIsAppliedFirstByUnpackAndReplace) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"unpack", {"-u", "data.zra", "out"}}, Case{"replace", {"-r", "src", "data.zra"}}}) {
    SCOPED_TRACE(c.label);
    Fixture f(SmallTree());
    // The header and directory, a stretch of payload and the last 16 bytes.
    const std::uint64_t size = f.original.size();
    f.InterruptedReplace({{0, 300}, {1000, 5000}, {size - 16, 16}});
    // What the same run prints on the archive as it was.
    TempDir clean;
    WriteBytes(clean / "data.zra", f.original);
    WriteTree(clean, "src", SmallTree());
    const ToolRun expected = RunTool(c.args, clean.path());

    const ToolRun run = RunTool(c.args, f.tmp.path());
    std::vector<std::string> lines = Lines(expected);
    lines.insert(lines.begin(), kRestored);
    EXPECT_TRUE(PrintedExactly(run, lines, expected.exit_status));
    EXPECT_FALSE(fs::exists(f.Journal()));
    EXPECT_TRUE(ReadFileBytes(f.Archive()) == ReadFileBytes(clean / "data.zra")) << "the archive after the run";
    if (c.args[0] == "-u") {
      EXPECT_TRUE(ReadTree(f.tmp / "out") == SmallTree());
    }
  }
}

TEST(GuardE2E, TestAndListOnlyTellOfAJournalAndWriteNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "data.zra"}, std::vector<std::string>{"-v", "data.zra"}}) {
    SCOPED_TRACE(args[0]);
    Fixture f(SmallTree());
    f.InterruptedReplace({{0, 300}, {f.original.size() - 16, 16}});
    const std::string archive = ReadFileBytes(f.Archive());
    const std::string journal = ReadFileBytes(f.Journal());
    // The archive is read as it stands, half-written.
    TempDir alone;
    WriteBytes(alone / "data.zra", archive);
    const ToolRun expected = RunTool(args, alone.path());

    const ToolRun run = RunTool(args, f.tmp.path());
    std::vector<std::string> lines = Lines(expected);
    lines.insert(lines.begin(),
                 "\"data.zra-journal\" is from an interrupted replace: -u or -r restores the archive first");
    EXPECT_TRUE(PrintedExactly(run, lines, expected.exit_status));
    EXPECT_TRUE(ReadFileBytes(f.Archive()) == archive);
    EXPECT_TRUE(ReadFileBytes(f.Journal()) == journal);
  }
}

TEST(GuardE2E, ARestoredArchiveIsTheOldOneByteForByte) {
  Fixture f(SmallTree());
  f.InterruptedReplace({{0, 64}, {f.original.size() - 16, 16}});
  // Restoring is the same whichever run finds the journal; a second run
  // finds none and says nothing of it.
  const ToolRun first = RunTool({"-u", "data.zra", "out1"}, f.tmp.path());
  ASSERT_FALSE(Lines(first).empty());
  EXPECT_EQ(Lines(first)[0], kRestored);
  EXPECT_TRUE(ReadFileBytes(f.Archive()) == f.original);
  const ToolRun second = RunTool({"-u", "data.zra", "out2"}, f.tmp.path());
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(Lines(second)[0], "Reading file structure...");
}

TEST(GuardE2E, AJournalCutShortIsRemovedWithoutTouchingTheArchive) {
  Fixture f(SmallTree());
  // The journal a complete one would be, cut at its length in these places:
  // empty, inside the magic, inside the header, just short of complete.
  const ToolRun plain = RunTool({"-u", "data.zra", "plain"}, f.tmp.path());
  std::string journal;
  {
    platform::File archive(f.Archive().string(), platform::OpenMode::Read);
    platform::File out(f.Journal().string(), platform::OpenMode::CreateNew);
    WriteJournal(out, archive, f.original.size(), {{0, 400}});
    out.Close();
    journal = ReadFileBytes(f.Journal());
  }
  for (const std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{47}, journal.size() - 1}) {
    SCOPED_TRACE(length);
    WriteBytes(f.Journal(), journal.substr(0, length));
    fs::remove_all(f.tmp / "out");
    const ToolRun run = RunTool({"-u", "data.zra", "out"}, f.tmp.path());
    EXPECT_EQ(run.out, plain.out);
    EXPECT_FALSE(fs::exists(f.Journal()));
    EXPECT_TRUE(ReadFileBytes(f.Archive()) == f.original);
  }
}

TEST(GuardE2E, AJournalOfAnotherFileIsRemovedAndNeverApplied) {
  const char kRemoved[] = "Removed \"data.zra-journal\": it belongs to an earlier archive";
  const char kToldOf[] = "\"data.zra-journal\" belongs to an earlier archive: -u or -r removes it";
  struct Case {
    const char* label;
    // Turns the fixture into an archive with a journal that is not its own.
    void (*arrange)(Fixture& f);
    bool other_tree;  // the archive then holds OtherTree, not SmallTree
  };
  for (const Case& c : {
           Case{"a journal copied next to another archive",
                [](Fixture& f) {
                  WriteTree(f.tmp, "other", OtherTree());
                  ASSERT_EQ(RunTool({"-c", "other", "other.zra"}, f.tmp.path()).exit_status, 0);
                  const std::uint64_t size = fs::file_size(f.tmp / "other.zra");
                  WriteJournalOf(f.tmp / "other.zra", f.Journal(), {{0, 200}, {size - 16, 16}});
                },
                false},
           Case{"the archive written over by a copy of a new one",
                [](Fixture& f) {
                  f.InterruptedReplace({{0, 300}, {f.original.size() - 16, 16}});
                  WriteTree(f.tmp, "other", OtherTree());
                  ASSERT_EQ(RunTool({"-c", "other", "other.zra"}, f.tmp.path()).exit_status, 0);
                  // Written over in place, as a copy does: the same file, other bytes.
                  WriteBytes(f.Archive(), ReadFileBytes(f.tmp / "other.zra") + std::string(100000, 'x'));
                },
                true},
           // A replace only ever grows the archive: applied, this journal
           // would extend the archive to a length it never had.
           Case{"a journal recording an old length past the archive's end",
                [](Fixture& f) {
                  WriteBytes(f.Archive(), f.original + std::string(100000, 'x'));
                  WriteJournalOf(f.Archive(), f.Journal(), {{0, 300}, {f.original.size() - 16, 16}});
                  WriteBytes(f.Archive(), f.original);
                },
                false},
           Case{"the archive made anew, its last bytes damaged",
                [](Fixture& f) {
                  f.InterruptedReplace({{0, 300}, {f.original.size() - 16, 16}});
                  WriteTree(f.tmp, "other", OtherTree());
                  ASSERT_EQ(RunTool({"-c", "other", "other.zra"}, f.tmp.path()).exit_status, 0);
                  std::string bytes = ReadFileBytes(f.tmp / "other.zra") + std::string(100000, 'x');
                  bytes.back() ^= 1;
                  WriteBytes(f.Archive(), bytes);
                },
                true},
       }) {
    SCOPED_TRACE(c.label);
    Fixture f(SmallTree());
    c.arrange(f);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string archive = ReadFileBytes(f.Archive());
    const std::string journal = ReadFileBytes(f.Journal());

    // Test only tells of it.
    const ToolRun tested = RunTool({"-t", "data.zra"}, f.tmp.path());
    const ToolRun tested_alone = PlainRun({"-t", "data.zra"}, archive);
    EXPECT_TRUE(PrintedExactly(tested, After(kToldOf, Lines(tested_alone)), tested_alone.exit_status));
    EXPECT_TRUE(ReadFileBytes(f.Journal()) == journal);

    // Unpack removes it and reads the archive as it is.
    const ToolRun run = RunTool({"-u", "data.zra", "out"}, f.tmp.path());
    const ToolRun alone = PlainRun({"-u", "data.zra", "out"}, archive);
    EXPECT_TRUE(PrintedExactly(run, After(kRemoved, Lines(alone)), 0));
    EXPECT_FALSE(fs::exists(f.Journal()));
    EXPECT_TRUE(ReadFileBytes(f.Archive()) == archive) << "the archive was changed";
    EXPECT_TRUE(ReadTree(f.tmp / "out") == (c.other_tree ? OtherTree() : SmallTree()));
  }
}

TEST(GuardE2E, CreateSettlesALeftJournalBeforeItsArchiveTakesThePlace) {
  struct Case {
    const char* label;
    bool own_journal;  // the journal is the old archive's own
    const char* line;
  };
  for (const Case& c : {Case{"the old archive's journal", true, kRestored},
                        Case{"another archive's journal", false,
                             "Removed \"data.zra-journal\": it belongs to an earlier archive"}}) {
    SCOPED_TRACE(c.label);
    Fixture f(SmallTree());
    WriteTree(f.tmp, "other", OtherTree());
    if (c.own_journal) {
      f.InterruptedReplace({{0, 300}, {1000, 5000}, {f.original.size() - 16, 16}});
    } else {
      ASSERT_EQ(RunTool({"-c", "other", "other.zra"}, f.tmp.path()).exit_status, 0);
      WriteJournalOf(f.tmp / "other.zra", f.Journal(), {{0, 200}});
    }
    const ToolRun alone = PlainRun({"-c", "other", "data.zra"}, "an older archive");
    // Settled under the old archive's lock, just before the rename (and the
    // summary).
    std::vector<std::string> lines = Lines(alone);
    ASSERT_GE(lines.size(), 2u);
    lines.insert(lines.end() - 2, c.line);
    const ToolRun run = RunTool({"-c", "other", "data.zra"}, f.tmp.path());
    EXPECT_TRUE(PrintedExactly(run, lines, 0));
    EXPECT_FALSE(fs::exists(f.Journal()));
    // The next run finds the new archive alone: nothing of the old one is
    // written into it.
    const ToolRun unpacked = RunTool({"-u", "data.zra", "out"}, f.tmp.path());
    EXPECT_TRUE(PrintedExactly(unpacked, Lines(PlainRun({"-u", "data.zra", "out"}, ReadFileBytes(f.Archive()))), 0));
    EXPECT_TRUE(ReadTree(f.tmp / "out") == OtherTree());
  }
}

TEST(GuardE2E, AJournalThatWasNeverCompleteIsRemovedWithNoOtherChange) {
  Fixture f(SmallTree());
  std::string whole;
  {
    TempDir scratch;
    WriteBytes(scratch / "data.zra", f.original);
    WriteJournalOf(scratch / "data.zra", scratch / "j", {{0, 400}});
    whole = ReadFileBytes(scratch / "j");
  }
  struct Case {
    const char* label;
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {
           // A power loss dropped the journal's first write before its sync.
           Case{"its first write lost", "data.zra-journal.tmp", std::string(4096, '\0')},
           Case{"cut short", "data.zra-journal.tmp", whole.substr(0, whole.size() / 2)},
           Case{"whole but not yet renamed", "data.zra-journal.tmp", whole},
           // What the previous release, which wrote the journal in its place,
           // left in that case.
           Case{"of the previous release, its first write lost", "data.zra-journal", std::string(4096, '\0')},
       }) {
    SCOPED_TRACE(c.label);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-u", "data.zra", "out"}, std::vector<std::string>{"-r", "src", "data.zra"}}) {
      WriteBytes(f.Archive(), f.original);
      WriteBytes(f.tmp / c.name, c.bytes);
      fs::remove_all(f.tmp / "out");
      const ToolRun run = RunTool(args, f.tmp.path());
      // (The replace is then refused, the archive being too small for a
      // first one: after the journal was settled.)
      const ToolRun plain = PlainRun(args, f.original);
      EXPECT_TRUE(PrintedExactly(run, Lines(plain), plain.exit_status)) << args[0];
      EXPECT_FALSE(fs::exists(f.tmp / c.name));
      if (args[0] == "-u") {
        EXPECT_TRUE(ReadFileBytes(f.Archive()) == f.original);
      }
    }
  }
}

TEST(GuardE2E, TemporaryFilesOfStoppedCreatesAreRemovedByTheNextWritingRun) {
  Fixture f(SmallTree());
  // Names that are not a temporary file of this archive stay whatever runs.
  const std::vector<std::string> others = {"data.zra.tmpABCDEFGH", "data.zra.tmp1234567", "data.zra.tmp123456789",
                                           "other.zra.tmpabcdefgh", "data.zra.tmpabcdefg-"};
  for (const std::string& name : others) WriteBytes(f.tmp / name, "someone's");
  const auto others_stay = [&] {
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(f.tmp / name)) << name;
  };
  WriteBytes(f.tmp / "data.zra.tmpk2m9x0qa", "half an archive");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "data.zra"}, std::vector<std::string>{"-v", "data.zra"}}) {
    const ToolRun run = RunTool(args, f.tmp.path());
    EXPECT_TRUE(PrintedExactly(run,
                               After("\"data.zra.tmpk2m9x0qa\" is the unfinished archive of an interrupted create: "
                                     "-c, -r or -u removes it",
                                     Lines(PlainRun(args, f.original))),
                               0))
        << args[0];
    EXPECT_TRUE(fs::exists(f.tmp / "data.zra.tmpk2m9x0qa"));
  }
  const ToolRun unpacked = RunTool({"-u", "data.zra", "out"}, f.tmp.path());
  EXPECT_TRUE(PrintedExactly(
      unpacked,
      After("Removed \"data.zra.tmpk2m9x0qa\": the unfinished archive of an interrupted create",
            Lines(PlainRun({"-u", "data.zra", "out"}, f.original))),
      0));
  EXPECT_FALSE(fs::exists(f.tmp / "data.zra.tmpk2m9x0qa"));
  others_stay();

  WriteBytes(f.tmp / "data.zra.tmp00000000", "");
  WriteBytes(f.tmp / "data.zra.tmpzzzzzzzz", "");
  const ToolRun created = RunTool({"-c", "src", "data.zra"}, f.tmp.path());
  EXPECT_TRUE(PrintedExactly(created,
                             After("Removed \"data.zra.tmp00000000\", \"data.zra.tmpzzzzzzzz\": unfinished archives "
                                   "of interrupted creates",
                                   Lines(PlainRun({"-c", "src", "data.zra"}, f.original))),
                             0));
  EXPECT_FALSE(fs::exists(f.tmp / "data.zra.tmp00000000"));
  EXPECT_FALSE(fs::exists(f.tmp / "data.zra.tmpzzzzzzzz"));
  others_stay();
}

TEST(GuardE2E, AFileInTheJournalsPlaceThatIsNoJournalStopsTheRun) {
  Fixture f(SmallTree());
  WriteBytes(f.Journal(), "my own notes, not a journal");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-u", "data.zra", "out"}, std::vector<std::string>{"-r", "src", "data.zra"}}) {
    const ToolRun run = RunTool(args, f.tmp.path());
    EXPECT_TRUE(PrintedExactly(run,
                               {"Error: \"data.zra-journal\" is not a journal of this tool; \"data.zra\" and "
                                "\"data.zra-journal\" were left as they are"},
                               1));
    EXPECT_EQ(ReadFileBytes(f.Journal()), "my own notes, not a journal");
    EXPECT_TRUE(ReadFileBytes(f.Archive()) == f.original);
  }
}

// Replace writes its new blocks with the archive's codec, whatever -l says;
// a run given the other one says so and goes on.
TEST(GuardE2E, AReplaceWritesTheArchivesCodecWhateverItIsGiven) {
  struct Case {
    std::vector<std::string> create;
    std::vector<std::string> replace;
    CodecKind codec;
    const char* line;  // what a run given the other codec says
  };
  for (const Case& c : {Case{{"-c", "-l"}, {"-r"}, CodecKind::Lz4, "This archive's blocks are LZ4: reading them as LZ4"},
                        Case{{"-c"}, {"-r", "-l"}, CodecKind::Zlib, "This archive's blocks are zlib: reading them as zlib"},
                        Case{{"-c", "-l"}, {"-r", "-l"}, CodecKind::Lz4, nullptr},
                        Case{{"-c"}, {"-r"}, CodecKind::Zlib, nullptr}}) {
    TempDir tmp;
    // Raw leading files first (enough for the first replace to move): the
    // first compressed block comes later.
    WriteTree(tmp, "src", {{"0raw.bin", RandomBytes(11 << 20, 1)}, {"a.txt", TextBytes(150000, 2)}});
    tmp.WriteFile("patch/a.txt", TextBytes(1000, 3));
    std::vector<std::string> create = c.create;
    create.insert(create.end(), {"src", "data.zra"});
    ASSERT_EQ(RunTool(create, tmp.path()).exit_status, 0);
    std::vector<std::string> replace = c.replace;
    replace.insert(replace.end(), {"patch", "data.zra"});
    const ToolRun run = RunTool(replace, tmp.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_GE(lines.size(), 5u);
    if (c.line != nullptr) {
      EXPECT_EQ(lines[4], c.line);
    } else {
      EXPECT_EQ(run.out.find("reading them as"), std::string::npos);
    }
    const std::map<std::string, std::string> files = DecodeArchive(tmp / "data.zra", c.codec);
    EXPECT_TRUE(files.at("a.txt") == TextBytes(1000, 3));
    EXPECT_TRUE(files.at("0raw.bin") == RandomBytes(11 << 20, 1));
  }
}

// A replace long enough to be caught at work: a first replace (which moves
// 11 MiB of leading data) whose patch is 48 MiB of text compressed on one
// CPU.
struct LongReplace {
  Fixture f{{{"0lead1.bin", RandomBytes(6 << 20, 1)},
             {"0lead2.bin", RandomBytes(5 << 20, 2)},
             {"big.txt", TextBytes(100000, 3)},
             {"z.txt", TextBytes(1000, 4)}}};
  LongReplace() { f.tmp.WriteFile("patch/big.txt", TextBytes(48 << 20, 5)); }
  RunLimits OneCpu() const { return RunLimits{true, 0}; }
  // The archive the replace leaves when it runs on its own.
  std::string ReplacedAlone() const {
    TempDir alone;
    WriteBytes(alone / "data.zra", f.original);
    fs::copy(f.tmp / "patch", alone / "patch");
    EXPECT_EQ(RunTool({"-r", "patch", "data.zra"}, alone.path()).exit_status, 0);
    return ReadFileBytes(alone / "data.zra");
  }
};

TEST(GuardE2E, ASecondRunOnAnArchiveInUseFailsAtOnceAndWritesNothing) {
  LongReplace r;
  const std::string alone = r.ReplacedAlone();

  RunningTool first({"-r", "patch", "data.zra"}, r.f.tmp.path(), r.OneCpu());
  ASSERT_TRUE(first.WaitForOutput("Patching big.txt", 120s));
  // Held still while the others try, so that it still holds the lock
  // however slow they start (a loaded machine, a sanitized build). A
  // Windows build under wine runs on: stopping wine's process is no test of
  // the tool.
  const bool hold = !ToolIsWindowsBuild();
  if (hold) first.Signal(SIGSTOP);
  // The other runs start together, so that all of them fall within the
  // first run's work even where it is not held and each start is slow.
  const std::vector<std::vector<std::string>> others = {
      {"-r", "patch", "data.zra"}, {"-u", "data.zra", "out"}, {"-t", "data.zra"}, {"-v", "data.zra"}};
  std::vector<std::unique_ptr<RunningTool>> seconds;
  for (const std::vector<std::string>& args : others) {
    seconds.push_back(std::make_unique<RunningTool>(args, r.f.tmp.path()));
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_TRUE(PrintedExactly(seconds[i]->Finish(), {kInUse}, 1)) << others[i][0];
  }
  if (hold) first.Signal(SIGCONT);
  EXPECT_FALSE(fs::exists(r.f.tmp / "out"));
  const ToolRun done = first.Finish();
  EXPECT_EQ(done.exit_status, 0) << done.out;
  EXPECT_TRUE(ReadFileBytes(r.f.Archive()) == alone);
}

TEST(GuardE2E, TwoReplacesStartedTogetherNeverBothWrite) {
  LongReplace r;
  const std::string alone = r.ReplacedAlone();

  RunningTool a({"-r", "patch", "data.zra"}, r.f.tmp.path(), r.OneCpu());
  RunningTool b({"-r", "patch", "data.zra"}, r.f.tmp.path(), r.OneCpu());
  const ToolRun ra = a.Finish();
  const ToolRun rb = b.Finish();
  // One completes; the other finds the archive in use and writes nothing.
  // (Should one start only after the other ended, it is a second replace
  // of its own, and both complete.)
  ASSERT_EQ(std::min(ra.exit_status, rb.exit_status), 0) << ra.out << rb.out;
  if (ra.exit_status != rb.exit_status) {
    EXPECT_TRUE(PrintedExactly(ra.exit_status == 0 ? rb : ra, {kInUse}, 1));
    EXPECT_TRUE(ReadFileBytes(r.f.Archive()) == alone);
  }
}

TEST(GuardE2E, ADiskThatFillsWhileAFileMovesLeavesTheOldArchive) {
  if (RunsUnderAnotherSystem()) GTEST_SKIP() << "a file-size limit would hold for wine's own processes too";
  LongReplace r;
  // No file may grow past the archive's length plus 1 MiB: the 48 MiB patch
  // that moves to the end fails part-way, as on a full disk; the journal
  // stays far below the limit.
  const ToolRun run = RunTool({"-r", "patch", "data.zra"}, r.f.tmp.path(),
                              RunLimits{false, r.f.original.size() + (1u << 20)});
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_FALSE(Lines(run).empty());
  EXPECT_EQ(Lines(run).back(), "Error: Cannot write to file \"data.zra\": File too large; the archive is unchanged");
  EXPECT_FALSE(fs::exists(r.f.Journal()));
  EXPECT_TRUE(ReadFileBytes(r.f.Archive()) == r.f.original);
}

TEST(GuardE2E, AnInterruptedReplaceLeavesTheOldArchive) {
  if (RunsUnderAnotherSystem()) GTEST_SKIP() << "POSIX signals do not reach the Windows build as console events";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    LongReplace r;
    RunningTool run({"-r", "patch", "data.zra"}, r.f.tmp.path(), r.OneCpu());
    ASSERT_TRUE(run.WaitForOutput("Patching big.txt", 120s));
    run.Signal(signal);
    const ToolRun done = run.Finish();
    EXPECT_EQ(done.exit_status, 1);
    ASSERT_FALSE(Lines(done).empty());
    EXPECT_EQ(Lines(done).back(), std::string(kInterrupted) + "; the archive is unchanged");
    EXPECT_FALSE(fs::exists(r.f.Journal()));
    EXPECT_TRUE(ReadFileBytes(r.f.Archive()) == r.f.original);
  }
}

TEST(GuardE2E, AnInterruptedCreateLeavesTheOldArchiveAndNoTemporaryFile) {
  if (RunsUnderAnotherSystem()) GTEST_SKIP() << "POSIX signals do not reach the Windows build as console events";
  TempDir tmp;
  tmp.WriteFile("src/big.txt", TextBytes(48 << 20, 1));
  tmp.WriteFile("data.zra", "the old archive");
  RunningTool run({"-c", "src", "data.zra"}, tmp.path(), RunLimits{true, 0});
  ASSERT_TRUE(run.WaitForOutput("Compressing files...", 120s));
  run.Signal(SIGINT);
  const ToolRun done = run.Finish();
  EXPECT_EQ(done.exit_status, 1);
  ASSERT_FALSE(Lines(done).empty());
  EXPECT_EQ(Lines(done).back(), kInterrupted);
  EXPECT_EQ(ReadFileBytes(tmp / "data.zra"), "the old archive");
  EXPECT_EQ(tmp.Listing(), (std::set<std::string>{"data.zra", "src/", "src/big.txt"}));
}

TEST(GuardE2E, CreateKeepsThePermissionBitsAndLinkOfTheArchiveItReplaces) {
  if (RunsUnderAnotherSystem()) GTEST_SKIP() << "permission bits and links are those of the host";
  TempDir tmp;
  WriteTree(tmp, "src", SmallTree());
  tmp.WriteFile("real/data.zra", "old");
  fs::permissions(tmp / "real/data.zra", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real/data.zra", tmp / "data.zra");
  // A journal of an interrupted replace of the old archive describes a file
  // that is gone once the new one is in place.
  tmp.WriteFile("real/data.zra-journal", "");
  const ToolRun run = RunTool({"-c", "src", "data.zra"}, tmp.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(fs::is_symlink(tmp / "data.zra"));
  EXPECT_EQ(fs::status(tmp / "real/data.zra").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(tmp / "real/data.zra-journal"));
  ASSERT_EQ(RunTool({"-u", "data.zra", "out"}, tmp.path()).exit_status, 0);
  EXPECT_TRUE(ReadTree(tmp / "out") == SmallTree());
}

}  // namespace
}  // namespace zra::test
