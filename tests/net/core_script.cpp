/*
 * Turns each action the protocol core asks for into one short line of text, and sets up the
 * scripted core those lines come from. Render checks which alternative of the action variant is
 * held and formats its link, address or payload. To name packets, close codes and notices it uses
 * the helpers above it, and anything it cannot decode shows as "?". Script builds the core from
 * fixed inputs and a counter-driven generator, so every run gives the same lines. JoinAsMember
 * plays the join handshake, so a test starts from a member that is already in.
 */
#include "tests/net/core_script.h"

#include <variant>

namespace corescript {
namespace {

namespace action = session::core::action;
using session_wire::PacketKind;

std::string Ip(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// Gives known close codes a word and prints any other code as its number.
std::string Code(std::uint32_t code) {
  switch (code) {
    case session_wire::kByeCode:
      return "bye";
    case session_wire::kKickCode:
      return "kick";
    case session_wire::kOtherVersionCode:
      return "other-version";
    default:
      return std::to_string(code);
  }
}

// Names a packet by decoding it, and gives "?" when the bytes do not decode. A data packet shows
// its payload as characters, so a payload of "hi" renders as "data hi".
std::string Packet(const session_wire::Bytes& bytes) {
  const auto p = session_wire::DecodePacket(bytes);
  if (!p) return "?";
  switch (p->kind) {
    case PacketKind::kHello:
      return "hello";
    case PacketKind::kWelcome:
      return "welcome";
    case PacketKind::kRefuse:
      return "refuse " + std::to_string(static_cast<int>(p->refuse));
    case PacketKind::kJoined:
      return "joined " + p->joined.name;
    case PacketKind::kLeft:
      return "left " + std::to_string(p->left_id);
    case PacketKind::kMeshHello:
      return "mesh-hello";
    case PacketKind::kMeshOk:
      return "mesh-ok";
    case PacketKind::kData:
      return "data " + std::string(p->data.begin(), p->data.end());
    case PacketKind::kReport:
      return "report " + std::to_string(p->report.id);
    case PacketKind::kRoster:
      return "roster";
    case PacketKind::kContact:
      return "contact";
  }
  // Reached only for a kind outside the cases listed above.
  return "?";
}

// Names a system notice decoded from a delivery, with the player name where the notice carries
// one, as in "add Cat".
std::string Notice(const session_wire::Bytes& bytes) {
  const auto n = session_wire::DecodeSystem(bytes);
  if (!n) return "?";
  switch (n->type) {
    case session_wire::kSysCreatePlayer:
      return "add " + n->name;
    case session_wire::kSysDestroyPlayer:
      return "delete " + n->name;
    case session_wire::kSysSessionLost:
      return "lost";
    case session_wire::kSysHost:
      return "hosting";
    case session_wire::kSysHostChanged:
      return "host " + n->name;
    case session_wire::kSysLinkDropped:
      return "dropped " + n->name;
  }
  return "?";
}

}  // namespace

std::string Render(const session::core::Action& a) {
  if (auto* c = std::get_if<action::Connect>(&a))
    return "connect " + std::to_string(c->link) + " " + Ip(c->to.ip);
  if (auto* s = std::get_if<action::Send>(&a))
    return "send " + std::to_string(s->link) + " " + Packet(s->bytes);
  if (auto* c = std::get_if<action::Close>(&a)) {
    // Indexed by the close mode's integer value, so these three words must stay in the same order
    // as that enum.
    static const char* kHow[] = {"now", "later", "reset"};
    return "close " + std::to_string(c->link) + " " + Code(c->code) + " " +
           kHow[static_cast<int>(c->how)];
  }
  if (auto* d = std::get_if<action::Datagram>(&a)) {
    // A coordinator datagram shows its kind as a number, or -1 when the bytes do not decode.
    const auto decoded = coordinator_wire::Decode(d->bytes);
    return "datagram " + Ip(d->to.ip) + " " +
           std::to_string(decoded ? static_cast<int>(decoded->kind) : -1);
  }
  if (auto* d = std::get_if<action::Deliver>(&a)) {
    // Sender 0 marks a system notice rather than a player's message, so it renders as "tell ..."
    // instead of "deliver ...".
    if (d->from == 0) return "tell " + Notice(d->data);
    return "deliver " + std::to_string(d->from) + " " + std::string(d->data.begin(), d->data.end());
  }
  if (auto* f = std::get_if<action::Fail>(&a)) return "fail " + f->why;
  if (auto* r = std::get_if<action::Responder>(&a))
    return std::string("responder ") + (r->open ? "open" : "closed");
  return "?";
}

// The generator returns successive multiples of one constant, wrapping mod 2^64: the first call
// gives the constant, the second twice it. Fixed values like these make every run produce the same
// keys and lines.
Script::Script()
    : core_({*session_wire::ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}"), 7, 2000}, meter_,
            [n = std::uint64_t{0}]() mutable { return ++n * 0x9E3779B97F4A7C15ull; }) {
  // A fixed, nonzero instance id, which JoinAsMember puts in the found session and tests can read
  // back through Instance().
  instance_.fill(0x5A);
}

std::vector<std::string> Script::Take() {
  std::vector<std::string> out;
  // Each call returns only what the core queued since the previous Take, rendered in order.
  for (const auto& a : core_.Take()) out.push_back(Render(a));
  return out;
}

LinkId Script::JoinAsMember(std::uint64_t key) {
  session::FoundSession found;
  found.name = "Pond";
  found.instance = instance_;
  found.ip = 0x0A000001;
  found.port = 47702;
  // Join only asks for a connection. The link comes from the first action, which must be a
  // Connect, or std::get throws.
  core_.Join(found, "Bob", {}, now);
  const auto actions = core_.Take();
  const LinkId host = std::get<session::core::action::Connect>(actions.at(0)).link;
  // Reports the link as up, then hands the core a Welcome as if from the host. It makes this core
  // member 2 with the caller's key, and lists Ann as player 1.
  core_.Connected(host, now);
  session_wire::Welcome welcome;
  welcome.id = 2;
  welcome.seq = 2;
  welcome.key = key;
  welcome.limit = 6;
  welcome.members = {{1, 1, 0, 0, 0, "Ann"}};
  core_.Received(host, session_wire::EncodeWelcome(welcome), now);
  // Drops what the welcome made the core ask for, so a test's first Take shows only what its own
  // events caused.
  core_.Take();
  return host;
}

}  // namespace corescript
