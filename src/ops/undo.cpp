// Undo (-b): takes the last recorded edits of an archive back, from its
// undo history (archive/undo_history.hpp), under a journal of its own, so
// that an undo stopped at any point leaves the archive before or after it;
// and forget, and what list shows of the history.
#include "ops/undo.hpp"

#include <chrono>
#include <stdexcept>

#include "archive/byte_source.hpp"
#include "archive/undo_history.hpp"
#include "failure/failure.hpp"
#include "ops/archive_guard.hpp"
#include "ops/format.hpp"
#include "ops/operations.hpp"
#include "ops/say.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/reason.hpp"

namespace zra {
namespace {

using platform::PrintLine;

std::string Edits(std::uint64_t count) { return CountOf(count, "edit"); }

// "2027-01-04 14:21 UTC".
std::string WhenText(std::uint64_t since_1970) {
  using namespace std::chrono;
  const sys_seconds when{seconds(static_cast<seconds::rep>(since_1970))};
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{when - day};
  const auto two = [](long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  return std::to_string(static_cast<int>(date.year())) + "-" + two(static_cast<unsigned>(date.month())) + "-" +
         two(static_cast<unsigned>(date.day())) + " " + two(time.hours().count()) + ":" + two(time.minutes().count()) +
         " UTC";
}

// What a step took: "3 files from \"mods/new\"" (replace, add: the source
// folder), "2 files: \"b.bin\" \"c\"" (delete: its patterns; rename: its
// old and new name, quoted as they were recorded).
std::string WhatText(const StepFacts& facts) {
  std::string text = CountOf(facts.files, "file");
  if (facts.what.empty()) return text;
  if (facts.job == "replace" || facts.job == "add") return text + " from \"" + ShownName(facts.what) + "\"";
  return text + ": " + ShownName(facts.what);
}

}  // namespace

void TakeBackEdits(const std::string& archive_path, std::uint64_t count, const Settings& settings) {
  // An interrupt no longer ends the process: the undo stops at its next
  // write and puts the archive back.
  const platform::InterruptScope interrupts;
  platform::File archive = LockArchive(archive_path, ArchiveUse::Write);
  RequireOpenArchive(archive, archive_path);
  const std::string history_path = HistoryPathFor(ArchiveTarget(archive_path));
  if (!platform::PathExists(history_path)) throw Failure(Msg::NoUndoHistory, {.path = archive_path});
  platform::File history(history_path, platform::OpenMode::Read);
  if (!history.IsOpen()) {
    throw Failure(Msg::CannotOpenInput, {.path = history_path, .reason = platform::LastFailureReason()});
  }
  FileBytes archive_bytes(archive);
  const std::optional<UndoHistory> applies = StepsThatApply(history, ReadUndoHistory(history), archive_bytes);
  if (!applies) throw Failure(Msg::HistoryStale);
  const std::vector<UndoStep>& steps = applies->steps;
  if (steps.empty()) throw Failure(Msg::NoUndoHistory, {.path = archive_path});
  if (count == 0) count = steps.size();
  if (count > steps.size()) throw Failure(Msg::TooFewSteps, {.path = archive_path, .detail = Edits(steps.size())});
  const std::size_t oldest = steps.size() - count;
  const UndoStep& first = steps[oldest];
  const std::uint64_t length = archive.Size();
  const std::uint64_t old_length = first.before.length;

  // The journal saves every byte the steps write back and everything the
  // cut takes off, so that a stopped undo is put back whole.
  std::vector<ByteRange> ranges;
  for (std::size_t i = oldest; i < steps.size(); ++i) {
    for (const ByteRange& range : RangesOfStep(history, steps[i])) ranges.push_back(range);
  }
  ranges = NormalizeRanges(std::move(ranges), old_length);
  if (length > old_length) ranges.push_back({old_length, length - old_length});
  Say(settings, "Taking back " + Edits(count) + "...");
  platform::ThrowIfInterrupted();
  ReplaceJournal journal(archive, archive_path, std::nullopt);
  journal.Begin(ranges, length);
  archive.StopOnInterrupt(true);
  RunJournaled(journal, [&] {
    // The newest first: an older step's bytes are what was there before
    // the newer ones wrote.
    for (std::size_t i = steps.size(); i-- > oldest;) WriteStepBack(history, steps[i], archive, old_length);
    journal.RecordNewDigest(first.before.tail);
    // Everything written is durable before the cut: a cut archive is
    // always the whole old one.
    archive.Sync();
    archive.Truncate(old_length);
    FileBytes taken_back(archive);
    if (!ArchiveIsBefore(history, first, taken_back)) throw Failure(Msg::HistoryStale);
  });
  history.Close();
  // The steps taken back leave the history; should that fail, the next run
  // drops them, since the archive is the one before them.
  if (!CutHistory(history_path, first.at)) PrintLine(MessageText(Msg::UndoCutNotPutBack, {.path = history_path}));
  for (const std::string& warning : journal.Warnings()) {
    PrintLine(MessageText(Msg::NewContentWarning, {.detail = warning}));
  }
  PrintLine(MessageText(Msg::TookBack, {.path = archive_path, .other = std::to_string(oldest), .detail = Edits(count)}));
}

void ForgetHistory(const std::string& archive_path, const Settings&) {
  platform::File archive = LockArchive(archive_path, ArchiveUse::Write);
  RequireOpenArchive(archive, archive_path);
  const std::string history_path = HistoryPathFor(ArchiveTarget(archive_path));
  if (!platform::PathExists(history_path)) throw Failure(Msg::NoUndoHistory, {.path = archive_path});
  RemoveUndoHistory(archive_path, Msg::ForgotHistory);
  if (platform::PathExists(history_path)) throw Failure(Msg::CannotWriteFile, {.path = history_path});
}

void PrintUndoHistory(platform::File& archive, const std::string& archive_path) {
  const std::string history_path = HistoryPathFor(ArchiveTarget(archive_path));
  if (!platform::PathExists(history_path)) return;
  try {
    platform::File history(history_path, platform::OpenMode::Read);
    if (!history.IsOpen()) {
      throw Failure(Msg::CannotOpenInput, {.path = history_path, .reason = platform::LastFailureReason()});
    }
    const UndoHistory read = ReadUndoHistory(history);
    FileBytes archive_bytes(archive);
    const std::optional<UndoHistory> applies = StepsThatApply(history, read, archive_bytes);
    const std::vector<UndoStep>& steps = applies ? applies->steps : read.steps;
    PrintLine(MessageText(Msg::HistoryHeading, {.path = history_path, .other = FormatBinarySize(read.file_size),
                                                .detail = Edits(steps.size())}));
    if (!applies) PrintLine("  " + MessageText(Msg::HistoryStale));
    for (std::size_t i = steps.size(); i-- > 0;) {
      const UndoStep& step = steps[i];
      PrintLine("  " + std::to_string(steps.size() - i) + "  " + step.facts.job + " " + WhatText(step.facts) + ", " +
                WhenText(step.facts.when) + ", " + FormatBinarySize(step.size));
    }
    if (read.damaged > 0) PrintLine(MessageText(Msg::DamagedStepsLine, {.detail = CountOf(read.damaged, "step")}));
  } catch (const std::runtime_error& error) {
    PrintLine(error.what());
  }
}

}  // namespace zra
