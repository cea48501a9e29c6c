// Protocol cores of several peers wired together in memory on one manual clock, for tests that
// need no network and no waiting. The transport connects, carries and closes links as ENet does
// (in order; a peer that falls silent is timed out after kTimeoutMaxMs); datagrams pass as each
// peer's router lets them; and a coordinator answers as klevaria-coordinator does: it lists the
// host, introduces players, and relays a pair through two ports of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/net/core/session_core.h"

namespace corelab {

using session::core::Endpoint;
using session::core::LinkId;
using session::core::Millis;

// What lets datagrams and connections in from outside: none (a public address), a router that
// lets in only whom it has sent to (hole punching gets through), or one that lets in nothing
// (only the relay reaches a player behind it).
enum class Router { kNone, kCone, kClosed };

struct Node {
  std::string name;
  Endpoint at;
  Router router = Router::kNone;
  session::core::Meter meter;
  std::unique_ptr<session::core::SessionCore> core;
  // What the game was told, in order: "add Bob", "delete Bob", "hosting", "host Bob",
  // "dropped Bob", "lost", and "Bob: text" for a message.
  std::vector<std::string> told;
  std::string error;       // the last Fail
  bool answering = false;  // answers searches for its session
  bool alive = true;
  bool leaving = false;
  Millis answer_after = 0;   // how long its connections take to be answered
  std::uint32_t handle = 0;  // at the coordinator
  std::vector<Endpoint> sent_to;
};

class Lab {
 public:
  static constexpr std::uint64_t kListing = 77;
  static constexpr std::uint32_t kCoordinatorIp = 0xC612000A;  // 198.18.0.10
  static constexpr std::uint16_t kCoordinatorPort = 8090;

  // With a coordinator, every node knows it and a host lists its session there.
  explicit Lab(bool coordinator = false) : coordinator_(coordinator) {}

  // A peer at 10.0.0.K:47702, K counting from 1.
  Node& Add(const std::string& name, Router router = Router::kNone, unsigned ways = 7);
  void Host(Node& host, const std::string& session = "Pond");
  // Starts a join of the host's session (through the coordinator when the lab has one) and runs
  // until it is settled; true when it got in.
  bool Join(Node& joiner, Node& host);
  void StartJoin(Node& joiner, Node& host);

  // Time passes in 10 ms steps: timers fire, links ping, every core ticks.
  void Run(Millis ms);
  bool RunUntil(const std::function<bool()>& done, Millis most);
  // Carries out every action until nothing moves.
  void Pump();

  void Kill(Node& node);       // the process dies
  void Cut(Node& a, Node& b);  // the wire between two peers drops everything from now on
  void Leave(Node& node);      // an orderly departure
  void Say(Node& node, const std::string& text);  // a game message to everyone
  // A packet of the service's own that `from` sends `to` on their link, whatever its core says.
  void Forge(Node& from, Node& to, const session::core::Bytes& bytes);

  // Every name a node lists, itself first; and whom it takes for the host ("" when none).
  std::vector<std::string> Players(const Node& node) const;
  std::string HostOf(const Node& node) const;
  // How `from` reaches `to` now ("" when it does not).
  std::string WayTo(const Node& from, const Node& to) const;
  std::string Name(std::uint32_t id) const;

  Millis now = 100000;
  // The coordinator gives relays; a test takes them away.
  bool relays = true;
  // What reached the coordinator: "register Ann", "join Bob", "introduce Bob Ann",
  // "look up Bob Ann", "relay Bob Ann", "bind Bob", "bind again Bob" (a side bound already).
  std::vector<std::string> coordinator_heard;

 private:
  struct Pair {
    Node* a;
    LinkId la;
    Node* b;
    LinkId lb;
    bool cut = false;
  };
  struct Relay {
    std::uint16_t port[2];
    Node* side[2];
    std::uint64_t token[2];
    bool bound[2] = {false, false};
  };
  struct Timer {
    Millis at;
    std::function<void()> fire;
  };

  session::core::Whereabouts Where(const Node& node) const;
  void Carry(Node& node, session::core::Action& action);
  void Connect(Node& node, LinkId link, const Endpoint& to);
  void Close(Node& node, LinkId link, std::uint32_t code, session::core::Closing how);
  void Post(Node& node, const Endpoint& to, const session::core::Bytes& bytes);
  void Deliver(Node& node, const session::core::action::Deliver& d);
  void ToCoordinator(Node& from, std::uint16_t port, const session::core::Bytes& bytes);
  void FromCoordinator(Node& to, std::uint16_t port, coordinator_wire::Datagram d);
  bool Passes(const Node& from, const Node& to) const;
  Node* At(const Endpoint& at);
  Node* ByHandle(std::uint32_t handle);
  Pair* FindPair(const Node* node, LinkId link);
  void TimeOut(Node& node, LinkId link);
  void Later(Millis after, std::function<void()> fire) { timers_.push_back({now + after, fire}); }

  // Every member's secret at the coordinator, and the cookie it asks requests to bring.
  static constexpr std::uint64_t kSecret = 5;
  static constexpr coordinator_wire::Guid kCookie = {0xC0, 0x0C, 0x1E};

  bool coordinator_;
  coordinator_wire::SealKey seal_{};  // what the coordinator's next answers are sealed with
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<Pair> pairs_;
  std::vector<Relay> relays_;
  std::vector<Timer> timers_;
  std::deque<std::function<void()>> queue_;
  Node* listed_host_ = nullptr;
  std::uint32_t next_handle_ = 2;
};

}  // namespace corelab
