/*
 * Converts game messages to and from their wire bytes. Encode visits the variant's alternative
 * with Encoder and writes little-endian fields into a zero-filled 12-byte buffer, setting its size
 * to the shape's. Decode picks the alternative from the byte count alone. It then checks the type
 * code against kTypes and checks that the count matches that type's shape.
 */
#include "codecs/game_message.h"

#include <algorithm>

namespace game_message {
namespace {

// Low byte first: bytes 0x34, 0x12 give 0x1234. The caller must make sure at+1 is within the span.
std::uint16_t Word(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The low word is at `at` and the high word at `at+2`, the same split Long's encoder writes.
std::uint32_t Dword(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(Word(b, at)) | static_cast<std::uint32_t>(Word(b, at + 2))
                                                       << 16;
}

void PutWord(Bytes& out, std::size_t at, std::uint16_t v) {
  out.data[at] = static_cast<std::uint8_t>(v);
  out.data[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

struct Encoder {
  Bytes operator()(const Short& m) const {
    Bytes out;
    out.size = static_cast<std::size_t>(Shape::kShort);
    out.data[0] = Code(m.type);
    out.data[1] = m.value;
    return out;
  }
  // Bytes 3, 6 and 7 are never written and stay zero from Bytes' initialiser. The dword goes out
  // as two words at 8 and 10 to match Dword's read.
  Bytes operator()(const Long& m) const {
    Bytes out;
    out.size = static_cast<std::size_t>(Shape::kLong);
    out.data[0] = Code(m.type);
    out.data[1] = m.byte1;
    out.data[2] = m.byte2;
    PutWord(out, 4, m.word);
    PutWord(out, 8, static_cast<std::uint16_t>(m.dword));
    PutWord(out, 10, static_cast<std::uint16_t>(m.dword >> 16));
    return out;
  }
  Bytes operator()(const Position& m) const {
    Bytes out;
    out.size = static_cast<std::size_t>(Shape::kPosition);
    PutWord(out, 0, m.x);
    PutWord(out, 2, m.depth);
    return out;
  }
};

std::optional<Type> Known(std::uint8_t code) {
  const auto* at =
      std::find_if(kTypes.begin(), kTypes.end(), [code](Type t) { return Code(t) == code; });
  if (at == kTypes.end()) return std::nullopt;
  return *at;
}

}  // namespace

Bytes Encode(const Message& message) { return std::visit(Encoder{}, message); }

// Tracing sizes: 5, or 7 to 12, is read as typed, but only 12 can match a long type, so 7–11 fail
// after the lookup. Sizes 4 and 6 are positions, and 6 reads only the first four bytes. Below 4 or
// above 12 is dropped.
std::optional<Message> Decode(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size > static_cast<std::size_t>(Shape::kLong)) return std::nullopt;
  if (size == static_cast<std::size_t>(Shape::kShort) || size >= 7) {
    const std::optional<Type> type = Known(bytes[0]);
    if (!type || size != static_cast<std::size_t>(ShapeOf(*type))) return std::nullopt;
    if (ShapeOf(*type) == Shape::kShort) return Short{*type, bytes[1]};
    return Long{*type, bytes[1], bytes[2], Word(bytes, 4), Dword(bytes, 8)};
  }
  if (size < static_cast<std::size_t>(Shape::kPosition)) return std::nullopt;
  return Position{Word(bytes, 0), Word(bytes, 2)};
}

}  // namespace game_message
