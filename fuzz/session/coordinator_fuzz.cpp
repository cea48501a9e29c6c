// A datagram on the coordinator's ports, or on a peer's session socket, comes from anyone. Any
// bytes must decode to one datagram of the exact shape of its kind, or to nothing; what decodes
// must encode back to the very same bytes (one shape only, padding included).
#include <cstdint>
#include <cstdlib>

#include "codecs/coordinator_wire.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto datagram = coordinator_wire::Decode(bytes);
  if (!datagram) return 0;
  Check(coordinator_wire::LooksLikeOurs(bytes));
  Check(coordinator_wire::Encode(*datagram) == coordinator_wire::Bytes(bytes.begin(), bytes.end()));
  return 0;
}
