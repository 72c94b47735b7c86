#pragma once
// Bridge messages in pieces. WebKit passes each request between its processes as one message in
// a memory file, and the process's file-size limit (ulimit -f) bounds that file as it bounds any
// other: a request larger than the limit is dropped on the way without a word, so the command
// never arrives and its answer never comes. The page therefore sends a message larger than
// `message_piece_bytes` in pieces, and the program puts them together before it reads the
// message. Answers need no such care: WebKit hands a response body on in small reads.
//
// Each piece names where it belongs: its message's id, the place of its first byte in the
// message and the message's whole length. A piece out of place (repeated, overlapping, after a
// gap, or naming another length) is refused and drops its message, so a message runs only when
// every byte of it arrived once, in order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvora::config {

// The largest piece under a file-size limit of `limit` bytes (none: 0, the message goes whole),
// leaving room for what WebKit adds to the request around its body.
std::size_t message_piece_bytes(std::optional<std::uint64_t> limit);

// Where a piece belongs, as its request path says: `<prefix><id>/<offset>/<total>`, where the
// prefix tells whether the piece is the message's last one.
struct PieceAddress {
  std::string_view id;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  bool last = false;
};
inline constexpr std::string_view kPiecePath = "/ipc/piece/";
inline constexpr std::string_view kLastPiecePath = "/ipc/last/";

// Whether `path` is a piece's path at all (its address may still be unreadable).
bool is_piece_path(std::string_view path);
// The address in a piece's path; nothing when it is not `<id>/<offset>/<total>` with decimal
// numbers.
std::optional<PieceAddress> piece_address(std::string_view path);

// The pieces of one window's messages. Everything held counts against one bound (`max_bytes`,
// the size of the largest whole message): the messages' reserved lengths, their ids and each
// message's own bookkeeping. At most `max_open` messages are in pieces at once, and an id is at
// most kMaxIdBytes long; a piece beyond any of these is refused.
class MessagePieces {
 public:
  static constexpr std::size_t kMaxIdBytes = 32;
  // What holding a message costs beside its bytes and its id.
  static constexpr std::size_t kEntryBytes = 128;

  explicit MessagePieces(std::size_t max_bytes, std::size_t max_open = 16)
      : max_bytes_(max_bytes), max_open_(max_open) {}

  struct Outcome {
    enum class Kind { more, whole, refused, too_large };
    Kind kind;
    // whole: the message; refused and too_large: why, for the page.
    std::string text;
  };
  Outcome take(const PieceAddress& at, std::string_view piece);

  // Drops message `id` (a piece of it could not be read).
  void drop(std::string_view id) { refuse(id, {}); }

  // Drops every message still in pieces (the page that sent them is gone).
  void clear();

  std::size_t held_bytes() const { return held_; }
  std::size_t open_messages() const { return partial_.size(); }

 private:
  struct Partial {
    std::string text;
    std::uint64_t total = 0;
  };
  Outcome refuse(std::string_view id, std::string why);
  std::size_t cost(std::string_view id, std::uint64_t total) const;

  std::size_t max_bytes_;
  std::size_t max_open_;
  std::size_t held_ = 0;
  std::map<std::string, Partial, std::less<>> partial_;
};

}  // namespace halvora::config
