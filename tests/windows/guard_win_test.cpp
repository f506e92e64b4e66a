// Windows behaviour of what keeps an archive whole: locks between handles,
// syncing, cutting a file short, closing a stream without its buffer,
// interrupts, and the test seam.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/lock.hpp"
#include "win_temp_dir.hpp"

namespace zra::platform {
namespace {

using zra::testing::WinTempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WinFileLock, ExclusiveExcludesEveryOtherLockAndSharedOnlyExclusive) {
  WinTempDir tmp;
  const std::string archive = tmp.WriteFile("data.zra", 100);
  struct Case {
    LockKind held;
    LockKind wanted;
    LockResult expected;
  };
  for (const Case& c : {Case{LockKind::Shared, LockKind::Shared, LockResult::Locked},
                        Case{LockKind::Shared, LockKind::Exclusive, LockResult::Busy},
                        Case{LockKind::Exclusive, LockKind::Shared, LockResult::Busy},
                        Case{LockKind::Exclusive, LockKind::Exclusive, LockResult::Busy}}) {
    FileLock first;
    ASSERT_EQ(first.Acquire(archive, c.held), LockResult::Locked);
    FileLock second;
    EXPECT_EQ(second.Acquire(archive, c.wanted), c.expected);
    // Released, the lock is free for the other.
    first.Release();
    EXPECT_EQ(second.Acquire(archive, LockKind::Exclusive), LockResult::Locked);
  }
  FileLock missing;
  EXPECT_EQ(missing.Acquire(tmp.Path() + "\\absent.zra", LockKind::Shared), LockResult::NoFile);
}

TEST(WinFileLock, TheLockNeverBlocksReadingOrWritingTheFile) {
  WinTempDir tmp;
  const std::string archive = tmp.WriteFile("data.zra", 100);
  FileLock lock;
  ASSERT_EQ(lock.Acquire(archive, LockKind::Exclusive), LockResult::Locked);
  File file(archive, OpenMode::ReadWrite);
  ASSERT_TRUE(file.IsOpen());
  file.Seek(10);
  file.Write("abc", 3);
  file.Close();
  EXPECT_EQ(ReadAll(archive).substr(9, 5), "xabcx");
}

TEST(WinFileLock, ARunLocksTheDescriptorItOpenedAndThePathNamesThatFile) {
  WinTempDir tmp;
  const std::string archive = tmp.WriteFile("data.zra", 100);
  struct Case {
    LockKind held;
    LockKind wanted;
    LockResult expected;
  };
  for (const Case& c : {Case{LockKind::Shared, LockKind::Shared, LockResult::Locked},
                        Case{LockKind::Shared, LockKind::Exclusive, LockResult::Busy},
                        Case{LockKind::Exclusive, LockKind::Shared, LockResult::Busy}}) {
    LockResult result = LockResult::NoFile;
    File first = OpenLocked(archive, OpenMode::ReadWrite, c.held, result);
    ASSERT_EQ(result, LockResult::Locked);
    ASSERT_TRUE(first.Id().has_value());
    EXPECT_EQ(first.Id(), IdOfPath(archive));
    File second = OpenLocked(archive, OpenMode::Read, c.wanted, result);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(second.IsOpen(), c.expected == LockResult::Locked);
    // A look of its own at the path meets the same lock.
    FileLock look;
    EXPECT_EQ(look.Acquire(archive, LockKind::Exclusive), LockResult::Busy);
    // The lock goes with the file's closing.
    second = File();
    first.Close();
    EXPECT_EQ(look.Acquire(archive, LockKind::Exclusive), LockResult::Locked);
  }
  const std::string other = tmp.WriteFile("other.zra", 100);
  EXPECT_NE(IdOfPath(other), IdOfPath(archive));
  LockResult result = LockResult::Locked;
  EXPECT_FALSE(OpenLocked(tmp.Path() + "\\absent.zra", OpenMode::Read, LockKind::Shared, result).IsOpen());
  EXPECT_EQ(result, LockResult::NoFile);
}

TEST(WinFileLock, ACreatesTemporaryFileStaysLockedUntilItIsTheArchive) {
  WinTempDir tmp;
  const std::string archive = tmp.WriteFile("data.zra", 100);
  std::string temporary;
  File fresh = File::CreateTemporaryBeside(archive, temporary);
  ASSERT_TRUE(fresh.IsOpen());
  EXPECT_TRUE(IsTemporaryNameOf(archive, temporary.substr(temporary.find_last_of('\\') + 1)));
  FileLock look;
  EXPECT_EQ(look.Acquire(temporary, LockKind::Exclusive), LockResult::Busy);
  fresh.Write("new archive", 11);
  fresh.Sync();
  // Renamed over the old archive while it is open and locked, as create
  // does it once the old archive's own file is closed.
  LockResult result = LockResult::NoFile;
  File old = OpenLocked(archive, OpenMode::Read, LockKind::Exclusive, result);
  ASSERT_EQ(result, LockResult::Locked);
  old.ReadyForReplacement();
  EXPECT_FALSE(old.IsOpen());
  ASSERT_TRUE(RenameFile(temporary, archive));
  // (The file index: wine gives a file renamed while open no volume serial
  // number of its own.)
  ASSERT_TRUE(fresh.Id() && IdOfPath(archive));
  EXPECT_EQ(fresh.Id()->inode, IdOfPath(archive)->inode);
  EXPECT_EQ(look.Acquire(archive, LockKind::Shared), LockResult::Busy);
  fresh.Close();
  EXPECT_EQ(look.Acquire(archive, LockKind::Shared), LockResult::Locked);
  EXPECT_EQ(ReadAll(archive), "new archive");
}

TEST(WinFile, SyncTruncateAndDiscard) {
  WinTempDir tmp;
  const std::string path = tmp.WriteFile("f.bin", 0);
  {
    File file(path, OpenMode::ReadWrite);
    ASSERT_TRUE(file.IsOpen());
    file.Write("0123456789", 10);
    file.Sync();
    EXPECT_EQ(ReadAll(path), "0123456789");
    file.Truncate(4);
    EXPECT_EQ(ReadAll(path), "0123");
    file.Seek(4);
    file.Write("xy", 2);
    file.Discard();
  }
  // Discard drops what the run did not want written, or writes it where the
  // caller puts bytes back afterwards: either way the stream is closed and
  // the file holds at most those bytes.
  const std::string after = ReadAll(path);
  EXPECT_TRUE(after == "0123" || after == "0123xy") << after;
  EXPECT_TRUE(SyncDirectoryOf(path));
}

TEST(WinFile, CreateNewRefusesAnExistingFile) {
  WinTempDir tmp;
  const std::string path = tmp.WriteFile("taken.bin", 3);
  EXPECT_FALSE(File(path, OpenMode::CreateNew).IsOpen());
  File fresh(tmp.Path() + "\\new.bin", OpenMode::CreateNew);
  ASSERT_TRUE(fresh.IsOpen());
  fresh.Write("ab", 2);
  fresh.Close();
  EXPECT_EQ(ReadAll(tmp.Path() + "\\new.bin"), "ab");
}

TEST(WinInterrupt, AnInterruptStopsTheNextWriteOfAGuardedFile) {
  WinTempDir tmp;
  const std::string path = tmp.WriteFile("f.bin", 0);
  InterruptScope scope;
  File guarded(path, OpenMode::ReadWrite);
  File other(tmp.WriteFile("g.bin", 0), OpenMode::ReadWrite);
  guarded.StopOnInterrupt(true);
  guarded.Write("a", 1);
  EXPECT_FALSE(InterruptRequested());
  RaiseInterrupt();
  EXPECT_TRUE(InterruptRequested());
  try {
    guarded.Write("b", 1);
    ADD_FAILURE() << "the write went through";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Interrupted");
  }
  // A file that does not stop on interrupts (the one that puts things back)
  // is still written.
  other.Write("c", 1);
  other.Close();
}

TEST(WinFaultSeam, FailsTheKthOperationOnly) {
  WinTempDir tmp;
  File file(tmp.WriteFile("f.bin", 0), OpenMode::ReadWrite);
  ArmFault(FaultPoint::Write, 2, FaultAction::Fail);
  file.Write("a", 1);
  EXPECT_FALSE(FaultFired());
  EXPECT_THROW(file.Write("b", 1), std::runtime_error);
  EXPECT_TRUE(FaultFired());
  file.Write("c", 1);
  DisarmFault();
  ArmFault(FaultPoint::Rename, 1, FaultAction::Fail);
  EXPECT_FALSE(RenameFile(tmp.WriteFile("x.bin", 1), tmp.Path() + "\\y.bin"));
  DisarmFault();
}

}  // namespace
}  // namespace zra::platform
