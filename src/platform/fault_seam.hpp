// A seam for tests: makes the k-th write, sync, truncation or rename of the
// file layer fail with an I/O error, end the process on the spot (as a kill
// or a power loss would, with nothing cleaned up and buffered bytes lost),
// or arrive together with an interrupt; runs a test's own step in the
// moment after a file has been locked or an output level made; or counts
// such operations. Only tests arm it; the tool itself never does, and no
// option or environment variable reaches it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zra::platform {

// List: opening a directory listing fails; ThreadStart: starting a thread
// fails as when the system has no thread to give.
enum class FaultPoint { Write, Sync, Truncate, Rename, List, ThreadStart };

enum class FaultAction {
  Fail,       // the operation fails as with an I/O error
  FailOnward, // that operation and every later one of its kind fail
  Exit,       // the process ends at once with status kFaultExitStatus
  Interrupt,  // an interrupt is delivered just before the operation
};

inline constexpr int kFaultExitStatus = 86;

// Arms one fault: the `nth` operation of kind `point` from now on (1 for
// the next one). Counting starts again at every call.
void ArmFault(FaultPoint point, std::uint64_t nth, FaultAction action);
void DisarmFault();
// Whether the armed fault has been reached.
bool FaultFired();

// Counts the operations of kind `point` from now on without failing any,
// until the next ArmFault, CountOperations or DisarmFault: a test learns
// from an undisturbed run where its faults can go.
void CountOperations(FaultPoint point);
// Operations of the armed or counted kind reached since that call.
std::uint64_t OperationsSeen();

// Called by the file layer before each operation of kind `point`; true
// means the operation must fail.
bool FaultAt(FaultPoint point);

// Sets the step that runs each time OpenLocked has locked the file at a
// path, before it checks that the path still names that file: there a test
// renames another file over the path, as a create finishing at that moment
// would. An empty function disarms it.
void SetLockedHook(std::function<void(const std::string& path)> hook);
// Called by OpenLocked at that point.
void AtLocked(const std::string& path);

// Sets the step that runs each time an output tree level has been made (or
// found) and opened, before the next one is made in it, with the level's own
// name: there a test swaps the level for a link, as another program racing
// the unpack would. An empty function disarms it.
void SetLevelHook(std::function<void(const std::string& name)> hook);
// Called by DirectoryLevel::MakeChild at that point.
void AtLevelMade(const std::string& name);

// While set, the free-space query (disk_space.hpp) answers as a system
// that cannot tell: a test lets a job past its space check onto a volume
// that is full, so that the writes themselves fail.
void HideFreeSpace(bool hide);
bool FreeSpaceHidden();

}  // namespace zra::platform
