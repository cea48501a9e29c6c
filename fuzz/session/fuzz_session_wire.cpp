// Every decoder of outside bytes in the session service, fed the same input; whatever decodes
// must encode back to the same bytes (a reply of another version: to the part every version
// keeps), and nothing of another version may decode as a packet.
#include <algorithm>
#include <cstdlib>

#include "codecs/session_wire.h"

using namespace session_wire;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

Bytes EncodeAgain(const Packet& packet) {
  switch (packet.kind) {
    case PacketKind::kHello:
      return EncodeHello(packet.hello);
    case PacketKind::kWelcome:
      return EncodeWelcome(packet.welcome);
    case PacketKind::kRefuse:
      return EncodeRefuse(packet.refuse);
    case PacketKind::kJoined:
      return EncodeJoined(packet.joined);
    case PacketKind::kLeft:
      return EncodeLeft(packet.left_id);
    case PacketKind::kMeshHello:
      return EncodeMeshHello(packet.mesh);
    case PacketKind::kMeshOk:
      return EncodeMeshOk();
    case PacketKind::kData:
      return EncodeData(packet.data);
    case PacketKind::kReport:
      return EncodeReport(packet.report);
    case PacketKind::kRoster:
      return EncodeRoster(packet.roster);
    case PacketKind::kContact:
      return EncodeContact(packet.contact);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const Bytes input(bytes.begin(), bytes.end());

  if (auto request = DecodeRequest(bytes)) {
    Check(EncodeRequest(*request) == input);
  }
  if (auto reg = DecodeRegister(bytes)) {
    Check(reg->session_port != 0 && EncodeRegister(*reg) == input);
  }
  if (auto reply = DecodeReply(bytes)) {
    Bytes encoded = EncodeReply(*reply);
    if (reply->version == wire_version::kCurrent) {
      Check(encoded.size() <= kRequestSize);
      Check(encoded == input);
    } else {
      Check(encoded.size() <= input.size() &&
            std::equal(encoded.begin(), encoded.end(), input.begin()));
    }
  }
  if (auto packet = DecodePacket(bytes)) {
    Check(!OfAnotherVersion(bytes));
    Check(EncodeAgain(*packet) == input);
  }
  if (auto notice = DecodeSystem(bytes)) {
    auto again = DecodeSystem(EncodeSystem(notice->type, notice->id, notice->name));
    Check(again && again->type == notice->type && again->id == notice->id &&
          again->name == notice->name);
  }
  return 0;
}
