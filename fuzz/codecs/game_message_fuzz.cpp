// Any bytes from another player must decode to one message of a known type in that type's own
// shape, or to nothing, by the size rules alone; and what decodes encodes to a message of the
// same shape that decodes to the same thing.
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "codecs/game_message.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace game_message;
  const std::optional<Message> message = Decode({data, size});
  if (!message) return 0;
  const Bytes encoded = Encode(*message);
  if (std::holds_alternative<Position>(*message)) {
    Check(size == 4 || size == 6);
    Check(encoded.size == static_cast<std::size_t>(Shape::kPosition));
  } else {
    const Type type = std::holds_alternative<Short>(*message) ? std::get<Short>(*message).type
                                                              : std::get<Long>(*message).type;
    Check(Code(type) == data[0] && size == static_cast<std::size_t>(ShapeOf(type)));
    Check(encoded.size == size);
  }
  Check(Decode(encoded.View()) == message);
  return 0;
}
