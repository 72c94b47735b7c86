// Bridge messages sent in pieces under a file-size limit: how large a piece is, and how the
// pieces become the message again within the bound of one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "config/message_pieces.hpp"

namespace halvora::config {
namespace {

TEST(MessagePieces, PieceSizeFollowsTheFileSizeLimit) {
  EXPECT_EQ(message_piece_bytes(std::nullopt), 0u);
  EXPECT_EQ(message_piece_bytes(std::uint64_t{64} * 1024), 32u * 1024);
  EXPECT_EQ(message_piece_bytes(std::uint64_t{1024} * 1024), 512u * 1024);
  EXPECT_EQ(message_piece_bytes(std::uint64_t{0}), 256u);
}

TEST(MessagePieces, PiecesBecomeTheMessageWithinTheBound) {
  MessagePieces pieces(10);
  // Two messages at once, each put together in its own order.
  EXPECT_TRUE(pieces.add("1", "ab"));
  EXPECT_TRUE(pieces.add("2", "xy"));
  EXPECT_TRUE(pieces.add("1", "cd"));
  EXPECT_EQ(pieces.finish("1", "e"), std::optional<std::string>("abcde"));
  EXPECT_EQ(pieces.finish("2", "z"), std::optional<std::string>("xyz"));
  // A last piece without earlier ones is no message (its pieces were dropped or never sent).
  EXPECT_EQ(pieces.finish("1", "e"), std::nullopt);
  EXPECT_EQ(pieces.finish("3", "whole"), std::nullopt);

  // Beyond the bound a message is dropped, and what it held is free again.
  EXPECT_TRUE(pieces.add("4", "123456"));
  EXPECT_FALSE(pieces.add("5", "12345"));
  EXPECT_EQ(pieces.finish("5", ""), std::nullopt);
  EXPECT_FALSE(pieces.add("4", "12345"));
  EXPECT_TRUE(pieces.add("6", "1234567890"));
  EXPECT_EQ(pieces.finish("6", "1"), std::nullopt);
  EXPECT_TRUE(pieces.add("7", "123456789"));
  EXPECT_EQ(pieces.finish("7", "0"), std::optional<std::string>("1234567890"));

  // A page that goes away leaves nothing held.
  EXPECT_TRUE(pieces.add("8", "1234567890"));
  pieces.clear();
  EXPECT_EQ(pieces.finish("8", ""), std::nullopt);
  EXPECT_TRUE(pieces.add("9", "1234567890"));
}

}  // namespace
}  // namespace halvora::config
