/*
 * Passes process set-up, console lines and argument conversion straight on to the platform
 * functions; results come back unchanged and no state is kept here.
 */
#include "ops/process.hpp"

#include "platform/console.hpp"
#include "platform/pages.hpp"
#include "platform/utf.hpp"

namespace zra {

void PrepareProcess() {
  platform::KeepRunningWhenOutputCloses();
  platform::KeepFreedHeapMemory();
}

void PrintConsoleLine(std::string_view line) { platform::PrintLine(line); }

bool ConsoleFailed() { return platform::ConsoleFailed(); }

std::optional<std::string> ArgumentFromUtf16(std::u16string_view argument) { return platform::Utf16ToUtf8(argument); }

}  // namespace zra
