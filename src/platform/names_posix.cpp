// POSIX side of the name comparison (names.hpp): names are bytes, compared
// as they are.
#include "platform/names.hpp"

namespace zra::platform {

std::string StoredNameAsSystemName(std::string_view name) { return std::string(name); }

}  // namespace zra::platform
