// Windows directory services: separators, drive prefixes, conversion limits,
// directory creation, status queries and listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/wide_win.hpp"
#include "win_temp_dir.hpp"

namespace zra::platform {
namespace {

using zra::testing::Widen;
using zra::testing::WinTempDir;

// Drains one listing into a set, so that callers compare names whatever order the system yields
// them in. An empty name marks the end. A listing that failed to open gives the same empty set as
// an empty directory, so two failed listings compare equal; a caller that compares two results has
// to rule that out first.
std::set<std::wstring> ListAll(const NativeString& directory) {
  DirectoryListing listing(directory);
  std::set<std::wstring> names;
  for (NativeString name = listing.Next(); !name.empty(); name = listing.Next()) {
    // The set would swallow a repeated name silently; the flag returned by insert is what exposes
    // it.
    EXPECT_TRUE(names.insert(name).second) << "listed twice";
  }
  // An exhausted listing stays exhausted.
  EXPECT_TRUE(listing.Next().empty());
  return names;
}

std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// ---- Directory creation ----------------------------------------------------

TEST(WinMakeDirectory, CreatesOnceThenReportsExisting) {
  WinTempDir tmp;
  const std::string dir = tmp.Path() + "\\new";
  EXPECT_EQ(MakeDirectory(dir), MakeDirectoryResult::Created);
  EXPECT_EQ(QueryPathKind(dir), PathKind::Directory);
  EXPECT_EQ(MakeDirectory(dir), MakeDirectoryResult::AlreadyExists);
  // With a trailing separator, as the whole-path step of the output tree
  // hands it over.
  EXPECT_EQ(MakeDirectory(dir + "\\"), MakeDirectoryResult::AlreadyExists);
  EXPECT_EQ(MakeDirectory(dir + "/"), MakeDirectoryResult::AlreadyExists);
}

TEST(WinMakeDirectory, ExistingFileIsExistingNotCreated) {
  WinTempDir tmp;
  const std::string file = tmp.WriteFile("f.bin", 3);
  // AlreadyExists says only that the name is taken. Whether a directory or a file holds it takes a
  // second query, which answers Other for a file.
  EXPECT_EQ(MakeDirectory(file), MakeDirectoryResult::AlreadyExists);
  EXPECT_EQ(QueryPathKind(file), PathKind::Other);
}

TEST(WinMakeDirectory, MissingParentFails) {
  WinTempDir tmp;
  // Only the last level of a path is created. The check that follows shows that the failed call
  // did not leave the parent behind either.
  EXPECT_EQ(MakeDirectory(tmp.Path() + "\\missing\\child"), MakeDirectoryResult::Failed);
  EXPECT_EQ(QueryPathKind(tmp.Path() + "\\missing"), PathKind::Unavailable);
}

TEST(WinMakeDirectory, AcceptsBothSeparatorsInAnyMix) {
  WinTempDir tmp;
  // Each level is created with a differently separated spelling of its
  // parent, the way output paths mix the tool's backslash with stored names.
  const std::vector<std::string> levels = {
      tmp.Path() + "\\a",
      tmp.Path() + "\\a/b",
      Slashed(tmp.Path()) + "/a\\b/c",
      Slashed(tmp.Path()) + "/a/b/c/d/",
  };
  // The order of the list matters: each level is the parent of the next, so a level tried too
  // early would give Failed instead of Created.
  for (const std::string& level : levels) {
    EXPECT_EQ(MakeDirectory(level), MakeDirectoryResult::Created) << level;
  }
  // These spellings differ from the ones used for creation, yet have to reach the same four nested
  // directories.
  for (const std::string& spelling : {tmp.Path() + "\\a\\b\\c\\d", Slashed(tmp.Path()) + "/a/b/c/d",
                                      tmp.Path() + "\\a/b\\c/d"}) {
    EXPECT_EQ(QueryPathKind(spelling), PathKind::Directory) << spelling;
  }
}

// ---- Drive prefixes -----------------------------------------------------

TEST(WinDrivePrefix, AbsolutePathsWithDriveWork) {
  WinTempDir tmp;
  // The slicing below relies on a path that starts like "C:\"; a network path has a backslash at
  // index 1 and would be cut in the wrong place.
  ASSERT_EQ(tmp.Path()[1], ':') << "temporary directory without drive: " << tmp.Path();
  const std::string drive = tmp.Path().substr(0, 2);  // e.g. "C:"
  // Dropping three characters removes the drive and its separator, so "C:\Temp\x" is put together
  // again as "C:/Temp/x/d".
  EXPECT_EQ(MakeDirectory(drive + "/" + Slashed(tmp.Path().substr(3)) + "/d"), MakeDirectoryResult::Created);
  EXPECT_EQ(QueryPathKind(tmp.Path() + "\\d"), PathKind::Directory);
  // The bare root keeps its separator: "C:\" and "C:/" are the root, and
  // surplus separators behind it are dropped.
  for (const std::string& root : {drive + "\\", drive + "/", drive + "\\\\", drive + "//"}) {
    // Trimming has to stop at one separator here, because a bare "C:" means the current directory
    // of that drive and not its root.
    EXPECT_EQ(QueryPathKind(root), PathKind::Directory) << root;
  }
  // The root can be listed through both of its spellings.
  EXPECT_FALSE(ListAll(Widen(drive + "\\")).empty());
  // The check for a non-empty result comes first, since two failed listings would also be equal.
  EXPECT_EQ(ListAll(Widen(drive + "\\")), ListAll(Widen(drive + "/")));
}

// ---- Status with trailing separators -------------------------------------

TEST(WinQueryPathKind, TrailingSeparatorsAreIgnored) {
  WinTempDir tmp;
  const std::string file = tmp.WriteFile("f.txt", 1);
  const std::string dir = tmp.MakeDir("d");
  struct Case {
    std::string path;
    PathKind kind;
  };
  // A file followed by separators is still that file, but a further level below it is Unavailable,
  // the same answer as for a name that does not exist.
  const std::vector<Case> cases = {
      {file + "\\", PathKind::Other},
      {file + "/", PathKind::Other},
      {file + "\\/\\", PathKind::Other},
      {dir + "\\", PathKind::Directory},
      {dir + "//", PathKind::Directory},
      {Slashed(dir) + "/", PathKind::Directory},
      {tmp.Path() + "\\none", PathKind::Unavailable},
      {tmp.Path() + "\\none\\", PathKind::Unavailable},
      {file + "\\below", PathKind::Unavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryPathKind(c.path), c.kind) << c.path;
  }
}

// ---- Conversions ------------------------------------------------------------

// Paths convert at any length: the system gets them as \\?\ paths.
TEST(WinConversion, AnyLengthExactUtf8) {
  // 40000 characters is more than the 32767 a Windows path can hold, so this shows that the
  // conversion sets no limit of its own.
  EXPECT_EQ(NarrowToNative(std::string(40000, 'n')), std::wstring(40000, L'n'));
  EXPECT_EQ(NativeToNarrow(std::wstring(40000, L'w')), std::string(40000, 'w'));
  // The first character takes three bytes and becomes one unit; the second takes four bytes and
  // becomes a surrogate pair, so with the slash 8 bytes turn into 4 units.
  EXPECT_EQ(NarrowToNative("\xE5\x9F\x8E/\xF0\x9F\x8E\xAE"), L"\u57ce/\U0001F3AE");
  EXPECT_EQ(NativeToNarrow(L"\u57ce/\U0001F3AE"), "\xE5\x9F\x8E/\xF0\x9F\x8E\xAE");
  try {
    NativeToNarrow(std::wstring(L"a") + wchar_t(0xD800));
    // Without this line a conversion that throws nothing would let the test pass.
    ADD_FAILURE() << "an unpaired surrogate converted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid wchar_t filename argument");
  }
}

TEST(WinConversion, RoundTripKeepsSeparatorsAndLength) {
  const std::string path = "C:\\in/data\\sub/x.dat";
  const NativeString wide = NarrowToNative(path);
  // Conversion leaves both kinds of separator as they are; turning them into backslashes is left
  // to SystemPath.
  EXPECT_EQ(wide, L"C:\\in/data\\sub/x.dat");
  EXPECT_EQ(NativeToNarrow(wide), path);
  EXPECT_EQ(NarrowToNative(""), L"");
  EXPECT_EQ(NativeToNarrow(L""), "");
}

TEST(WinConversion, LevelNotInUtf8IsTakenInTheCodePage) {
  // The expected characters hold only for this code page, as another one may give the byte 0xE9 a
  // different meaning.
  if (::GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << ::GetACP() << ", not 1252";
  // 0xE9 alone is no UTF-8: that level is code page 1252, the others UTF-8.
  EXPECT_EQ(NarrowToNative("caf\xe9"), L"caf\u00e9");
  // The choice is made for each level, not for the whole path: read as code page 1252, the two
  // bytes of the first level would give two characters instead of one.
  EXPECT_EQ(NarrowToNative("\xC3\x9C/caf\xe9\\x"), L"\u00dc/caf\u00e9\\x");
  // Names from the system always come back as UTF-8.
  EXPECT_EQ(NativeToNarrow(L"caf\u00e9"), "caf\xC3\xA9");
}

// What the wide API is handed: absolute \\?\ paths.
TEST(WinSystemPath, AbsolutePrefixedPaths) {
  // Windows does not normalize a path with this prefix, so slashes and ".." have to be resolved
  // beforehand: "data" and the ".." after it cancel out, leaving C:\games\x.zra.
  EXPECT_EQ(SystemPath("C:\\games/data\\..\\x.zra"), L"\\\\?\\C:\\games\\x.zra");
  // For a network path the two leading backslashes give way to the prefix and "UNC\".
  EXPECT_EQ(SystemPath("\\\\server\\share\\a.zra"), L"\\\\?\\UNC\\server\\share\\a.zra");
  // A path that already has the prefix does not get a second one, but its slash is still turned.
  EXPECT_EQ(SystemPath("\\\\?\\C:\\a/b"), L"\\\\?\\C:\\a\\b");
  EXPECT_EQ(SystemPath(""), L"");
  // The middle of the result depends on the current directory, so only the prefix and the ending
  // are compared.
  const std::wstring relative = SystemPath("rel\\\xE5\x9F\x8E.zra");
  EXPECT_EQ(relative.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_TRUE(relative.ends_with(L"\\rel\\\u57ce.zra"));
  // A separator after "C:" would change the meaning: "C:a" is relative to the drive's current
  // directory, "C:\a" lies in its root. For the same reason the last level of "C:a.zra" starts at
  // index 2, right after the colon.
  EXPECT_TRUE(JoinsWithoutSeparator(std::string_view("C:")));
  EXPECT_EQ(LastLevelStart(std::string_view("C:a.zra")), 2u);
}

// A file 300 characters down, made, found and read through the tool's own
// relative path.
TEST(WinLongPath, FileBelowAPathOf300Characters) {
  WinTempDir tmp;
  const std::string level(100, 'l');
  std::string path = tmp.Path();
  // Each round adds 101 characters, 303 in all, so the length is reached however short the
  // temporary directory is. One level per round is needed because MakeDirectory does not create
  // missing parents.
  for (int i = 0; i < 3; ++i) {
    path += "\\" + level;
    ASSERT_EQ(MakeDirectory(path), MakeDirectoryResult::Created) << path.size();
  }
  path += "\\\xE5\x9F\x8E.bin";
  ASSERT_GT(path.size(), 300u);
  {
    File file(path, OpenMode::CreateNew);
    ASSERT_TRUE(file.IsOpen());
    file.Write("abc", 3);
    // Closed before the status query and the rename, so that no handle of the test is still open
    // on the file.
    file.Close();
  }
  EXPECT_EQ(QueryEntryStatus(NarrowToNative(path)).size, 3u);
  EXPECT_TRUE(PathExists(path));
  EXPECT_TRUE(RenameFile(path, path + ".2"));
  // Removing by the new name also confirms that the rename took effect.
  EXPECT_TRUE(RemoveFile(path + ".2"));
}

// ---- Entry status and file size -------------------------------------------

TEST(WinEntryStatus, TypesAndSizes) {
  WinTempDir tmp;
  const std::wstring file = Widen(tmp.WriteFile("f.bin", 70000));
  const std::wstring empty = Widen(tmp.WriteFile("empty.bin"));
  const std::wstring dir = Widen(tmp.MakeDir("d"));
  const std::wstring missing = Widen(tmp.Path() + "\\missing");

  EXPECT_EQ(QueryEntryStatus(file).type, EntryType::Regular);
  EXPECT_EQ(QueryEntryStatus(dir).type, EntryType::Directory);
  EXPECT_EQ(QueryEntryStatus(missing).type, EntryType::NotFound);
  // NUL is a device name: it exists, but is neither a regular file nor a directory.
  EXPECT_EQ(QueryEntryStatus(L"NUL").type, EntryType::Other);

  // 70000 does not fit in 16 bits; a size cut to them would read 4464.
  EXPECT_EQ(QueryEntryStatus(file).size, 70000u);
  EXPECT_EQ(QueryEntryStatus(empty).type, EntryType::Regular);
  EXPECT_EQ(QueryEntryStatus(empty).size, 0u);
}

TEST(WinEntryStatus, SizeBeyond32Bits) {
  WinTempDir tmp;
  const std::string path = tmp.WriteFile("big.bin");
  // The value is 5368709243. If the high half of the size were lost, the query would return
  // 1073741947.
  const std::uint64_t size = (std::uint64_t{5} << 30) + 123;  // 5 GiB + 123, sparse where supported
  {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Moving the end of the file sets the size without writing the data. The result is kept in a
    // variable so that the handle is closed before a failed assertion can leave the test.
    const bool ok = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    ASSERT_TRUE(ok);
  }
  EXPECT_EQ(QueryEntryStatus(Widen(path)).size, size);
}

TEST(WinEntryStatus, IdentityIsTheSameThroughEverySpelling) {
  WinTempDir tmp;
  const std::string a = tmp.MakeDir("a");
  const std::string b = tmp.MakeDir("b");
  const EntryStatus back = QueryEntryStatus(Widen(a));
  const EntryStatus forward = QueryEntryStatus(Widen(Slashed(a)));
  const EntryStatus dotted = QueryEntryStatus(Widen(b + "\\..\\a"));
  const EntryStatus other = QueryEntryStatus(Widen(b));
  // Guards the comparisons below against three failed queries whose ids merely happen to agree.
  EXPECT_EQ(back.type, EntryType::Directory);
  EXPECT_TRUE(back.id == forward.id);
  EXPECT_TRUE(back.id == dotted.id);
  // An id that was the same for every directory would pass the two checks above; this one rules it
  // out.
  EXPECT_FALSE(back.id == other.id);
}

// ---- Listing ----------------------------------------------------------------

TEST(WinDirectoryListing, YieldsEntriesWithoutDotsThroughEverySpelling) {
  WinTempDir tmp;
  tmp.MakeDir("top");
  tmp.WriteFile("top\\a.bin", 5);
  tmp.WriteFile("top\\empty");
  tmp.MakeDir("top\\sub");
  tmp.WriteFile("top\\sub\\deep.bin", 1);
  // "sub" is expected but "deep.bin" is not, because a listing covers one level. Comparing whole
  // sets also proves that "." and ".." are left out.
  const std::set<std::wstring> expected = {L"a.bin", L"empty", L"sub"};
  const std::string top = tmp.Path() + "\\top";
  for (const std::string& spelling : {top, top + "\\", Slashed(top), Slashed(top) + "/"}) {
    EXPECT_EQ(ListAll(Widen(spelling)), expected) << spelling;
  }
  EXPECT_EQ(ListAll(Widen(top + "\\sub")), std::set<std::wstring>{L"deep.bin"});
}

// A name outside ASCII comes back as the wide name it is. Wine stores names
// in the host's character set, which holds no such name when the locale is
// unset (scripts/test-windows.sh sets a UTF-8 one); where the file cannot
// be made at all, the test says so and skips.
TEST(WinDirectoryListing, YieldsNamesOutsideAsciiWhole) {
  WinTempDir tmp;
  const std::string top = tmp.MakeDir("top");
  const std::wstring name = L"\u00e9t\u00e9.txt";
  // Created through the wide call directly, so the name on disk does not depend on any narrow
  // conversion.
  HANDLE h = ::CreateFileW((Widen(top) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "the file system here cannot hold a name outside ASCII (error " << ::GetLastError()
                 << "; under wine: a locale without UTF-8)";
  }
  ::CloseHandle(h);
  EXPECT_EQ(ListAll(Widen(top)), std::set<std::wstring>{name});
  EXPECT_EQ(ListAll(Widen(Slashed(top) + "/")), std::set<std::wstring>{name});
}

TEST(WinDirectoryListing, EmptyMissingAndFile) {
  WinTempDir tmp;
  const std::string empty = tmp.MakeDir("empty");
  const std::string file = tmp.WriteFile("f.bin", 1);
  {
    DirectoryListing listing(Widen(empty));
    // Whether it opened is what tells an empty directory from a path that cannot be listed; Next
    // returns an empty name for both and may be called either way.
    EXPECT_TRUE(listing.IsOpen());
    EXPECT_TRUE(listing.Next().empty());
  }
  for (const std::string& path : {file, tmp.Path() + "\\missing"}) {
    DirectoryListing listing(Widen(path));
    EXPECT_FALSE(listing.IsOpen()) << path;
    EXPECT_TRUE(listing.Next().empty()) << path;
  }
}

// ---- Processors ---------------------------------------------------------------

TEST(WinCpuCount, FollowsTheProcessAffinityMask) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask));
  // Counted before the mask is narrowed, to have a value to compare with.
  const unsigned all = AvailableCpuCount();
  EXPECT_GE(all, 1u);
  // Clearing the lowest set bit leaves zero when at most one was set: 1100 & 1011 is 1000, so two
  // CPUs go on, while 0100 & 0011 is 0 and skips.
  if ((process_mask & (process_mask - 1)) == 0) GTEST_SKIP() << "only one CPU available";
  // Keeps only the lowest set bit, for example 1100 & 0100 gives 0100. That CPU is already in the
  // process's mask.
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  if (!::SetProcessAffinityMask(::GetCurrentProcess(), lowest)) GTEST_SKIP() << "affinity cannot be set here";
  // Stored rather than checked at once, so that the old mask is back before any check. The mask
  // applies to the whole process, and later tests would otherwise run on one CPU.
  const unsigned restricted = AvailableCpuCount();
  ::SetProcessAffinityMask(::GetCurrentProcess(), process_mask);
  EXPECT_EQ(restricted, 1u);
  EXPECT_GT(all, 1u);
}

}  // namespace
}  // namespace zra::platform
