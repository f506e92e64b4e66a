// How names are shown on Windows: a backslash separates the levels of the
// paths the tool shows, and is shown as it is.
namespace zra {

extern const bool kBackslashSeparatesShownLevels = true;

}  // namespace zra
