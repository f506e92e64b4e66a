// src/failure: the bottom of the room stack, below even the platform room.
//
// Every message the tool gives about a failure has an id here; its text is
// made in one place (`MessageText`, from the table in messages.cpp) out of
// the id and the facts a lower room knows: the file, the system's reason,
// what check failed. Rooms throw a `Failure` with those facts instead of
// assembling text, and the command line prints what() as it did before.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace zra {

// Every message. The texts are in messages.cpp, in this order.
enum class Msg : std::uint16_t {
  // Files (platform, archive, ops).
  CannotOpenInput,
  CannotOpenOutput,
  CannotCreateOutput,
  CannotReadFile,
  CannotReadInput,
  CannotWriteFile,
  CannotSeekFile,
  CannotSyncFile,
  CannotTruncateFile,
  CannotSyncDirectory,
  CannotSyncDirectoryOfNewArchive,
  ReasonIsDirectory,
  ReasonArchiveEmpty,
  ReasonNoZraHeader,
  ReasonDirectoryPastEnd,
  ReasonDirectoryInconsistent,
  ReasonDataPastEnd,
  ReasonEndsEarly,
  ReasonShorterThanListed,
  Interrupted,
  InvalidNarrowName,
  InvalidWideName,
  // Source scan and output tree.
  CannotListDirectory,
  CannotStoreBackslash,
  CannotStore,
  WriteThroughLink,
  CannotCreateDirectory,
  FileNotDirectory,
  NoInputDirectory,
  // The format.
  InvalidInputFormat,
  InvalidZraFormat,
  UnsupportedCompression,
  ProblemCompressing,
  ProblemDecompressing,
  InvalidTable,
  TableSizeMismatch,
  TableVersion,
  UnsafeName,
  CannotUnpack,
  ReasonEmptyName,
  ReasonEndsInSeparator,
  ReasonEndsInDot,
  ReasonFolderNeeded,
  EntryOverlaps,
  TooManyFiles,
  CouldNotCompress,
  // Selected entries and unpack's checks.
  NoFileMatches,
  NotEnoughSpace,
  CannotWriteInDirectory,
  // Replace.
  TooShort,
  TooShortHint,
  ReadingBlocksAs,
  HintRunWithOption,
  HintRunWithoutOption,
  NotEnoughRoom,
  NothingToReplace,
  // Compact and add.
  ArchiveDamaged,
  NothingToAdd,
  // The lock and the journal.
  InUse,
  CannotOpenJournal,
  CannotCreateJournal,
  CannotRemoveJournal,
  CannotRemoveUnfinishedJournal,
  CannotRemoveEarlierJournal,
  CannotRemoveEmptiedJournal,
  CannotRemoveJournalAfterRestore,
  NotAJournal,
  CannotRestore,
  LeftAsTheyAre,
  NorRemoved,
  NorDirectory,
  ArchiveUnchanged,
  NotPutBack,
  NotDurable,
  NotVoided,
  UnknownError,
  // Printed lines that warn.
  NotPresentWarning,
  NewArchiveInPlaceWarning,
  NewContentWarning,
  HeaderDigestWarning,
  NotInTheArchive,
  AndMore,
  // Checks of the tool's own logic (thrown as std::logic_error).
  ItemOfAnotherFile,
  DecodingEndedEarly,
  HeaderRangeNotFirst,
  NewRegionDiffers,
  ClashOfUnchangedNames,
  NewRegionShort,
  MovingRunHasNoRanges,
  OutputTreeTooLarge,
  // What test and the settling of a run tell (lines, problems, reasons).
  RemovedEarlierJournal,
  RestoredFromJournal,
  JournalOfInterruptedReplace,
  JournalOfEarlierArchive,
  StaleTemporary,
  StaleTemporaries,
  RemovedStaleTemporary,
  RemovedStaleTemporaries,
  TestSound,
  TestDamaged,
  ProblemOfName,
  ProblemOfEntry,
  ProblemHeaderSize,
  ProblemDigestMissing,
  ProblemDigestDiffers,
  ProblemTableLoad,
  ProblemTablePair,
  ReasonUnsafeName,
  ReasonStoredPastEnd,
  BlockOfEntry,
  ReasonRawBlockLength,
  ReasonBlockDoesNotDecode,
  ReasonBlockLength,
  UncheckedBlocksNote,
  ReasonLevelTooLong,
  ReasonPathTooLong,
  ReasonDirectoryTooLong,
  // Names that name one file, the name digests, and what compact and the
  // edits refuse with.
  ReasonSameName,
  ReasonSameFile,
  ReasonSecondTable,
  ReasonNameDigest,
  ReasonNameDigests,
  AddRefused,
  ReplaceRefused,
  CompactRebuildAdvice,

  CompressionEndedEarly,
  DirectoryTooLarge,
  // The command line.
  NoArchiveGiven,
  TooManyOptions,
  InvalidOption,
  TooManyFilesGiven,
  InvalidParameters,
  InvalidThreadCount,
  ErrorLine,
  HintLine,
  InternalError,
  OutOfMemory,
  UnknownErrorMain,
  // Names Windows cannot hold (archive/windows_names.hpp).
  CannotUnpackOnThisSystem,
  ReasonWindowsCharacter,
  ReasonWindowsControlCharacter,
  ReasonWindowsEndsInDot,
  ReasonWindowsEndsInSpace,
  ReasonWindowsDevice,
  NotDamagedButUnholdable,
  AlsoUnholdable,
  WindowsNameWarning,
  // An archive whose blocks do not agree on a codec.
  BlocksDisagree,
  RunCodecNotTheArchives,
  // Names that hold control characters.
  ControlCharacterNameWarning,
  // The undo history (archive/undo_history.hpp, ops/undo.cpp).
  HistoryStale,
  RemovedStaleHistory,
  DroppedDamagedSteps,
  DamagedStepsLine,
  RemovedHistoryCompact,
  RemovedHistoryNew,
  ForgotHistory,
  NoUndoHistory,
  TooFewSteps,
  TookBack,
  HistoryLarge,
  CannotRecordStep,
  HistoryNotReadWarning,
  InvalidUndoCount,
  HistoryHeading,
  UndoCutNotPutBack,
  // Delete and rename.
  NothingToDelete,
  CannotRenameTable,
  CannotRename,
  ReasonNameTaken,
  ReasonFileInTheWay,
  ReasonTableName,
  Count  // not a message: the number of ids
};

// What a failure is about. A text uses those it names; a reason that its
// text does not place is added at the end as ": REASON".
struct Facts {
  std::string path = {};    // the file or directory concerned
  std::string other = {};   // a second one (the journal of an archive, ...)
  std::string name = {};    // a stored name, or the capacity table's file name
  std::string reason = {};  // the system's reason, or what is wrong
  std::string detail = {};  // the message of an earlier failure, or which check
};

// The text of message `id` with `facts` in its places.
std::string MessageText(Msg id, const Facts& facts = {});

// A name or path as every line shows it: each control character escaped
// (\n, \r, \t, and \xNN for the other bytes below 0x20 and 0x7f), so that
// no name can end a line or forge another, and, where a backslash does not
// separate levels (everywhere but Windows), a backslash doubled, so that an
// escape is never the name's own two characters. Every other byte, UTF-8
// included, stays as it is. MessageText shows {path}, {other} and {name} so.
std::string ShownName(std::string_view name);

// Whether `name` holds a control character (one that ShownName escapes).
bool HoldsControlCharacter(std::string_view name);

// The bare pattern of message `id`, "{path}" and the like in its places.
const char* MessagePattern(Msg id);

// The hint of a failure: its message and the facts its text places.
// A bare id converts, so that a hint without facts is given as its id.
struct Advice {
  Advice(Msg id, Facts facts = {}) : id(id), facts(std::move(facts)) {}
  Msg id;
  Facts facts;
};

// A failure the tool can name. what() is MessageText(id, facts); a hint,
// when there is one, is shown on the line after it.
class Failure : public std::runtime_error {
 public:
  explicit Failure(Msg id, Facts facts = {}, std::optional<Advice> hint = std::nullopt);

  // Message `id` about the earlier failure `inner`, whose message becomes
  // the detail; a hint that `inner` had stays with it.
  static Failure Wrapping(Msg id, const std::exception& inner, Facts facts = {});

  Msg Id() const { return id_; }
  const Facts& GetFacts() const { return facts_; }
  std::optional<Msg> Hint() const { return hint_ ? std::optional<Msg>(hint_->id) : std::nullopt; }
  // The hint's text, its facts in their places.
  std::optional<std::string> HintText() const;

 private:
  Msg id_;
  Facts facts_;
  std::optional<Advice> hint_;
};

}  // namespace zra
