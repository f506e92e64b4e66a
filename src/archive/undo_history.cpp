/*
 * Keeps the steps of an edit history in one file: builds them from a finished edit's journal,
 * reads and verifies them, and writes their saved bytes back. Appending records two checksums of
 * the touched ranges, one from the journal's old bytes and one from the archive as it now stands.
 * Reading walks from step to step by the length in each head and keeps the run of verified steps
 * at the end. StepsThatApply then compares those steps with a real archive, newest first, which
 * tells how far back WriteStepBack may start. The functions seek and read shared file handles, so
 * many reads rely on the position the previous one left.
 */
#include "archive/undo_history.hpp"

#include <algorithm>
#include <cstring>

#include "archive/byte_order.hpp"
#include "archive/byte_source.hpp"
#include "archive/checksum.hpp"
#include "failure/failure.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

constexpr char kMagic[8] = {'Z', 'R', 'A', 'U', 'N', 'D', 'O', '\0'};
constexpr std::uint32_t kVersion = 1;
// The head's last four bytes, from 124, hold its checksum, so that checksum covers everything in
// the head except itself.
constexpr std::size_t kHeadBytes = 128;
constexpr std::size_t kHeadChecksumAt = 124;
constexpr std::size_t kCloseBytes = 8;
constexpr std::uint64_t kRangeHeadBytes = 16;
constexpr std::size_t kChunk = 1 << 20;

// Turns a short read into a Failure, so callers never go on with a partly filled buffer.
void ReadExactly(platform::File& file, void* buffer, std::size_t count) {
  if (file.Read(buffer, count) != count) throw Failure(Msg::CannotReadFile, {.path = file.Path()});
}

// The ranges of `count` saved ranges laid out from `position` of `file` as
// the journal's body lays them (u64 offset, u64 length, then the bytes):
// the journal's body and a step's copy of it alike.
std::vector<ByteRange> ReadRangeHeads(platform::File& file, std::uint64_t position, std::uint32_t count) {
  // Reads only the heads and skips each range's bytes: with the first head at 1000 and a length of
  // 50, the second is read at 1066. Lengths are not bounded here; for a step, BytesVerify has
  // checked them before ReadUndoHistory hands the step out.
  std::vector<ByteRange> ranges;
  for (std::uint32_t r = 0; r < count; ++r) {
    std::uint8_t range_head[kRangeHeadBytes];
    file.Seek(position);
    ReadExactly(file, range_head, sizeof(range_head));
    ranges.push_back({LoadU64(range_head), LoadU64(range_head + 8)});
    position += kRangeHeadBytes + ranges.back().length;
  }
  return ranges;
}

JournalDigest DigestAt(const std::uint8_t* bytes) {
  JournalDigest digest;
  std::memcpy(digest.data(), bytes, digest.size());
  return digest;
}

// The step whose head lies at `at`, when its head verifies and it fits in
// the file; its bytes are not checked here.
std::optional<UndoStep> ReadHead(platform::File& history, std::uint64_t at, std::uint64_t file_size) {
  // The caller keeps `at` below the file size, so the subtraction cannot wrap. Fewer than 136
  // bytes left cannot hold even a step without text or ranges.
  if (file_size - at < kHeadBytes + kCloseBytes) return std::nullopt;
  std::uint8_t head[kHeadBytes];
  history.Seek(at);
  ReadExactly(history, head, sizeof(head));
  Checksum crc;
  crc.update(head, kHeadChecksumAt);
  if (std::memcmp(head, kMagic, sizeof(kMagic)) != 0 || LoadU32(head + 8) != kVersion ||
      LoadU32(head + kHeadChecksumAt) != crc.value()) {
    return std::nullopt;
  }
  UndoStep step;
  step.at = at;
  step.range_count = LoadU32(head + 12);
  step.size = LoadU64(head + 16);
  step.facts.when = LoadU64(head + 24);
  step.before = {LoadU64(head + 32), DigestAt(head + 40)};
  step.after = {LoadU64(head + 56), DigestAt(head + 64)};
  step.facts.files = LoadU64(head + 80);
  step.witness = DigestAt(head + 88);
  step.before_crc = LoadU32(head + 108);
  step.after_crc = LoadU32(head + 112);
  const std::uint16_t job_length = LoadU16(head + 104);
  const std::uint16_t what_length = LoadU16(head + 106);
  step.ranges_at = at + kHeadBytes + job_length + what_length;
  // Checked before the text is read, so the text surely lies inside the file. The lower bound also
  // makes every accepted step at least 136 bytes long, which keeps the walk in ReadUndoHistory
  // moving forward, and the upper bound keeps it from passing the file's end.
  if (step.size > file_size - at || step.size < kHeadBytes + kCloseBytes + job_length + what_length) {
    return std::nullopt;
  }
  std::string text(job_length + what_length, '\0');
  // No seek is needed: reading the head left the position at its end, where the text begins.
  ReadExactly(history, text.data(), text.size());
  step.facts.job = text.substr(0, job_length);
  step.facts.what = text.substr(job_length);
  return step;
}

// Whether the step's bytes verify: its checksum, and range heads that add up
// to it, each inside the archive's old length.
bool BytesVerify(platform::File& history, const UndoStep& step) {
  // ReadHead has ensured that `ranges_at` is not beyond this point, so the subtractions from
  // `body_end` below start out valid.
  const std::uint64_t body_end = step.at + step.size - kCloseBytes;
  history.Seek(step.at + kHeadBytes);
  Checksum crc;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, body_end - step.at)));
  for (std::uint64_t done = step.at + kHeadBytes; done < body_end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), body_end - done));
    ReadExactly(history, buffer.data(), want);
    crc.update(buffer.data(), want);
    done += want;
  }
  std::uint8_t close[kCloseBytes];
  // The loop stopped exactly at `body_end`, so this read takes the closing bytes.
  ReadExactly(history, close, sizeof(close));
  if (LoadU32(close) != crc.value() || LoadU32(close + 4) != 0) return false;
  std::uint64_t position = step.ranges_at;
  for (std::uint32_t r = 0; r < step.range_count; ++r) {
    if (body_end - position < kRangeHeadBytes) return false;
    std::uint8_t range_head[kRangeHeadBytes];
    history.Seek(position);
    ReadExactly(history, range_head, sizeof(range_head));
    const std::uint64_t offset = LoadU64(range_head);
    const std::uint64_t length = LoadU64(range_head + 8);
    position += kRangeHeadBytes;
    // The offset is tested first so that `before.length - offset` cannot wrap, and lengths are
    // compared with what remains rather than added up, so a huge length cannot overflow. With an
    // old length of 1000, offset 900 allows a length of up to 100.
    if (offset > step.before.length || length > step.before.length - offset || length > body_end - position) {
      return false;
    }
    position += length;
  }
  // The ranges must fill the body exactly; bytes left over behind the last one fail the step as
  // well.
  return position == body_end;
}

// CRC-32 of each range's head and bytes of `archive`, then of its bytes
// [added_from, added_to).
std::uint32_t RangesCrc(ByteSource& archive, const std::vector<ByteRange>& ranges, std::uint64_t added_from,
                        std::uint64_t added_to) {
  Checksum crc;
  std::vector<std::uint8_t> buffer(kChunk);
  const auto take = [&](std::uint64_t offset, std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
      // A short read throws instead of giving a checksum that differs, which is why ArchiveIs
      // checks each range against the archive's length before it calls this.
      if (archive.ReadAt(offset + done, buffer.data(), want) != want) {
        throw Failure(Msg::CannotReadFile, {.path = archive.Name()});
      }
      crc.update(buffer.data(), want);
      done += want;
    }
  };
  for (const ByteRange& range : ranges) {
    // The head is rebuilt in its stored layout, so an archive that holds the old bytes gives the
    // same checksum as the journal's body, which AppendUndoStep feeds in as it stands.
    std::uint8_t range_head[kRangeHeadBytes];
    StoreU64(range_head, range.offset);
    StoreU64(range_head + 8, range.length);
    crc.update(range_head, sizeof(range_head));
    take(range.offset, range.length);
  }
  if (added_to > added_from) take(added_from, added_to - added_from);
  return crc.value();
}

// Whether `archive` is the one before (`after` false) or after the step.
bool ArchiveIs(platform::File& history, const UndoStep& step, bool after, ByteSource& archive) {
  const ArchiveState& state = after ? step.after : step.before;
  if (StateOf(archive) != state) return false;
  const std::vector<ByteRange> ranges = RangesOfStep(history, step);
  const std::vector<ByteRange> witness = WitnessPieces(ranges, step.before.length);
  for (const ByteRange& piece : witness) {
    if (piece.offset + piece.length > state.length) return false;
  }
  if (DigestOfPieces(archive, witness) != step.witness) return false;
  for (const ByteRange& range : ranges) {
    if (range.offset + range.length > state.length) return false;
  }
  // The state before has no added bytes, so it passes the empty stretch 0 to 0.
  return after ? RangesCrc(archive, ranges, step.before.length, step.after.length) == step.after_crc
               : RangesCrc(archive, ranges, 0, 0) == step.before_crc;
}

}  // namespace

ArchiveState StateOf(ByteSource& archive) {
  ArchiveState state;
  state.length = archive.Size();
  // An archive shorter than the tail is not read at all, and its tail stays zero.
  if (state.length >= state.tail.size() &&
      archive.ReadAt(state.length - state.tail.size(), state.tail.data(), state.tail.size()) != state.tail.size()) {
    throw Failure(Msg::CannotReadFile, {.path = archive.Name()});
  }
  return state;
}

// Each failure discards the steps gathered so far and counts them as damaged along with the
// failing one. For steps A, B, C, D where only C's bytes fail, `damaged` becomes 3, `steps` holds
// just D, `kept_from` is where D begins, and `sound_to` stays at the end of B.
UndoHistory ReadUndoHistory(platform::File& history) {
  UndoHistory read;
  read.file_size = history.Size();
  std::uint64_t at = 0;
  while (at < read.file_size) {
    const std::optional<UndoStep> step = ReadHead(history, at, read.file_size);
    if (!step) {
      // Nothing after it can be found: the rest is one damaged stretch.
      read.damaged += read.steps.size() + 1;
      read.steps.clear();
      read.kept_from = read.kept_to = read.file_size;
      return read;
    }
    // Moves on before the bytes are checked: the head has verified, so its length leads to the
    // next step even if this one's body is damaged.
    at += step->size;
    const bool sound = BytesVerify(history, *step);
    if (sound && read.damaged == 0) read.sound_to = at;
    if (!sound) {
      read.damaged += read.steps.size() + 1;
      read.steps.clear();
      read.kept_from = at;
      continue;
    }
    read.steps.push_back(*step);
  }
  read.kept_to = read.file_size;
  if (read.steps.empty()) read.kept_from = read.kept_to;
  return read;
}

std::uint64_t AppendUndoStep(platform::File& history, platform::File& journal, const StepFacts& facts,
                             ByteSource& archive) {
  const JournalSummary summary = SummarizeJournal(journal);
  const ArchiveState after = StateOf(archive);
  // The saved ranges, and what they and the added bytes hold now.
  const std::vector<ByteRange> ranges = ReadRangeHeads(journal, summary.body_at, summary.range_count);
  Checksum before_crc;
  // Reads the ranges from the archive as it is now, so the edit must be complete. The `max` leaves
  // nothing added when the edit shortened the archive: from 1000 to 900 gives the empty stretch
  // 1000 to 1000.
  const std::uint32_t after_crc =
      RangesCrc(archive, ranges, summary.archive_length, std::max(summary.archive_length, after.length));
  // The length fields are 16 bits wide, so a longer text is stored as its first 65535 bytes; the
  // same limited lengths go into the size and the writes below.
  const std::uint16_t job_length = static_cast<std::uint16_t>(std::min<std::size_t>(facts.job.size(), 0xffff));
  const std::uint16_t what_length = static_cast<std::uint16_t>(std::min<std::size_t>(facts.what.size(), 0xffff));
  // With the job "add", the text "mods" and one saved range of 100 bytes, this is 128 + 3 + 4 +
  // (16 + 100) + 8 = 259.
  const std::uint64_t size = kHeadBytes + job_length + what_length + summary.body_length + kCloseBytes;
  std::uint8_t head[kHeadBytes] = {};
  std::memcpy(head, kMagic, sizeof(kMagic));
  StoreU32(head + 8, kVersion);
  StoreU32(head + 12, summary.range_count);
  StoreU64(head + 16, size);
  StoreU64(head + 24, facts.when);
  StoreU64(head + 32, summary.archive_length);
  std::memcpy(head + 40, summary.old_tail.data(), summary.old_tail.size());
  StoreU64(head + 56, after.length);
  std::memcpy(head + 64, after.tail.data(), after.tail.size());
  StoreU64(head + 80, facts.files);
  std::memcpy(head + 88, summary.witness_digest.data(), summary.witness_digest.size());
  StoreU16(head + 104, job_length);
  StoreU16(head + 106, what_length);
  StoreU32(head + 112, after_crc);

  // The head is written last, once the saved bytes' checksum is known:
  // its room first.
  const std::uint64_t at = history.Size();
  history.Seek(at + kHeadBytes);
  Checksum crc;
  const auto put = [&](const void* bytes, std::size_t count) {
    crc.update(static_cast<const std::uint8_t*>(bytes), count);
    history.Write(bytes, count);
  };
  put(facts.job.data(), job_length);
  put(facts.what.data(), what_length);
  journal.Seek(summary.body_at);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, summary.body_length)));
  for (std::uint64_t done = 0; done < summary.body_length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), summary.body_length - done));
    ReadExactly(journal, buffer.data(), want);
    // The body feeds two checksums: this one covers the ranges alone and goes into the head, while
    // `put` adds the same bytes to the closing one, which also covers the two texts.
    before_crc.update(buffer.data(), want);
    put(buffer.data(), want);
    done += want;
  }
  std::uint8_t close[kCloseBytes] = {};
  StoreU32(close, crc.value());
  history.Write(close, sizeof(close));
  // Must be stored before the head's checksum is taken, since that covers this field.
  StoreU32(head + 108, before_crc.value());
  Checksum head_crc;
  head_crc.update(head, kHeadChecksumAt);
  StoreU32(head + kHeadChecksumAt, head_crc.value());
  history.Seek(at);
  history.Write(head, sizeof(head));
  return size;
}

std::vector<ByteRange> RangesOfStep(platform::File& history, const UndoStep& step) {
  return ReadRangeHeads(history, step.ranges_at, step.range_count);
}

bool ArchiveIsAfter(platform::File& history, const UndoStep& step, ByteSource& archive) {
  return ArchiveIs(history, step, true, archive);
}

bool ArchiveIsBefore(platform::File& history, const UndoStep& step, ByteSource& archive) {
  return ArchiveIs(history, step, false, archive);
}

// Bytes at or past `limit` are left out, as the caller will cut the archive there. With a limit of
// 1000, a range at 900 of length 200 writes 100 bytes, and one at 1000 writes none.
void WriteStepBack(platform::File& history, const UndoStep& step, platform::File& archive, std::uint64_t limit) {
  std::vector<std::uint8_t> buffer;
  std::uint64_t position = step.ranges_at;
  for (std::uint32_t r = 0; r < step.range_count; ++r) {
    std::uint8_t range_head[kRangeHeadBytes];
    history.Seek(position);
    ReadExactly(history, range_head, sizeof(range_head));
    const std::uint64_t offset = LoadU64(range_head);
    const std::uint64_t length = LoadU64(range_head + 8);
    // Advanced by the full length before any skip, so the next head is found even when this range
    // is left out or written only in part.
    position += kRangeHeadBytes + length;
    if (offset >= limit) continue;
    const std::uint64_t kept = std::min(length, limit - offset);
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kept)));
    archive.Seek(offset);
    for (std::uint64_t done = 0; done < kept;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kept - done));
      // Continues from where the head's read ended, at the range's saved bytes; the seek above
      // moved only the archive.
      ReadExactly(history, buffer.data(), want);
      archive.Write(buffer.data(), want);
      done += want;
    }
  }
}

std::optional<UndoHistory> StepsThatApply(platform::File& history, UndoHistory read, ByteSource& archive) {
  // Newest first, so the longest run of steps is kept. If three steps are read and the archive
  // matches the state after the second, two remain and `kept_to` becomes the end of the second.
  for (std::size_t i = read.steps.size(); i-- > 0;) {
    if (ArchiveIsAfter(history, read.steps[i], archive)) {
      read.kept_to = read.steps[i].at + read.steps[i].size;
      read.steps.resize(i + 1);
      return read;
    }
  }
  // Reached when no step's after matches: the archive may still be as it was before the oldest
  // kept step, with every edit taken back. The kept stretch then becomes empty at `kept_from`,
  // leaving any damaged part before it outside.
  if (!read.steps.empty() && ArchiveIsBefore(history, read.steps.front(), archive)) {
    read.kept_to = read.kept_from;
    read.steps.clear();
    return read;
  }
  if (read.steps.empty()) return read;
  return std::nullopt;
}

}  // namespace zra
