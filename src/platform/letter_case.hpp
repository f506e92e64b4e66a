// The letter-case rule of the system's file names, as a key: two names are
// one name to the system exactly when their keys are equal. Patterns,
// replace's matching of sources with entries and the check for files where
// another name needs a folder all compare names by this one key.
//
// POSIX tells every byte apart: a name is its own key. Windows compares
// names ordinally with letter case ignored, by its own upper-case table
// applied to each UTF-16 unit (what its file systems do): the key is the
// name in that upper case, so "café" and "CAFÉ", "кафе" and "КАФЕ" share
// one, while "ı" and "I" or "ß" and "SS" do not.
#pragma once

#include <string>
#include <string_view>

namespace zra::platform {

// The key of a UTF-8 name. A name that is not well-formed UTF-8 is its own
// key. The key is UTF-8 with every character of the name turned into one
// character, ASCII punctuation and '/' kept, so that a name's characters
// and its key's pair up one for one.
std::string LetterCaseKey(std::string_view name);

}  // namespace zra::platform
