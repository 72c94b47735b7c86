#include "config/message_pieces.hpp"

#include <algorithm>
#include <charconv>

namespace halvora::config {

namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool id_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_';
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                           : std::to_string(bytes) + " bytes";
}

}  // namespace

std::size_t message_piece_bytes(std::optional<std::uint64_t> limit) {
  if (!limit) return 0;
  // Half the limit leaves ample room for the request's own fields; below a few hundred bytes
  // nothing of the page would pass anyway.
  constexpr std::uint64_t kSmallest = 256;
  return static_cast<std::size_t>(std::max(*limit / 2, kSmallest));
}

bool is_piece_path(std::string_view path) {
  return path.starts_with(kPiecePath) || path.starts_with(kLastPiecePath);
}

std::optional<PieceAddress> piece_address(std::string_view path) {
  PieceAddress at;
  if (path.starts_with(kPiecePath)) {
    path.remove_prefix(kPiecePath.size());
  } else if (path.starts_with(kLastPiecePath)) {
    path.remove_prefix(kLastPiecePath.size());
    at.last = true;
  } else {
    return std::nullopt;
  }
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto offset = decimal(path.substr(first + 1, second - first - 1));
  const auto total = decimal(path.substr(second + 1));
  if (!offset || !total) return std::nullopt;
  at.id = path.substr(0, first);
  at.offset = *offset;
  at.total = *total;
  return at;
}

std::size_t MessagePieces::cost(std::string_view id, std::uint64_t total) const {
  return static_cast<std::size_t>(total) + id.size() + kEntryBytes;
}

MessagePieces::Outcome MessagePieces::refuse(std::string_view id, std::string why) {
  if (auto found = partial_.find(id); found != partial_.end()) {
    held_ -= cost(found->first, found->second.total);
    partial_.erase(found);
  }
  return {Outcome::Kind::refused, std::move(why)};
}

MessagePieces::Outcome MessagePieces::take(const PieceAddress& at, std::string_view piece) {
  const std::string_view id = at.id;
  if (id.empty() || id.size() > kMaxIdBytes || !std::all_of(id.begin(), id.end(), id_character)) {
    return {Outcome::Kind::refused, "a bridge message's id must be 1 to " +
                                        std::to_string(kMaxIdBytes) +
                                        " letters, digits, '-' or '_'"};
  }
  const std::string name = "bridge message " + std::string(id);
  if (at.total > max_bytes_) {
    refuse(id, {});
    return {Outcome::Kind::too_large, "the bridge message exceeds " + size_text(max_bytes_)};
  }
  if (piece.empty()) return refuse(id, "a piece of " + name + " is empty");
  if (at.offset > at.total || piece.size() > at.total - at.offset) {
    return refuse(id, "a piece of " + name + " runs past its length of " +
                          std::to_string(at.total) + " bytes");
  }
  const std::uint64_t end = at.offset + piece.size();
  if (at.last && end != at.total) {
    return refuse(id, "the last piece of " + name + " ends at byte " + std::to_string(end) +
                          " of " + std::to_string(at.total) + ": the rest is missing");
  }
  if (!at.last && end == at.total) {
    return refuse(id, "a piece of " + name + " completes it but is not sent as its last");
  }

  auto found = partial_.find(id);
  if (found == partial_.end()) {
    if (at.offset != 0) {
      return refuse(id, "bytes 0 to " + std::to_string(at.offset - 1) + " of " + name +
                            " did not arrive or were refused");
    }
    // A whole message in one piece is never held.
    if (at.last) return {Outcome::Kind::whole, std::string(piece)};
    if (partial_.size() >= max_open_) {
      return refuse(id, "more than " + std::to_string(max_open_) +
                            " bridge messages are arriving in pieces at once");
    }
    const std::size_t needed = cost(id, at.total);
    if (needed > max_bytes_ - held_) {
      return {Outcome::Kind::too_large,
              "the bridge messages arriving in pieces would exceed " + size_text(max_bytes_)};
    }
    found = partial_.emplace(std::string(id), Partial{}).first;
    // The whole length is taken at once, so what the message will hold is what was counted.
    found->second.text.reserve(static_cast<std::size_t>(at.total));
    found->second.total = at.total;
    held_ += needed;
  } else {
    Partial& held = found->second;
    if (at.total != held.total) {
      return refuse(id, "a piece of " + name + " gives its length as " + std::to_string(at.total) +
                            " bytes, an earlier one as " + std::to_string(held.total));
    }
    if (at.offset < held.text.size()) {
      return refuse(id, "a piece of " + name + " repeats bytes from " + std::to_string(at.offset) +
                            ", already received up to " + std::to_string(held.text.size()));
    }
    if (at.offset > held.text.size()) {
      return refuse(id, "bytes " + std::to_string(held.text.size()) + " to " +
                            std::to_string(at.offset - 1) + " of " + name + " are missing");
    }
  }

  found->second.text.append(piece);
  if (!at.last) return {Outcome::Kind::more, {}};
  Outcome whole{Outcome::Kind::whole, std::move(found->second.text)};
  held_ -= cost(found->first, found->second.total);
  partial_.erase(found);
  return whole;
}

void MessagePieces::clear() {
  partial_.clear();
  held_ = 0;
}

}  // namespace halvora::config
