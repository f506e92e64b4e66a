#include "failure/failure.hpp"

#include <string_view>

namespace zra {

// Whether a backslash separates the levels of the paths this build shows
// (Windows) and so is shown as it is; elsewhere it is a character of a name.
// Set by the build: shown_separator_posix.cpp or shown_separator_win.cpp.
extern const bool kBackslashSeparatesShownLevels;

namespace {

bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string ShownName(std::string_view name) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    if (c == '\\' && !kBackslashSeparatesShownLevels) {
      shown += "\\\\";
    } else if (!IsControlCharacter(c)) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      const auto byte = static_cast<unsigned char>(c);
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0xf];
    }
  }
  return shown;
}

bool HoldsControlCharacter(std::string_view name) {
  for (const char c : name) {
    if (IsControlCharacter(c)) return true;
  }
  return false;
}

std::string MessageText(Msg id, const Facts& facts) {
  const std::string_view pattern = MessagePattern(id);
  std::string text;
  bool reason_placed = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::size_t open = pattern.find('{', i);
    if (open == std::string_view::npos) {
      text.append(pattern.substr(i));
      break;
    }
    text.append(pattern.substr(i, open - i));
    const std::size_t close = pattern.find('}', open);
    const std::string_view field = pattern.substr(open + 1, close - open - 1);
    // Names and paths are shown escaped, so that none can end the line or
    // forge another; the reason and the detail are texts made already.
    if (field == "path") {
      text += ShownName(facts.path);
    } else if (field == "other") {
      text += ShownName(facts.other);
    } else if (field == "name") {
      text += ShownName(facts.name);
    } else if (field == "reason") {
      text += facts.reason;
      reason_placed = true;
    } else if (field == "detail") {
      text += facts.detail;
    }
    i = close + 1;
  }
  if (!reason_placed && !facts.reason.empty()) text += ": " + facts.reason;
  return text;
}

Failure::Failure(Msg id, Facts facts, std::optional<Advice> hint)
    : std::runtime_error(MessageText(id, facts)), id_(id), facts_(std::move(facts)), hint_(std::move(hint)) {}

std::optional<std::string> Failure::HintText() const {
  if (!hint_) return std::nullopt;
  return MessageText(hint_->id, hint_->facts);
}

Failure Failure::Wrapping(Msg id, const std::exception& inner, Facts facts) {
  facts.detail = inner.what();
  const auto* earlier = dynamic_cast<const Failure*>(&inner);
  return Failure(id, std::move(facts), earlier != nullptr ? earlier->hint_ : std::nullopt);
}

}  // namespace zra
