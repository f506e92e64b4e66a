// POSIX side of the letter-case rule (letter_case.hpp): names are bytes, and
// names that differ in any byte are different names.
#include "platform/letter_case.hpp"

namespace zra::platform {

std::string LetterCaseKey(std::string_view name) { return std::string(name); }

}  // namespace zra::platform
