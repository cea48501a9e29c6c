#include "codecs/game_message.h"

#include <gtest/gtest.h>

#include <vector>

#include "codecs/high_score_table.h"

namespace {

using game_message::Decode;
using game_message::Encode;
using game_message::Long;
using game_message::Message;
using game_message::Position;
using game_message::Short;
using game_message::Type;
using Bytes = std::vector<std::uint8_t>;

Bytes Encoded(const Message& m) {
  const game_message::Bytes encoded = Encode(m);
  return {encoded.View().begin(), encoded.View().end()};
}

std::optional<Message> Decoded(const Bytes& bytes) { return Decode(bytes); }

TEST(GameMessage, EachShapeEncodesToItsBytesAndDecodesBack) {
  struct Case {
    Message message;
    Bytes bytes;
  };
  const Case cases[] = {
      {Short{Type::kFishHooked, 7}, {33, 7, 0, 0, 0}},
      {Short{Type::kJoinHello, 1}, {4, 1, 0, 0, 0}},
      {Short{Type::kPlayState, 0}, {43, 0, 0, 0, 0}},
      // A spawn's speed is a signed byte widened to 32 bits.
      {Long{Type::kFishSpawn, 3, 9, 0x1234, static_cast<std::uint32_t>(-5)},
       {39, 3, 9, 0, 0x34, 0x12, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF}},
      // A score of 0 goes out masked.
      {Long{Type::kScoreReport, 0, 0, 300, 0 ^ ScoreMask},
       {22, 0, 0, 0, 0x2C, 0x01, 0, 0, 0xAA, 0x7B, 0, 0}},
      {Position{40, 0x0102}, {40, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded(c.message), c.bytes);
    EXPECT_EQ(Decoded(c.bytes), c.message);
  }
}

TEST(GameMessage, ReceiversIgnoreThePaddingAndTheBytesAfterAPosition) {
  EXPECT_EQ(Decoded({37, 1, 9, 9, 9}), Message(Short{Type::kReadyChanged, 1}));
  EXPECT_EQ(Decoded({32, 4, 5, 9, 1, 0, 9, 9, 2, 0, 0, 0}),
            Message(Long{Type::kObjectSpawn, 4, 5, 1, 2}));
  // Six bytes are a position too.
  EXPECT_EQ(Decoded({10, 0, 20, 0, 9, 9}), Message(Position{10, 20}));
}

TEST(GameMessage, WhatReceiversDrop) {
  const Bytes dropped[] = {
      {},                                        // nothing
      {1, 2, 3},                                 // shorter than a position
      {33, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // longer than a long message
      {2, 0, 0, 0, 0},                           // a type the game does not know
      {22, 0, 0, 0, 0},                          // a long type in the short shape
      {33, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},     // a short type in the long shape
      {22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},        // 11 bytes are no shape at all
      {39, 1, 2, 0, 0, 0, 0},                    // nor are 7
  };
  for (const Bytes& bytes : dropped) EXPECT_EQ(Decoded(bytes), std::nullopt) << bytes.size();
}

TEST(GameMessage, ShapesAndRequestsByType) {
  for (const Type t : game_message::kTypes) {
    const int code = game_message::Code(t);
    const bool is_long = code == 22 || code == 32 || code == 39;
    EXPECT_EQ(game_message::ShapeOf(t),
              is_long ? game_message::Shape::kLong : game_message::Shape::kShort)
        << code;
    EXPECT_EQ(game_message::IsRequest(t), code == 1 || code == 3 || code == 4) << code;
  }
}

}  // namespace
