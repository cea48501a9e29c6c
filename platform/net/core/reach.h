// Opening a link through the routers between two players. The player who opens it (a joiner, to
// the host and then to every member) tries the ways in turn, each for a short while: straight to
// an address of the other, through both routers at once after an introduction (punched), through
// the coordinator's relay. The member at the other end helps each way: it answers probes, probes
// back when introduced, and binds to a relay when offered one. All of it travels in the
// coordinator's datagrams, on the session socket, so that the coordinator sees the address the
// router gives the transport.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/core/direct.h"
#include "platform/net/core/punched.h"
#include "platform/net/core/relayed.h"
#include "platform/net/session_service.h"

namespace session::core {

class Joining;
class Listing;
class Membership;

void AddCandidate(std::vector<Endpoint>& list, const Endpoint& e);
// The local addresses the coordinator gave with `d.peer`, but only when that player is behind
// the same public address as this peer (`you`), and only in private or shared ranges: anywhere
// else they would aim probes at whoever has them.
void AddLocals(std::vector<Endpoint>& list, const coordinator_wire::Datagram& d,
               const Endpoint& you);

// A link this peer opens.
struct Reach {
  std::uint32_t member = 0;  // 0: the host of the session being joined
  std::uint32_t handle = 0;  // the other's handle at the coordinator
  std::vector<Endpoint> candidates;
  Way way = Way::kDirect;  // the way being tried
  Millis deadline = 0;
  Millis next_probe = 0;
  Millis next_ask = 0;
  bool answered = false;  // this way's request to the coordinator was answered (or needs none)
  Endpoint relay;
  std::uint64_t relay_token = 0;
  bool done = false;
};

class Reaches {
 public:
  Reaches(const CoreConfig& config, SessionState& s, Listing& listing, Membership& members,
          Joining& join, Output& out)
      : config_(config),
        s_(s),
        listing_(listing),
        members_(members),
        join_(join),
        direct_(s, out),
        punched_(s, listing, out),
        relayed_(s, listing, out) {}
  Reaches(const Reaches&) = delete;
  Reaches& operator=(const Reaches&) = delete;

  void Start(std::uint32_t member, std::uint32_t handle, std::vector<Endpoint> candidates,
             Millis now);
  // Each reach's next request, probe or way, and the other side's probes and binds.
  void Step(Millis now);
  void Clear();
  // The way an incoming link from this address took.
  Way WayOf(const Endpoint& from) const;
  // A link goes through the relay at `relay`; see RelayedWay::Keep.
  void KeepRelay(const Endpoint& relay, bool silent, Millis now);

  // Datagrams.
  void OnProbe(const coordinator_wire::Datagram& d, const Endpoint& from);
  void OnProbeAck(const coordinator_wire::Datagram& d, const Endpoint& from, Millis now);
  void OnIntroduced(const coordinator_wire::Datagram& d, Millis now);
  void OnRelayed(const coordinator_wire::Datagram& d, Millis now);
  void OnRelayBound(const coordinator_wire::Datagram& d, const Endpoint& from, Millis now);
  void OnIntro(const coordinator_wire::Datagram& d, Millis now);
  void OnRelayOffer(const coordinator_wire::Datagram& d, Millis now);

 private:
  void NextWay(Reach& reach, Millis now);
  void StepOne(Reach& reach, Millis now);
  void Reached(Reach& reach, const Endpoint& at, Way way, Millis now);
  Reach* Find(std::uint32_t handle, const Endpoint& from);
  bool Allowed(Way way) const { return (config_.ways & static_cast<unsigned>(way)) != 0; }

  const CoreConfig& config_;
  SessionState& s_;
  Listing& listing_;
  Membership& members_;
  Joining& join_;
  DirectWay direct_;
  PunchedWay punched_;
  RelayedWay relayed_;
  std::vector<Reach> reaches_;
};

}  // namespace session::core
