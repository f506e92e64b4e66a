// The table of messages: every text the tool gives about a failure, by id.
// "{path}", "{other}", "{name}", "{reason}" and "{detail}" stand for the
// facts of the failure (failure.hpp). Scripts match these words: a text
// here changes only with a note in the release notes.
#include "failure/failure.hpp"

namespace zra {

// A single switch maps each id to a string literal, so the pointer stays valid for the whole run,
// and MessageText can hold a string_view on it. The field names inside braces must be spelt
// exactly as MessageText compares them: a name it doesn't know is dropped from the text without an
// error. The switch has no default label, so a compiler that checks enum switches can point out an
// id added to Msg without a text here.
const char* MessagePattern(Msg id) {
  switch (id) {
    // No {reason} is placed here, so a reason given with the facts lands at the end: path a.zra
    // with reason "Permission denied" becomes: Cannot open input file "a.zra": Permission denied.
    // Many patterns below count on this and therefore end without a full stop.
    case Msg::CannotOpenInput: return "Cannot open input file \"{path}\"";
    case Msg::CannotOpenOutput: return "Cannot open output file \"{path}\"";
    case Msg::CannotCreateOutput: return "Cannot create output file \"{path}\"";
    case Msg::CannotReadFile: return "Cannot read file \"{path}\"";
    case Msg::CannotReadInput: return "Cannot read input file \"{path}\"";
    case Msg::CannotWriteFile: return "Cannot write to file \"{path}\"";
    case Msg::CannotSeekFile: return "Cannot seek in file \"{path}\"";
    case Msg::CannotSyncFile: return "Cannot sync file \"{path}\"";
    case Msg::CannotTruncateFile: return "Cannot truncate file \"{path}\"";
    case Msg::CannotSyncDirectory: return "Cannot sync the directory of \"{path}\"";
    // This text has a colon of its own, so a reason follows the whole sentence as a second clause,
    // after "power loss".
    case Msg::CannotSyncDirectoryOfNewArchive:
      return "Cannot sync the directory of \"{path}\": the new archive is in place but may not survive a power loss";
    // A fragment in lower case without a full stop, so that it reads on after the colon when its
    // text is passed as the reason of another message. MessageText inserts a reason unescaped, so
    // a path within such a fragment is escaped once, when the fragment is made, and not again.
    case Msg::ReasonIsDirectory: return "it is a directory";
    // What is wrong with a file that is read as an archive.
    case Msg::ReasonArchiveEmpty: return "\"{path}\" is empty";
    case Msg::ReasonNoZraHeader: return "\"{path}\" does not begin with a ZRA header";
    case Msg::ReasonDirectoryPastEnd: return "its directory runs past the end of the file";
    case Msg::ReasonDirectoryInconsistent: return "its directory points outside its own tables";
    // The entry is placed as {name} and not as {path}: a caller that fills only the path gets
    // empty quotes here, since a missing fact leaves a gap and raises no error.
    case Msg::ReasonDataPastEnd: return "the data of \"{name}\" runs past the end of the file";
    case Msg::ReasonEndsEarly: return "the file ends before the data it should hold";
    case Msg::ReasonShorterThanListed: return "it is shorter than when it was listed";
    case Msg::Interrupted: return "Interrupted";
    case Msg::InvalidNarrowName: return "invalid char filename argument";
    case Msg::InvalidWideName: return "invalid wchar_t filename argument";

    // The pattern places {reason} itself, so nothing is appended. The fact has to be filled: with
    // an empty reason the line ends in a bare colon and a space.
    case Msg::CannotListDirectory: return "Cannot list directory \"{path}\": {reason}";
    case Msg::CannotStoreBackslash:
      // Where a backslash does not separate levels, ShownName doubles it, so a file called a\b
      // appears in this line as a\\b.
      return "Cannot store \"{path}\": its name holds a backslash, which separates levels in an archive";
    case Msg::CannotStore: return "Cannot store \"{path}\": {reason}";
    case Msg::WriteThroughLink: return "Cannot write through a link: \"{path}\"";
    case Msg::CannotCreateDirectory: return "Couldn't create directory '{path}'";
    // The path stands without quotes here, so spaces at its ends can't be told from the text
    // around it.
    case Msg::FileNotDirectory: return "{path} is a file, not a directory!";
    case Msg::NoInputDirectory: return "Input directory \"{path}\" does not exist or is not a directory";

    case Msg::InvalidInputFormat: return "Invalid input file format";
    case Msg::InvalidZraFormat: return "Invalid ZRA file format";
    case Msg::UnsupportedCompression: return "Unsupported compression format";
    // A reason given with this id comes after the dots, as in "Problem compressing file...:
    // REASON".
    case Msg::ProblemCompressing: return "Problem compressing file...";
    case Msg::ProblemDecompressing: return "Problem decompressing file {path}";
    // {name} takes the file name of the table from the facts, so the name is not written out in
    // this text or in the two below. A reason would follow the closing full stop, as "Aborting.:
    // REASON".
    case Msg::InvalidTable: return "Invalid {name} file. Aborting.";
    case Msg::TableSizeMismatch: return "{name} size mismatch. File may be broken. Aborting.";
    // Misspelt on purpose: kept as earlier releases wrote it, since scripts
    // match it.
    case Msg::TableVersion: return "Usupoorted {name} version. Aborting.";
    // A whole sentence for a failure that stands by itself; ReasonUnsafeName further down is the
    // fragment form, for use inside another message.
    case Msg::UnsafeName: return "Unsafe file name in archive: \"{name}\"";
    case Msg::CannotUnpack: return "Cannot unpack \"{name}\": {reason}";
    case Msg::ReasonEmptyName: return "its name is empty";
    case Msg::ReasonEndsInSeparator: return "its name ends in a separator";
    case Msg::ReasonEndsInDot: return "its last level is \".\", which names a folder";
    case Msg::ReasonFolderNeeded: return "\"{other}\" needs a folder of that name";
    // Both places hold entry names, and both are escaped by MessageText: {name} is the entry
    // complained of, {other} the one whose data it runs into.
    case Msg::EntryOverlaps: return "Entry \"{name}\" overlaps the data of \"{other}\"";
    case Msg::TooManyFiles: return "Too many files for one archive";
    case Msg::CouldNotCompress: return "Couldn't compress file: unknown error";

    case Msg::NoFileMatches: return "No file of the archive matches \"{name}\"";
    // {detail} is inserted exactly as given, so the caller has to bring finished words for the
    // part after the colon; an empty detail leaves the colon hanging.
    case Msg::NotEnoughSpace: return "Not enough free space in \"{path}\": {detail}";
    case Msg::CannotWriteInDirectory: return "Cannot write in directory \"{path}\"";

    // Kept as earlier releases wrote it, since scripts match it; the hint
    // says what it means (it is not about damage).
    case Msg::TooShort: return "FIXME: file too short and may be damaged. Aborting.";
    case Msg::TooShortHint:
      // With no places to fill, this id can be given to Failure as a bare Msg, which converts to
      // an Advice with empty facts.
      return "the first replace needs at least 10 MiB of stored files to move; rebuild small archives with -c";
    // A run that reads an archive with the codec it holds, not the one asked
    // for, and the advice to run with the codec the blocks are of: {name} is
    // the codec's name, {detail} the option that picks it, or (without) the
    // option of the run's own codec.
    case Msg::ReadingBlocksAs: return "This archive's blocks are {name}: reading them as {name}";
    // As a hint this needs an Advice that carries both facts. A bare id would convert too, but the
    // line would then read "blocks are ; run again with ".
    case Msg::HintRunWithOption: return "this archive's blocks are {name}; run again with {detail}";
    case Msg::HintRunWithoutOption: return "this archive's blocks are {name}; run again without {detail}";
    case Msg::NotEnoughRoom: return "Not enough room for the directory. Aborting.";
    case Msg::NothingToReplace: return "Nothing to replace: no file of \"{path}\" is in the archive";
    // The brackets belong to the pattern, so the detail is just what was found, without
    // punctuation of its own.
    case Msg::ArchiveDamaged: return "Archive \"{path}\" is damaged, nothing was written (problems found: {detail})";
    case Msg::NothingToAdd: return "Nothing to add: \"{path}\" holds no files";

    case Msg::InUse: return "Archive \"{path}\" is in use by another run";
    case Msg::CannotOpenJournal: return "Cannot open the journal \"{path}\"";
    case Msg::CannotCreateJournal: return "Cannot create the journal \"{path}\"";
    case Msg::CannotRemoveJournal: return "Cannot remove the journal \"{path}\"";
    case Msg::CannotRemoveUnfinishedJournal: return "Cannot remove the unfinished journal \"{path}\"";
    case Msg::CannotRemoveEarlierJournal: return "Cannot remove \"{path}\", which belongs to an earlier archive";
    case Msg::CannotRemoveEmptiedJournal: return "Cannot remove the emptied journal \"{path}\"";
    // Two files are named: {path} is the journal that stays behind, {other} the archive that has
    // been restored. Swapping them would tell the user the wrong file to look at.
    case Msg::CannotRemoveJournalAfterRestore: return "Cannot remove the journal \"{path}\" after restoring \"{other}\"";
    case Msg::NotAJournal: return "\"{path}\" is not a journal of this tool";
    // Failure::Wrapping puts the what() of the earlier failure into {detail}, so that message,
    // with any reason it already carries, ends this line.
    case Msg::CannotRestore: return "Cannot restore \"{path}\" from \"{other}\": {detail}";
    case Msg::LeftAsTheyAre: return "{detail}; \"{path}\" and \"{other}\" were left as they are";
    // This and the neighbouring texts that begin with {detail} extend an earlier message, and they
    // can be nested. Wrapping "Cannot sync file "j"" here gives "Cannot sync file "j", nor can it
    // be removed", and wrapping that in ArchiveUnchanged adds "; the archive is unchanged". The
    // detail is not escaped again, so a backslash doubled in the first message is not doubled once
    // more at each level.
    case Msg::NorRemoved: return "{detail}, nor can it be removed";
    case Msg::NorDirectory: return "{detail}, nor its directory after removing it";
    case Msg::ArchiveUnchanged: return "{detail}; the archive is unchanged";
    case Msg::NotPutBack:
      // The reason sits in the middle, in brackets, for why putting the archive back failed;
      // {detail} is the failure that came first. Because the pattern places the reason, it is not
      // repeated at the end.
      return "{detail}. The archive could not be put back ({reason}); the next run restores it from \"{path}\"";
    case Msg::NotDurable:
      return "{detail}; the archive holds the new content, but after a power loss the next run may restore the old one";
    // What failed while the journal was made void, as the text of that step.
    case Msg::NotVoided: return "{detail}";
    case Msg::UnknownError: return "Unknown error";

    // Misspelt on purpose: kept as earlier releases wrote it, since scripts
    // match it.
    case Msg::NotPresentWarning: return "Warrning: File not present in the archive. Skipping.";
    // This warning and the next differ in what the run has achieved: here a new archive stands in
    // place, there an existing archive holds new content. In both, {detail} is the message of what
    // went wrong afterwards.
    case Msg::NewArchiveInPlaceWarning: return "Warning: {detail}; the new archive is in place";
    case Msg::NewContentWarning: return "Warning: {detail}; the archive holds the new content";
    case Msg::HeaderDigestWarning: return "Warning: the header digest does not match; the directory may be damaged";
    // Replace's summary: the sources that match no entry.
    case Msg::NotInTheArchive: return "Not in the archive: {name}";
    // Facts holds strings only, so a count such as this one is turned into text by the caller.
    case Msg::AndMore: return "... and {detail} more";

    // The texts for failed checks of the tool's own logic take no facts and carry no prefix;
    // "Internal error: " comes from the InternalError pattern when the line is printed.
    case Msg::ItemOfAnotherFile: return "pipeline item of another file than the one being written";
    case Msg::DecodingEndedEarly: return "decoding pipeline ended before its entry";
    case Msg::HeaderRangeNotFirst: return "the header's range is not the first of the changed ranges";
    case Msg::NewRegionDiffers: return "the new directory differs outside the ranges saved for it";
    case Msg::ClashOfUnchangedNames: return "a clash of names was found among names the run does not change";
    case Msg::NewRegionShort: return "the new directory ends before its header_size";
    case Msg::MovingRunHasNoRanges: return "a run that moves entries has no ranges of the header region known beforehand";
    case Msg::OutputTreeTooLarge: return "output tree";
    case Msg::RemovedEarlierJournal: return "Removed \"{path}\": it belongs to an earlier archive";
    case Msg::RestoredFromJournal: return "Restored \"{path}\" from an interrupted replace.";
    case Msg::JournalOfInterruptedReplace: return "\"{path}\" is from an interrupted replace: -u or -r restores the archive first";
    case Msg::JournalOfEarlierArchive: return "\"{path}\" belongs to an earlier archive: -u or -r removes it";
    // A pattern can't choose between singular and plural, so there are two ids and the caller
    // picks one by the number of files. The file names arrive in {detail}, which is not escaped
    // here, so they have to be passed through ShownName beforehand.
    case Msg::StaleTemporary: return "{detail} is the unfinished archive of an interrupted create: -c, -r or -u removes it";
    case Msg::StaleTemporaries: return "{detail} are unfinished archives of interrupted creates: -c, -r or -u removes them";
    case Msg::RemovedStaleTemporary: return "Removed {detail}: the unfinished archive of an interrupted create";
    case Msg::RemovedStaleTemporaries: return "Removed {detail}: unfinished archives of interrupted creates";
    // Numbers travel in the general facts: detail "3" and other "4096" give "OK: 3 files, 4096
    // bytes". {other} goes through ShownName, which leaves digits as they are.
    case Msg::TestSound: return "OK: {detail} files, {other} bytes";
    case Msg::TestDamaged: return "Damaged: {detail} problems";
    // The reason fragments fit after the colon: name a.txt with ReasonStoredPastEnd gives "a.txt:
    // stored data reaches past the end of the archive".
    case Msg::ProblemOfName: return "{name}: {reason}";
    case Msg::ProblemOfEntry: return "Entry {detail}: {reason}";
    case Msg::ProblemHeaderSize: return "Header size {detail} does not match the directory, which ends at {other}";
    case Msg::ProblemDigestMissing: return "Header digest missing: the archive ends before the header region and its digest";
    case Msg::ProblemDigestDiffers: return "Header digest does not match the header and directory";
    case Msg::ProblemTableLoad: return "Capacity table does not load: {reason}";
    // The "0x" is part of the pattern, so {other} must be hexadecimal digits without a prefix.
    // {reason} carries a byte count here, not a cause; it is placed, so MessageText does not
    // append it as well.
    case Msg::ProblemTablePair: return "Capacity table: pair {detail} (offset 0x{other}, {reason} bytes) names room outside the data area or in other data";
    case Msg::ReasonUnsafeName: return "unsafe name: it could lead outside the output directory";
    case Msg::ReasonStoredPastEnd: return "stored data reaches past the end of the archive";
    // A noun phrase that can serve as the {detail} of the block reasons below: detail "2" and
    // other "a.txt" make "block 2 of a.txt", and ReasonBlockLength can then say "block 2 of a.txt
    // decodes to 100 bytes, not 200".
    case Msg::BlockOfEntry: return "block {detail} of {other}";
    // The order of the two lengths matters: {other} is the length found and {reason} the length
    // expected.
    case Msg::ReasonRawBlockLength: return "{detail} is stored raw in {other} bytes, not {reason}";
    case Msg::ReasonBlockDoesNotDecode: return "{detail} does not decode with {name}";
    case Msg::ReasonBlockLength: return "{detail} decodes to {other} bytes, not {reason}";
    case Msg::UncheckedBlocksNote: return "{name} blocks carry no checksum: damage that still decodes cannot be seen";
    // The limit comes in through {detail}, so this text stays right if the limit changes or
    // differs between systems.
    case Msg::ReasonLevelTooLong: return "a level of the name is longer than {detail} bytes";
    case Msg::ReasonPathTooLong: return "the path would be longer than {detail} bytes";
    case Msg::ReasonDirectoryTooLong: return "the directory would be longer than {detail} bytes";
    case Msg::ReasonSameName: return "an earlier entry has the same name";
    case Msg::ReasonSameFile: return "\"{other}\" names the same file";
    case Msg::ReasonSecondTable: return "a second entry named like the capacity table, taken for the table once the first is gone";
    // Here one table disagrees with the name and {detail} says which; the next text is for the
    // case where both do, so it needs no number.
    case Msg::ReasonNameDigest: return "its digest in name digest table {detail} does not match the name";
    case Msg::ReasonNameDigests: return "its digests in both name digest tables do not match the name";
    case Msg::AddRefused: return "Cannot add to \"{path}\": {detail}";
    case Msg::ReplaceRefused: return "Cannot replace in \"{path}\": {detail}";
    case Msg::CompactRebuildAdvice: return "What unpacks can be kept: unpack it (-u, with patterns choosing the files that unpack) and create a new archive of them (-c)";

    case Msg::CompressionEndedEarly: return "compression pipeline ended before its file";
    case Msg::DirectoryTooLarge: return "directory too large for the format";

    case Msg::NoArchiveGiven: return "No ZRA file specified";
    case Msg::TooManyOptions: return "Too many options specified";
    case Msg::InvalidOption: return "Invalid option";
    case Msg::TooManyFilesGiven: return "Too many files specified";
    case Msg::InvalidParameters: return "Invalid parameters";
    case Msg::InvalidThreadCount: return "Invalid thread count \"{detail}\": -j takes 1 to 1024";
    // Takes a finished message as {detail}. MessageText does not escape it again and does not
    // search inserted text for places, so a file whose name contains "{path}" is printed with
    // those characters.
    case Msg::ErrorLine: return "Error: {detail}";
    case Msg::HintLine: return "Hint: {detail}";
    case Msg::InternalError: return "Internal error: {detail}";
    // The prefix is already in the text, unlike the messages that go through ErrorLine; passing
    // this one through it would print "Error: Error: Out of memory". With no places, the literal
    // is the complete line and can be shown without building a string.
    case Msg::OutOfMemory: return "Error: Out of memory";
    // Only for a failure that brings no message at all.
    case Msg::UnknownErrorMain: return "Unknown error main";

    // Names Windows cannot hold: test's line and unpack's error, why, test's
    // last line (the count, apart from damage), and the warning of the jobs
    // that store such a name.
    case Msg::CannotUnpackOnThisSystem: return "\"{name}\" cannot be unpacked on this system: {reason}";
    // The quotes are part of the pattern, and {detail} is the offending character alone.
    case Msg::ReasonWindowsCharacter: return "'{detail}' is not allowed in a Windows file name";
    case Msg::ReasonWindowsControlCharacter:
      // {detail} has to be the escaped form of the character, such as \x01, because a raw one
      // would go into the line unchanged.
      return "a control character ({detail}) is not allowed in a Windows file name";
    case Msg::ReasonWindowsEndsInDot: return "a Windows file or folder name cannot end in a dot";
    case Msg::ReasonWindowsEndsInSpace: return "a Windows file or folder name cannot end in a space";
    case Msg::ReasonWindowsDevice: return "{detail} is the name of a device on Windows";
    case Msg::NotDamagedButUnholdable:
      // {detail} is the subject of the sentence, count and noun together, for example "3 files".
      return "The archive is not damaged, but {detail} cannot be unpacked on this system";
    case Msg::AlsoUnholdable: return "Besides, {detail} cannot be unpacked on this system";
    case Msg::WindowsNameWarning: return "Warning: \"{name}\" cannot be unpacked on Windows";

    // An archive whose probed blocks do not agree on a codec: how many of
    // them ({other}) decode with the codec most do ({name}, {detail} of
    // them), and the refusal of a run that would write with another.
    case Msg::BlocksDisagree:
      // With detail "5", other "8" and name X the end reads "5 of 8 decode as X", so {other} is
      // the total and not the number that disagree.
      return "This archive's blocks do not agree on a codec: {detail} of {other} decode as {name}";
    case Msg::RunCodecNotTheArchives:
      // The two codecs must not be swapped: {name} is the one this run would write with, {other}
      // the one found in most of the blocks.
      return "This run's codec is {name}, but most of this archive's blocks are {other}; nothing was written";

    // The warning of the jobs that store a name with a control character,
    // which every line shows escaped.
    case Msg::ControlCharacterNameWarning:
      return "Warning: \"{name}\" holds a control character, shown escaped";
    // The undo history: undo's refusal, what an edit, compact, create and
    // forget say of it, undo's lines, list's heading and damage line.
    case Msg::HistoryStale:
      return "The archive changed since its last recorded edit (another program wrote it): the history cannot be applied";
    case Msg::RemovedStaleHistory:
      return "Removed \"{path}\": the archive changed since its last recorded edit (another program wrote it)";
    // In the history texts {detail} is a count with its noun, such as "1 edit" or "2 edits", so
    // that one pattern serves both numbers.
    case Msg::DroppedDamagedSteps: return "Dropped {detail} of \"{path}\" that could not be taken back: damaged";
    // The two leading spaces indent this line, and it begins with "and" because it continues the
    // lines printed before it.
    case Msg::DamagedStepsLine: return "  and {detail} below, damaged: not to be taken back, the next edit drops them";
    case Msg::RemovedHistoryCompact:
      return "Removed \"{path}\": compacting rewrites the archive, so its {detail} can no longer be taken back";
    case Msg::RemovedHistoryNew:
      return "Removed \"{path}\": the archive was written anew, so its {detail} can no longer be taken back";
    case Msg::ForgotHistory: return "Removed \"{path}\": its {detail} can no longer be taken back; the archive is unchanged";
    case Msg::NoUndoHistory: return "\"{path}\" has no recorded edits to take back";
    case Msg::TooFewSteps: return "\"{path}\" has only {detail} to take back";
    // Three facts: detail "2 edits", path a.zra and other "1" give: Took back 2 edits of "a.zra"
    // (1 left to take back).
    case Msg::TookBack: return "Took back {detail} of \"{path}\" ({other} left to take back)";
    case Msg::HistoryLarge:
      return "The undo history \"{path}\" is now {detail}, more than half the archive's size (-b \"{other}\" forget drops it)";
    case Msg::CannotRecordStep: return "Cannot record the edit in \"{path}\"";
    case Msg::HistoryNotReadWarning:
      return "Warning: the undo history \"{path}\" cannot be read, and this edit is not recorded in it";
    case Msg::InvalidUndoCount: return "Invalid number of edits \"{detail}\": -b takes a number, all or forget";
    case Msg::HistoryHeading: return "Undo history \"{path}\": {detail}, {other} (-b takes back from the top)";
    case Msg::UndoCutNotPutBack:
      // This tells of a partial success: the archive itself is already back, and only the history
      // in {path} still lists the edits. The wording has to keep the two apart, or a user might
      // take the same edits back again.
      return "The archive was taken back, but \"{path}\" still lists what was taken back: the next run drops it";
    // Delete and rename: {detail} is an entry's name as it is, {name} the
    // name a rename would give it.
    case Msg::NothingToDelete: return "Nothing to delete: {name} stays, replace keeps it";
    case Msg::CannotRenameTable: return "Cannot rename {name}: the capacity table keeps its name";
    case Msg::CannotRename: return "Cannot rename \"{detail}\" to \"{name}\": {reason}";
    // This and the next two are fragments that fit the {reason} of CannotRename, as in: Cannot
    // rename "a" to "b": "b" is in the archive already.
    case Msg::ReasonNameTaken: return "\"{other}\" is in the archive already";
    case Msg::ReasonFileInTheWay: return "\"{other}\" is a file, not a folder";
    case Msg::ReasonTableName: return "the name is the capacity table's";

    // Count is named so that the switch covers the whole enum without a default label; it leaves
    // the switch and gets the empty text below.
    case Msg::Count: break;
  }
  // Reached for Count or for a number cast to Msg that is no id. Returning an empty string and not
  // null matters, since MessageText builds a string_view from the result; its loop then doesn't
  // run, and the text is empty or just ": " and the reason.
  return "";
}

}  // namespace zra
