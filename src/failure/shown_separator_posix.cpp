// How names are shown on POSIX systems: the slash alone separates levels of
// a path, so a backslash is a character of a name and is shown doubled.
namespace zra {

extern const bool kBackslashSeparatesShownLevels = false;

}  // namespace zra
