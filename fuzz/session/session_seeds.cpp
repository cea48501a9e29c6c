// Writes the seeds of fuzz_session_wire (OUTDIR/wire), coordinator_fuzz (OUTDIR/coordinator)
// and game_list_fuzz (OUTDIR/games) through the encoders, so they follow the formats and their
// version: every discovery datagram, every packet kind and system notice of the session service,
// one datagram of every kind the coordinator and the peers exchange, and lists of games as the
// coordinator gives them, well formed and not; and of each, what a build of another version
// sends.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/coordinator_wire.h"
#include "codecs/session_wire.h"

namespace {

namespace fs = std::filesystem;
using session_wire::Bytes;
using session_wire::Guid;

void Write(const fs::path& path, const Bytes& bytes) {
  // The stream truncates an existing file, so running the tool again replaces its seeds.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void Write(const fs::path& path, const std::string& text) {
  // The text is written byte for byte, with no terminator added.
  Write(path, Bytes(text.begin(), text.end()));
}

// Seeds marked as another version carry this value where the current build writes its own.
constexpr std::uint8_t kOtherVersion = wire_version::kCurrent + 1;

Guid Filled(std::uint8_t first) {
  Guid g{};
  // Example: Filled(2) gives bytes 2, 3, 4 and so on, so GUIDs made from different first bytes
  // never coincide.
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(first + i);
  return g;
}

void WireSeeds(const fs::path& dir) {
  using namespace session_wire;
  // Every byte of this token is different and non-zero, so a misplaced or dropped byte changes
  // what decodes.
  Write(dir / "request", EncodeRequest({wire_version::kCurrent, Filled(1), 0x1122334455667788}));
  Write(dir / "request_other_version", EncodeRequest({kOtherVersion, Filled(1), 5}));
  DiscoveryReply reply;
  reply.token = 7;
  reply.instance = Filled(2);
  reply.name = "Pond";
  reply.session_port = 47624;
  reply.players = 2;
  reply.limit = 6;
  Write(dir / "reply", EncodeReply(reply));
  // Another version's reply: the part every version keeps, then whatever that version adds.
  reply.version = kOtherVersion;
  Bytes other_reply = EncodeReply(reply);
  // The fuzzer accepts such a reply only when its re-encoding is a prefix of the input, so these
  // trailing bytes must not change what decodes.
  for (std::uint8_t b : {0x36, 0xBA, 3, 6, 1}) other_reply.push_back(b);
  Write(dir / "reply_other_version", other_reply);
  Write(dir / "register", EncodeRegister({Filled(1), false, true, Filled(2), 47624, 1, 6, "Pond"}));
  // The same instance as above, with its two flags swapped, zero counts and an empty name.
  Write(dir / "withdraw", EncodeRegister({Filled(1), true, false, Filled(2), 47624, 0, 0, ""}));

  const MemberRecord host{1, 1, 0, 0, 0, "Ann"};
  // The host's three middle fields are zero and the guest's are set, so both forms of a member
  // record are seeded.
  const MemberRecord guest{2, 2, 0x0A000002, 47625, 9, "Bob"};
  const Joined cat{3, 3, 0xABCDEF, 4, "Cat"};
  Write(dir / "hello", EncodeHello({Filled(1), Filled(2), 5, "Cat"}));
  Write(dir / "welcome", EncodeWelcome({3, 3, 0xABCDEF, 6, 0x99, {host, guest}}));
  Write(dir / "refuse", EncodeRefuse(RefuseReason::kFull));
  Write(dir / "refuse_running", EncodeRefuse(RefuseReason::kRunning));
  Write(dir / "joined", EncodeJoined(cat));
  Write(dir / "left", EncodeLeft(2));
  Write(dir / "mesh_hello", EncodeMeshHello({Filled(2), 3, 0xABCDEF}));
  Write(dir / "mesh_ok", EncodeMeshOk());
  Bytes other_hello = EncodeMeshHello({Filled(2), 3, 0xABCDEF});
  // The first byte is overwritten with another version, which the fuzzer requires DecodePacket to
  // refuse.
  other_hello[0] = kOtherVersion;
  Write(dir / "mesh_hello_other_version", other_hello);
  // A game message sent as the payload of a data packet.
  const std::uint8_t game_message[] = {33, 7, 0, 0, 0};
  Write(dir / "data", EncodeData(game_message));
  Write(dir / "report", EncodeReport({2, LinkLoss::kBye}));
  Write(dir / "roster", EncodeRoster({{1, 1, 5, 0, "Ann"}, cat}));
  Write(dir / "contact", EncodeContact({0x99, 4}));
  Write(dir / "system_player", EncodeSystem(kSysCreatePlayer, 3, "Cat"));
  // The single-argument call leaves the id and name at their defaults.
  Write(dir / "system_lost", EncodeSystem(kSysSessionLost));
}

void CoordinatorSeeds(const fs::path& dir) {
  using namespace coordinator_wire;
  const Endpoint here{0x0A000001, 47624};
  const Endpoint there{0xC0A80002, 51000};
  // Every field is set, so whichever fields the encoder writes for a kind are non-zero in that
  // kind's seed.
  auto datagram = [&](Kind kind) {
    Datagram d;
    d.kind = kind;
    d.app = Filled(1);
    d.instance = Filled(2);
    d.cookie = Filled(3);
    d.session = 0x99;
    d.secret = 0x5EC7E7;
    d.token = 0x70CE;
    d.nonce = 0x40;
    d.handle = 4;
    d.target = 5;
    d.host = 1;
    d.you = here;
    d.peer = there;
    d.locals = {here, {0x7F000001, 47624}};
    d.players = 2;
    d.limit = 6;
    d.flags = 1;
    d.state = 1;
    d.reason = Refusal::kBusy;
    d.relay_port = 40000;
    d.name = "Pond";
    return d;
  };
  // Each pair gives a kind and the file name of its seed.
  const std::pair<const char*, Kind> kinds[] = {
      {"register", Kind::kRegister},
      {"join", Kind::kJoin},
      {"keep_alive", Kind::kKeepAlive},
      {"introduce", Kind::kIntroduce},
      {"relay", Kind::kRelay},
      {"leave", Kind::kLeave},
      {"challenge", Kind::kChallenge},
      {"registered", Kind::kRegistered},
      {"joined", Kind::kJoined},
      {"alive", Kind::kAlive},
      {"introduced", Kind::kIntroduced},
      {"relayed", Kind::kRelayed},
      {"refused", Kind::kRefused},
      {"intro", Kind::kIntro},
      {"relay_offer", Kind::kRelayOffer},
      {"check", Kind::kCheck},
      {"check_ack", Kind::kCheckAck},
      {"relay_bind", Kind::kRelayBind},
      {"relay_bound", Kind::kRelayBound},
      {"probe", Kind::kProbe},
      {"probe_ack", Kind::kProbeAck},
  };
  for (const auto& [name, kind] : kinds) Write(dir / name, Encode(datagram(kind)));
  Bytes other = Encode(datagram(Kind::kKeepAlive));
  // In a coordinator datagram the version is the byte at offset 4.
  other[4] = kOtherVersion;
  Write(dir / "keep_alive_other_version", other);
}

void GameListSeeds(const fs::path& dir) {
  using coordinator_wire::ListedGame;
  std::vector<ListedGame> games(3);
  games[0] = {wire_version::kCurrent, 0x99, Filled(2), "Pond", 2, 6, true};
  games[1] = {wire_version::kCurrent,
              0x1234567890ABCDEF,
              Filled(7),
              "\xD0\xE5\xEA\xE0",
              1,
              6,
              false};  // "Река" in 1251
  // A coordinator of another version: its games are listed, whatever follows the fields every
  // version keeps.
  games[2] = {kOtherVersion, 0x42, Filled(9), "Lake", 3, 6, false};
  std::string listed = coordinator_wire::FormatGameList(games);
  // Inserting before the final newline puts the extra text at the end of the last row, the other
  // version's game.
  listed.insert(listed.size() - 1, " later fields");
  Write(dir / "two_games", listed);
  // Empty text must parse to no games at all.
  Write(dir / "none", std::string());
  // Lines of the wrong shape among good ones are skipped; the last line has no newline.
  Write(dir / "mixed", "garbage\n" + listed + "81 0000000000000000 " +
                           coordinator_wire::Hex(Filled(1)) + " 1 6 1 50\n" + "0000000000000005 " +
                           coordinator_wire::Hex(Filled(1)) + " 1 6 1 50\n" +
                           listed.substr(0, listed.size() - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    // Exit code 2 is kept for a wrong call; nothing is written then.
    std::fprintf(stderr, "usage: session_seeds OUTDIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  // The folders are made first, because the streams opened later do not create missing
  // directories.
  for (const char* sub : {"wire", "coordinator", "games"}) fs::create_directories(out / sub);
  WireSeeds(out / "wire");
  CoordinatorSeeds(out / "coordinator");
  GameListSeeds(out / "games");
  return 0;
}
