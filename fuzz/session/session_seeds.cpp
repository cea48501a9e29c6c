// Writes the seeds of fuzz_session_wire into OUTDIR: every discovery datagram and every packet as
// this build encodes them, a reply and packets of another version, and system notices.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/session_wire.h"

using namespace session_wire;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: session_seeds OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const Guid app = *ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  Guid instance{};
  instance.fill(0x5A);

  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("request", EncodeRequest({wire_version::kCurrent, app, 0x1122334455667788}));
  DiscoveryReply reply;
  reply.token = 0x1122334455667788;
  reply.instance = instance;
  reply.count = 2;
  reply.name = "Pond";
  reply.session_port = 47702;
  reply.players = 3;
  reply.limit = 6;
  seeds.emplace_back("reply", EncodeReply(reply));
  reply.version = wire_version::kCurrent + 1;
  Bytes other_reply = EncodeReply(reply);
  other_reply.insert(other_reply.end(), {0x36, 0xBA, 3, 6, 1});
  seeds.emplace_back("reply_other_version", other_reply);
  DiscoveryRegister reg;
  reg.app = app;
  reg.loopback_only = true;
  reg.instance = instance;
  reg.session_port = 47703;
  reg.players = 1;
  reg.limit = 6;
  reg.name = "Lake";
  seeds.emplace_back("register", EncodeRegister(reg));

  Welcome welcome;
  welcome.id = 9;
  welcome.seq = 3;
  welcome.key = 77;
  welcome.limit = 6;
  welcome.listing = 0x99;
  welcome.members = {{1, 1, 0, 0, 0, "Ann"}, {5, 2, 0x7F000001, 47703, 0xABCD, "Bob"}};
  seeds.emplace_back("hello", EncodeHello({app, instance, 0x42, "Bob"}));
  seeds.emplace_back("welcome", EncodeWelcome(welcome));
  seeds.emplace_back("refuse", EncodeRefuse(RefuseReason::kRunning));
  seeds.emplace_back("joined", EncodeJoined({4, 5, 6, 8, "Cid"}));
  seeds.emplace_back("left", EncodeLeft(4));
  seeds.emplace_back("mesh_hello", EncodeMeshHello({instance, 4, 6}));
  seeds.emplace_back("mesh_ok", EncodeMeshOk());
  seeds.emplace_back("data", EncodeData(Bytes{22, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0x7B, 0, 0}));
  seeds.emplace_back("report", EncodeReport({7, LinkLoss::kBye}));
  seeds.emplace_back("roster", EncodeRoster({{1, 1, 0, 0, "Ann"}, {4, 3, 9, 5, "Cid"}}));
  seeds.emplace_back("contact", EncodeContact({0x99, 0x42}));
  Bytes other_packet = EncodeMeshHello({instance, 4, 6});
  other_packet[0] = wire_version::kCurrent + 1;
  seeds.emplace_back("mesh_hello_other_version", other_packet);
  seeds.emplace_back("notice_create", EncodeSystem(kSysCreatePlayer, 42, "Ann"));
  seeds.emplace_back("notice_host", EncodeSystem(kSysHost));

  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
