// Every decoder of outside bytes in the session service, fed the same input; whatever decodes
// must encode back to bytes that decode to the same thing.
#include <cstdlib>

#include "codecs/session_wire.h"

using namespace session_wire;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);

  if (auto request = DecodeRequest(bytes)) {
    auto again = DecodeRequest(EncodeRequest(*request));
    Check(again && again->app == request->app && again->token == request->token);
    Check(EncodeRequest(*request) == Bytes(bytes.begin(), bytes.end()));
  }
  if (auto reg = DecodeRegister(bytes)) {
    Check(EncodeRegister(*reg) == Bytes(bytes.begin(), bytes.end()));
  }
  if (auto reply = DecodeReply(bytes)) {
    Bytes encoded = EncodeReply(*reply);
    Check(encoded.size() <= kRequestSize);
    Check(encoded == Bytes(bytes.begin(), bytes.end()));
  }
  if (auto packet = DecodePacket(bytes)) {
    Bytes encoded;
    switch (packet->kind) {
      case PacketKind::kHello:
        encoded = EncodeHello(packet->hello);
        break;
      case PacketKind::kWelcome:
        encoded = EncodeWelcome(packet->welcome);
        break;
      case PacketKind::kRefuse:
        encoded = EncodeRefuse(packet->refuse);
        break;
      case PacketKind::kJoined:
        encoded = EncodeJoined(packet->joined);
        break;
      case PacketKind::kLeft:
        encoded = EncodeLeft(packet->left_id);
        break;
      case PacketKind::kMeshHello:
        encoded = EncodeMeshHello(packet->mesh);
        break;
      case PacketKind::kMeshOk:
        encoded = EncodeMeshOk();
        break;
      case PacketKind::kData:
        encoded = EncodeData(packet->data);
        break;
      case PacketKind::kReport:
        encoded = EncodeReport(packet->report);
        break;
      case PacketKind::kRoster:
        encoded = EncodeRoster(packet->roster);
        break;
    }
    Check(encoded == Bytes(bytes.begin(), bytes.end()));
  }
  if (auto notice = DecodeSystem(bytes)) {
    auto again = DecodeSystem(EncodeSystem(notice->type, notice->id, notice->name));
    Check(again && again->type == notice->type && again->id == notice->id &&
          again->name == notice->name);
  }
  return 0;
}
