// The game's messages between the peers of a match: every type under its name, with its number
// and its shape, and the one encoder and decoder that every sender and the receive table use.
// All fields are little-endian.
//
//   short, 5 bytes:     type, value, 3 zero bytes
//   long, 12 bytes:     type, byte1, byte2, 0, word, 2 zero bytes, dword
//   position, 4 bytes:  X of the sender's fisher (word), depth of its hook (word); no type
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace game_message {

// Requests that expect replies are below 20, replies and settings 20 to 29, events from 30.
enum class Type : std::uint8_t {
  kBackgroundRequest = 1,  // short, 0: every running peer answers kBackgroundReply
  kScoreRequest = 3,       // short, 0: every peer answers kScoreReport
  kJoinHello = 4,          // short, 1: a newcomer asks for kReadyReply and kLevelCountSet
  kBackgroundReply = 20,   // short: the match's background number
  kScoreReport = 22,       // long: word = penalty, dword = score as held (masked)
  kReadyReply = 23,        // short: the sender's ready state
  kLevelCountSet = 24,     // short: levels of the match
  kPause = 31,             // short, 0
  kObjectSpawn = 32,       // long: byte1 = id, byte2 = kind, word = Y (X for kind 5), dword = speed
  kFishHooked = 33,        // short: the fish's id
  kObjectHooked = 34,      // short: the object's id
  kMatchStart = 36,        // short, 0: the host has started
  kReadyChanged = 37,      // short: the sender's ready state
  kMatchOver = 38,         // short: level-end reason
  kFishSpawn = 39,         // long: byte1 = id, byte2 = kind, word = Y, dword = speed
  kResume = 40,            // short, 0
  kLevelOver = 42,         // short: level-end reason
  kPlayState = 43,         // short: 1 the sender plays, 0 it stopped (the spawner follows)
};

// Every type, in number order.
inline constexpr std::array kTypes = {
    Type::kBackgroundRequest, Type::kScoreRequest, Type::kJoinHello,     Type::kBackgroundReply,
    Type::kScoreReport,       Type::kReadyReply,   Type::kLevelCountSet, Type::kPause,
    Type::kObjectSpawn,       Type::kFishHooked,   Type::kObjectHooked,  Type::kMatchStart,
    Type::kReadyChanged,      Type::kMatchOver,    Type::kFishSpawn,     Type::kResume,
    Type::kLevelOver,         Type::kPlayState,
};

// The shapes by their sizes in bytes.
enum class Shape : std::uint8_t { kPosition = 4, kShort = 5, kLong = 12 };

constexpr std::uint8_t Code(Type type) { return static_cast<std::uint8_t>(type); }

// Each type has one shape.
constexpr Shape ShapeOf(Type type) {
  switch (type) {
    case Type::kScoreReport:
    case Type::kObjectSpawn:
    case Type::kFishSpawn:
      return Shape::kLong;
    default:
      return Shape::kShort;
  }
}

// A request expects replies: sending one is remembered (LastSentType) until a reply comes.
constexpr bool IsRequest(Type type) { return Code(type) < 20; }

// A type that a sender names at compile time, checked there to have the shape S, so that no
// message goes out in a shape its receivers drop.
template <Shape S>
class ShapedType {
 public:
  consteval ShapedType(Type type) : type_(type) {
    if (ShapeOf(type) != S) throw "this message type has the other shape";
  }
  constexpr operator Type() const { return type_; }

 private:
  Type type_;
};
using ShortType = ShapedType<Shape::kShort>;
using LongType = ShapedType<Shape::kLong>;

struct Short {
  Type type{};
  std::uint8_t value = 0;
  bool operator==(const Short&) const = default;
};

struct Long {
  Type type{};
  std::uint8_t byte1 = 0;
  std::uint8_t byte2 = 0;
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  bool operator==(const Long&) const = default;
};

struct Position {
  std::uint16_t x = 0;
  std::uint16_t depth = 0;
  bool operator==(const Position&) const = default;
};

using Message = std::variant<Short, Long, Position>;

// The bytes of one message as they go to the other players.
struct Bytes {
  std::array<std::uint8_t, 12> data{};
  std::size_t size = 0;
  std::span<const std::uint8_t> View() const& { return {data.data(), size}; }
  // A view of a temporary would outlive its bytes.
  std::span<const std::uint8_t> View() const&& = delete;
};

// The shape is the type's own; a Short or Long of the other shape's type is encoded as asked
// (ShortType and LongType keep senders from building one).
Bytes Encode(const Message& message);

// What a receiver makes of the bytes from a player, or nullopt for bytes it drops: more than
// 12 of them, or fewer than 4; a type code the game does not know; a known type in a size other
// than its shape's. Five bytes, or 7 and more, are a typed message; 4 or 6 are a position.
std::optional<Message> Decode(std::span<const std::uint8_t> bytes);

}  // namespace game_message
