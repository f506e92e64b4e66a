#include "failure/failure.hpp"

#include <string_view>

namespace zra {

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
    if (field == "path") {
      text += facts.path;
    } else if (field == "other") {
      text += facts.other;
    } else if (field == "name") {
      text += facts.name;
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
