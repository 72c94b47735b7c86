#pragma once
// Bridge messages in pieces. WebKit passes each request between its processes as one message in
// a memory file, and the process's file-size limit (ulimit -f) bounds that file as it bounds any
// other: a request larger than the limit is dropped on the way without a word, so the command
// never arrives and its answer never comes. The page therefore sends a message larger than
// `message_piece_bytes` in pieces, and the program puts them together before it reads the
// message. Answers need no such care: WebKit hands a response body on in small reads.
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

// The pieces of one window's messages, each message known by the id the page gives it. At most
// `max_bytes` are held at once, so a page cannot make the program hold more than it would take
// in one message.
class MessagePieces {
 public:
  explicit MessagePieces(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Adds the next piece of message `id`; false (and the message's pieces dropped) when that
  // would hold more than the bound.
  bool add(const std::string& id, std::string_view piece);

  // The whole message once its last piece arrives; nothing when no earlier piece of it is held
  // (dropped, or never sent) or the whole would exceed the bound.
  std::optional<std::string> finish(const std::string& id, std::string_view last);

  // Drops every message still in pieces (the page that sent them is gone).
  void clear();

 private:
  std::size_t max_bytes_;
  std::size_t held_ = 0;
  std::map<std::string, std::string> partial_;
};

}  // namespace halvora::config
