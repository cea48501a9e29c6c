// Peers for session tests: each is a TDXPlay driven from the test thread, recording what the
// game would see, plus a child process running klevaria-session.
#pragma once

#include <enet/enet.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/session_wire.h"
#include "net/dxplay.h"
#include "platform/net/session_service.h"

namespace testnet {

struct Received {
  std::uint32_t from = 0;
  std::vector<std::uint8_t> data;
};

class Peer {
 public:
  // provider 0 keeps everything on loopback; 3 is the game's TCP/IP provider.
  explicit Peer(std::uint16_t port, std::size_t provider = 0, const std::string& host = " ");
  ~Peer() { play.Close(); }  // while the handlers' records still exist
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Select();  // selects the provider anew with the current settings
  void Host(const std::string& session, const std::string& player);
  void Join(const std::string& session, const std::string& player);
  std::uint32_t Id() const { return play.LocalPlayer().ID; }
  std::vector<std::uint32_t> PlayerIds() const;

  TDXPlay play;
  std::size_t provider;
  std::vector<std::string> events;  // "add ID", "delete ID", "lost", "open", "close"
  std::vector<Received> messages;
  std::atomic<bool> woken{false};
};

// Runs receive passes on the peers whose waker fired until `done` holds or the time is over;
// the time only ends a test that hangs.
bool PumpUntil(const std::vector<Peer*>& peers, const std::function<bool()>& done,
               int timeout_ms = 60000);
// Runs receive passes for a while, for checks that something does not happen.
void PumpFor(const std::vector<Peer*>& peers, int ms);

// klevaria-session in a child process, with its standard input and output on pipes.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // The next line starting with `prefix` (earlier lines are kept in Lines()); empty on time-out.
  std::string WaitLine(const std::string& prefix, int timeout_ms = 60000);
  const std::vector<std::string>& Lines() const { return lines_; }
  void Type(const std::string& line);
  void Signal(int sig);
  // Exit status, or -1 when it does not end in time.
  int Wait(int timeout_ms = 10000);
  pid_t Pid() const { return pid_; }

 private:
  bool ReadSome(int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::size_t scanned_ = 0;
  int status_ = -1;
};

std::string ToolPath();

// Commands of a `klevaria-match peer` process: into the games screen as `names` ("GAME PLAYER"),
// and from there a new game; CreateGame gives the ready room's line, empty if it never came.
void EnterLobby(ToolProcess& peer, const std::string& names);
std::string CreateGame(ToolProcess& peer, const std::string& names);

// Network namespaces and links a test makes are named "kv…" and end in this tag, "-" and the
// test process's number. A test killed midway cannot remove its own; SweepNamespaces removes
// every such namespace of a process that no longer runs, and every test that makes namespaces
// calls it first.
std::string NamespaceTag();
void SweepNamespaces();

// Two hosts on one LAN: network namespaces `A()` and `B()` joined by a veth pair, addressed
// 10.S.0.1 and 10.S.0.2 on a /24 with its broadcast. Removed again at the end. Without root or
// namespaces, Ready() is false and Why() says which step failed.
class VethPair {
 public:
  VethPair(const std::string& prefix, int subnet);
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool Ready() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }
  const std::string& LinkB() const { return veth_b_; }  // B's end of the pair

 private:
  std::string a_, b_, veth_a_, veth_b_, why_;
};

// A small Internet in network namespaces: a switch (198.18.0.0/24) with the coordinator's host
// (198.18.0.10) and a public host (198.18.0.20) on it, and homes, each a namespace (10.K.0.2)
// behind a router namespace (198.18.0.K) that masquerades and drops whatever comes from outside
// unasked. A plain router keeps a socket's mapping for every destination (hole punching gets
// through); a symmetric one makes a new mapping for each destination (it does not). Removed
// again at the end; without root, namespaces or nftables, Ready() is false and Why() says why.
class InternetLab {
 public:
  // A home behind an ordinary masquerading router, behind one that maps a new port for every
  // destination, or a public address of its own with no router.
  enum class Nat { kPlain, kSymmetric, kPublic };
  InternetLab(const std::string& prefix, const std::vector<Nat>& homes);
  ~InternetLab();
  InternetLab(const InternetLab&) = delete;
  InternetLab& operator=(const InternetLab&) = delete;

  bool Ready() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  const std::string& CoordinatorHost() const { return coordinator_; }
  const std::string& PublicHost() const { return public_; }
  const std::string& Home(int k) const { return homes_.at(static_cast<std::size_t>(k - 1)); }
  // The router in front of Home(k); empty for a public home.
  const std::string& Router(int k) const { return routers_.at(static_cast<std::size_t>(k - 1)); }
  static constexpr const char* kCoordinatorIp = "198.18.0.10";

 private:
  bool Run(const std::string& command);
  std::vector<std::string> namespaces_;
  std::string coordinator_, public_, why_;
  std::vector<std::string> homes_, routers_;
};

// A hand-driven ENet endpoint on loopback that speaks the service's packets, or anything else.
class RawPeer {
 public:
  // At `ip` (any of 127.0.0.0/8), with room for `peers` connections.
  explicit RawPeer(std::uint32_t ip = 0x7F000001, std::size_t peers = 8);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ENetPeer* Connect(std::uint16_t port);
  void Send(ENetPeer* peer, const session_wire::Bytes& bytes,
            std::uint32_t flags = ENET_PACKET_FLAG_RELIABLE);
  std::optional<session_wire::Packet> Receive();
  // Services the host until an event of this type arrives; the event is in Last().
  bool Await(ENetEventType type, int timeout_ms = 30000);
  const ENetEvent& Last() const { return event_; }
  const session_wire::Bytes& LastBytes() const { return last_; }  // of the last receive
  ENetHost* Host() { return host_; }

 private:
  ENetHost* host_ = nullptr;
  ENetEvent event_{};
  session_wire::Bytes last_;
};

// Reads the port a session listens at from a search by `seeker`.
std::uint16_t SessionPort(Peer& seeker, const std::string& name);

// A service's settings for a test: the game's application, searches at `discovery_port` (on
// loopback, or at 127.0.0.1 as a typed address), sessions from the port after it.
session::Config ServiceConfig(session::Scope scope, std::uint16_t discovery_port);

// A discovery port on 127.0.0.1 that answers every search with what `answer` makes of it, as a
// build of this game or another would; it counts the requests.
class StandInResponder {
 public:
  using Answer = std::function<session_wire::Bytes(const session_wire::DiscoveryRequest&)>;
  StandInResponder(std::uint16_t port, Answer answer);
  ~StandInResponder();
  StandInResponder(const StandInResponder&) = delete;
  StandInResponder& operator=(const StandInResponder&) = delete;
  bool Ready() const { return fd_ >= 0; }
  int Requests() const { return requests_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace testnet
