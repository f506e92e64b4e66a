#include "platform/fault_seam.hpp"

#include <atomic>
#include <cstdlib>

#include "platform/interrupt.hpp"

namespace zra::platform {
namespace {

struct ArmedFault {
  std::atomic<bool> armed{false};
  std::atomic<bool> fired{false};
  FaultPoint point = FaultPoint::Write;
  FaultAction action = FaultAction::Fail;
  std::uint64_t nth = 0;
  std::atomic<std::uint64_t> seen{0};
};

// The seam's state, one for the process. Rule: a test arms, disarms and
// sets the hook on its own thread while no run is under way (between runs),
// so every thread of the next run starts after those writes; while a run
// is under way its threads only read `point`, `action`, `nth` and the hook,
// and change nothing but the atomic `seen` and `fired`. Nothing but tests
// arms it: in the tool it stays disarmed and costs one relaxed load.
ArmedFault fault;
std::function<void(const std::string&)> locked_hook;
std::function<void(const std::string&)> level_hook;
std::atomic<bool> free_space_hidden{false};

}  // namespace

void ArmFault(FaultPoint point, std::uint64_t nth, FaultAction action) {
  fault.armed = false;
  fault.point = point;
  fault.action = action;
  fault.nth = nth;
  fault.seen = 0;
  fault.fired = false;
  fault.armed = true;
}

void DisarmFault() { fault.armed = false; }

bool FaultFired() { return fault.fired; }

void CountOperations(FaultPoint point) { ArmFault(point, 0, FaultAction::Fail); }

std::uint64_t OperationsSeen() { return fault.seen; }

bool FaultAt(FaultPoint point) {
  if (!fault.armed.load(std::memory_order_relaxed) || point != fault.point) return false;
  const std::uint64_t seen = ++fault.seen;
  if (fault.nth == 0) return false;  // counting only
  if (fault.action == FaultAction::FailOnward && seen >= fault.nth) {
    fault.fired = true;
    return true;
  }
  if (seen != fault.nth) return false;
  fault.fired = true;
  switch (fault.action) {
    case FaultAction::Fail:
    case FaultAction::FailOnward:
      return true;
    case FaultAction::Exit:
      std::_Exit(kFaultExitStatus);
    case FaultAction::Interrupt:
      RaiseInterrupt();
      return false;
  }
  return false;
}

void SetLockedHook(std::function<void(const std::string& path)> hook) { locked_hook = std::move(hook); }

void AtLocked(const std::string& path) {
  if (locked_hook) locked_hook(path);
}

void SetLevelHook(std::function<void(const std::string& name)> hook) { level_hook = std::move(hook); }

void AtLevelMade(const std::string& name) {
  if (level_hook) level_hook(name);
}

void HideFreeSpace(bool hide) { free_space_hidden = hide; }
bool FreeSpaceHidden() { return free_space_hidden; }

}  // namespace zra::platform
