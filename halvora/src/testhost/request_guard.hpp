#pragma once
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "testhost/one_write_server.hpp"

namespace halvora::testhost {

// The largest request body taken: the arguments of a write of the largest file the program
// reads. A larger body is refused from its header alone, before any of it is read.
inline constexpr std::size_t kMaxRequestBody = std::size_t{256} << 20;
inline constexpr const char* kBodyTooLargeText = "the request body is too large";

// Checks every request before it is routed:
// - the Host header must name this host, `127.0.0.1:<port>` or `localhost:<port>`, so a web
//   page on a name that merely resolves to this machine (DNS rebinding) is refused (403);
// - a request whose Origin header names another site is refused with HTTP 403, so a web page
//   open in any browser on this machine cannot drive commands (or write files) while tests run;
// - commands (/ipc/...), host operations (/host/...) and a document's presence (/document/...)
//   must carry `Authorization: Bearer <token>`, the run's token, or are refused with 401: any
//   local process reaches the port, and the commands read and write files as the host's user;
// - a body larger than kMaxRequestBody is refused with 413 (from its Content-Length here; the
//   server refuses a chunked body as it passes the bound);
// - a compressed body is refused with 415: its size after decompression is not known until it
//   has been decompressed;
// - a request with neither Content-Length nor chunked encoding has no body, as HTTP/1.1 says,
//   and is answered at once rather than after the server has waited for more bytes.
//
// The checks that need only the header also run on the server's raw header before a body is
// read, so a request that will be refused has its body neither waited for nor kept.
void add_request_guard(OneWriteServer& server, int port, std::string token);

// The first `name` header line of a raw request head: its value (trimmed) and where the whole
// line, its line end included, lies in the head.
struct HeaderLine {
  std::string_view value;
  std::size_t at = 0;
  std::size_t size = 0;
};
std::optional<HeaderLine> header_in(std::string_view head, std::string_view name);
// How many `name` header lines a raw request head has.
std::size_t header_count(std::string_view head, std::string_view name);

// Whether two header names or values are the same, ignoring the case of ASCII letters.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// `text` without the spaces and tabs around it.
inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether `given` is the run's token (compared in constant time).
bool token_matches(const std::string& given, const std::string& token);

}  // namespace halvora::testhost
