// Bridge messages sent in pieces under a file-size limit: how large a piece is, where each piece
// says it belongs, and how the pieces become the message again: only when every byte arrived
// once and in order, within the bound of one message for everything held.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/message_pieces.hpp"

namespace halvora::config {
namespace {

using Kind = MessagePieces::Outcome::Kind;

PieceAddress at(std::string_view id, std::uint64_t offset, std::uint64_t total, bool last) {
  return PieceAddress{id, offset, total, last};
}

TEST(MessagePieces, PieceSizeFollowsTheFileSizeLimit) {
  EXPECT_EQ(message_piece_bytes(std::nullopt), 0u);
  EXPECT_EQ(message_piece_bytes(std::uint64_t{64} * 1024), 32u * 1024);
  EXPECT_EQ(message_piece_bytes(std::uint64_t{1024} * 1024), 512u * 1024);
  EXPECT_EQ(message_piece_bytes(std::uint64_t{0}), 256u);
}

TEST(MessagePieces, AddressIsReadFromThePath) {
  const auto read = piece_address("/ipc/piece/7/32768/100000");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "7");
  EXPECT_EQ(read->offset, 32768u);
  EXPECT_EQ(read->total, 100000u);
  EXPECT_FALSE(read->last);
  EXPECT_TRUE(piece_address("/ipc/last/7/0/5")->last);
  for (const char* path :
       {"/ipc/piece/7", "/ipc/piece/7/0", "/ipc/last/7/0/", "/ipc/last/7//5", "/ipc/piece/7/-1/5",
        "/ipc/piece/7/+1/5", "/ipc/piece/7/1/5/6", "/ipc/piece/7/0x1/5",
        "/ipc/piece/7/1/99999999999999999999999", "/ipc/7/0/5"}) {
    EXPECT_EQ(piece_address(path), std::nullopt) << path;
  }
}

TEST(MessagePieces, PiecesInPlaceBecomeTheMessage) {
  MessagePieces pieces(1000);
  // Two messages at once, each put together in its own order.
  EXPECT_EQ(pieces.take(at("1", 0, 5, false), "ab").kind, Kind::more);
  EXPECT_EQ(pieces.take(at("2", 0, 3, false), "xy").kind, Kind::more);
  EXPECT_EQ(pieces.take(at("1", 2, 5, false), "cd").kind, Kind::more);
  EXPECT_EQ(pieces.open_messages(), 2u);
  auto one = pieces.take(at("1", 4, 5, true), "e");
  EXPECT_EQ(one.kind, Kind::whole);
  EXPECT_EQ(one.text, "abcde");
  auto two = pieces.take(at("2", 2, 3, true), "z");
  EXPECT_EQ(two.kind, Kind::whole);
  EXPECT_EQ(two.text, "xyz");
  // A message in one piece.
  EXPECT_EQ(pieces.take(at("3", 0, 5, true), "whole").text, "whole");
  EXPECT_EQ(pieces.held_bytes(), 0u);
  EXPECT_EQ(pieces.open_messages(), 0u);
}

// The message "0123456789abcdefghij" in pieces of five bytes; each case sends some pieces, the
// last of them out of place. That piece is refused, and so is every piece of the message that
// follows in its right place: nothing of it runs, nothing of it is held.
TEST(MessagePieces, APieceOutOfPlaceIsRefusedAndNothingRuns) {
  const std::string message = "0123456789abcdefghij";
  // Bytes to send beyond the message's end.
  const std::string source = message + std::string(20, 'x');
  struct Sent {
    std::uint64_t offset;
    std::size_t size;
    std::uint64_t total = 20;
    bool last = false;
  };
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a repeated piece", {{0, 5}, {5, 5}, {5, 5}}, "repeats bytes from 5"},
      {"a repeated first piece", {{0, 5}, {0, 5}}, "repeats bytes from 0"},
      {"a missing piece", {{0, 5}, {10, 5}}, "bytes 5 to 9 of bridge message m are missing"},
      {"a missing first piece", {{5, 5}}, "bytes 0 to 4 of bridge message m did not arrive"},
      {"a missing last piece's bytes", {{0, 5}, {5, 10, 20, true}}, "ends at byte 15 of 20"},
      {"an overlapping piece", {{0, 5}, {3, 5}}, "repeats bytes from 3"},
      {"another total", {{0, 5}, {5, 5, 25}}, "gives its length as 25 bytes, an earlier one as 20"},
      {"a piece past the total", {{0, 5}, {5, 16}}, "runs past its length of 20 bytes"},
      {"an offset past the total", {{0, 5}, {21, 1}}, "runs past its length"},
      {"a piece that completes the message but is not its last", {{0, 5}, {5, 15}}, "completes"},
      {"an empty piece", {{0, 5}, {5, 0}}, "is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessagePieces pieces(1000);
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      const Sent& s = c.sent[i];
      const std::string piece = source.substr(s.offset, s.size);
      const auto outcome = pieces.take(at("m", s.offset, s.total, s.last), piece);
      if (i + 1 < c.sent.size()) {
        EXPECT_EQ(outcome.kind, Kind::more);
        continue;
      }
      EXPECT_EQ(outcome.kind, Kind::refused);
      EXPECT_NE(outcome.text.find(c.why), std::string::npos) << outcome.text;
    }
    // The rest of the message, in place, does not revive it.
    EXPECT_EQ(pieces.take(at("m", 10, 20, false), message.substr(10, 5)).kind, Kind::refused);
    EXPECT_EQ(pieces.take(at("m", 15, 20, true), message.substr(15)).kind, Kind::refused);
    EXPECT_EQ(pieces.held_bytes(), 0u);
    EXPECT_EQ(pieces.open_messages(), 0u);
  }
}

TEST(MessagePieces, EverythingHeldStaysWithinTheBound) {
  // Ids are short and plain.
  {
    MessagePieces pieces(1000);
    const std::string longest(MessagePieces::kMaxIdBytes, '7');
    EXPECT_EQ(pieces.take(at(longest, 0, 2, false), "a").kind, Kind::more);
    const std::string longer(MessagePieces::kMaxIdBytes + 1, '7');
    for (const std::string& id : {longer, std::string(), std::string("a/b"), std::string("..")}) {
      const auto outcome = pieces.take(at(id, 0, 2, false), "a");
      EXPECT_EQ(outcome.kind, Kind::refused) << id;
      EXPECT_NE(outcome.text.find("id must be 1 to 32"), std::string::npos) << outcome.text;
    }
    EXPECT_EQ(pieces.open_messages(), 1u);
  }
  // Ids and each message's bookkeeping count with its bytes: unfinished messages of one byte
  // each under long ids fill the bound, and the next is refused.
  {
    const std::size_t bound = 4096;
    MessagePieces pieces(bound, 1000);
    const std::size_t each = 2 + MessagePieces::kMaxIdBytes + MessagePieces::kEntryBytes;
    std::size_t open = 0;
    for (;; ++open) {
      std::string id = std::to_string(open);
      id.resize(MessagePieces::kMaxIdBytes, '_');
      const auto outcome = pieces.take(at(id, 0, 2, false), "a");
      if (outcome.kind != Kind::more) {
        EXPECT_EQ(outcome.kind, Kind::too_large);
        EXPECT_EQ(outcome.text, "the bridge messages arriving in pieces would exceed 4096 bytes");
        break;
      }
      ASSERT_LE(pieces.held_bytes(), bound);
    }
    EXPECT_EQ(open, bound / each);
    EXPECT_EQ(pieces.held_bytes(), open * each);
    // A page that goes away leaves nothing held, and its messages' later pieces are refused.
    pieces.clear();
    EXPECT_EQ(pieces.held_bytes(), 0u);
    std::string first = "0";
    first.resize(MessagePieces::kMaxIdBytes, '_');
    EXPECT_EQ(pieces.take(at(first, 1, 2, true), "b").kind, Kind::refused);
  }
  // A message's whole length is counted from its first piece; one longer than the bound is
  // refused before any of it is held.
  {
    MessagePieces pieces(1000);
    EXPECT_EQ(pieces.take(at("1", 0, 1000 - 1 - MessagePieces::kEntryBytes, false), "a").kind,
              Kind::more);
    EXPECT_EQ(pieces.held_bytes(), 1000u);
    EXPECT_EQ(pieces.take(at("2", 0, 2, false), "a").kind, Kind::too_large);
    const auto beyond = pieces.take(at("3", 0, 1001, true), "a");
    EXPECT_EQ(beyond.kind, Kind::too_large);
    EXPECT_EQ(beyond.text, "the bridge message exceeds 1000 bytes");
    EXPECT_EQ(pieces.held_bytes(), 1000u);
  }
  // A bounded number of messages in pieces at once; a finished one frees its place.
  {
    MessagePieces pieces(1000, 2);
    EXPECT_EQ(pieces.take(at("1", 0, 2, false), "a").kind, Kind::more);
    EXPECT_EQ(pieces.take(at("2", 0, 2, false), "a").kind, Kind::more);
    const auto third = pieces.take(at("3", 0, 2, false), "a");
    EXPECT_EQ(third.kind, Kind::refused);
    EXPECT_EQ(third.text, "more than 2 bridge messages are arriving in pieces at once");
    EXPECT_EQ(pieces.take(at("1", 1, 2, true), "b").text, "ab");
    EXPECT_EQ(pieces.take(at("3", 0, 2, false), "a").kind, Kind::more);
  }
}

}  // namespace
}  // namespace halvora::config
