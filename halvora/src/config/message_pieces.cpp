#include "config/message_pieces.hpp"

#include <algorithm>

namespace halvora::config {

std::size_t message_piece_bytes(std::optional<std::uint64_t> limit) {
  if (!limit) return 0;
  // Half the limit leaves ample room for the request's own fields; below a few hundred bytes
  // nothing of the page would pass anyway.
  constexpr std::uint64_t kSmallest = 256;
  return static_cast<std::size_t>(std::max(*limit / 2, kSmallest));
}

bool MessagePieces::add(const std::string& id, std::string_view piece) {
  std::string& message = partial_[id];
  if (piece.size() > max_bytes_ - held_) {
    held_ -= message.size();
    partial_.erase(id);
    return false;
  }
  message.append(piece);
  held_ += piece.size();
  return true;
}

std::optional<std::string> MessagePieces::finish(const std::string& id, std::string_view last) {
  auto found = partial_.find(id);
  if (found == partial_.end()) return std::nullopt;
  std::string message = std::move(found->second);
  partial_.erase(found);
  held_ -= message.size();
  if (last.size() > max_bytes_ - message.size()) return std::nullopt;
  message.append(last);
  return message;
}

void MessagePieces::clear() {
  partial_.clear();
  held_ = 0;
}

}  // namespace halvora::config
