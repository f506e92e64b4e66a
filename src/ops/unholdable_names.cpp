/*
 * Turns a name fault found elsewhere into message text, and prints one warning line per stored
 * name that fails the Windows check; neither function changes or refuses a name.
 */
#include "ops/unholdable_names.hpp"

#include <cstdio>

#include "failure/failure.hpp"
#include "platform/console.hpp"

namespace zra {

std::string WindowsNameReason(const WindowsNameProblem& problem) {
  switch (problem.fault) {
    case WindowsNameFault::ReservedCharacter:
      return MessageText(Msg::ReasonWindowsCharacter, {.detail = std::string(1, static_cast<char>(problem.character))});
    case WindowsNameFault::ControlCharacter: {
      char code[8];
      // Two digits at least, so a tab (9) reads 0x09; a control character has no visible form to
      // quote.
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(problem.character));
      return MessageText(Msg::ReasonWindowsControlCharacter, {.detail = code});
    }
    case WindowsNameFault::EndsInDot:
      return MessageText(Msg::ReasonWindowsEndsInDot);
    case WindowsNameFault::EndsInSpace:
      return MessageText(Msg::ReasonWindowsEndsInSpace);
    case WindowsNameFault::DeviceName:
      return MessageText(Msg::ReasonWindowsDevice, {.detail = problem.device});
  }
  // Reached only by a fault value outside the cases above, which gives an empty reason.
  return {};
}

void WarnOfNamesWindowsCannotHold(const std::vector<std::string_view>& names) {
  for (const std::string_view name : names) {
    // Names are checked one by one, so a name listed twice is warned of twice.
    if (!WindowsCannotHoldStored(name)) continue;
    platform::PrintLine(MessageText(Msg::WindowsNameWarning, {.name = std::string(name)}));
  }
}

}  // namespace zra
