// This peer's place at the coordinator of Internet games. A host registers its session and keeps
// it listed; every member (a joiner through the coordinator, or one that met a listed session on
// the network) takes a place in it, so that players who come later can be introduced to it or
// relayed to it. Places are kept alive, and claimed back when the coordinator has restarted.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net/core/membership.h"
#include "platform/net/core/session_state.h"

namespace session::core {

class Joining;
class Reaches;

enum class Place : std::uint8_t { kOff, kRegistering, kJoining, kBound };

class Listing {
 public:
  Listing(const CoreConfig& config, SessionState& s, Membership& members, Joining& join,
          Reaches& reaches, Output& out)
      : config_(config), s_(s), members_(members), join_(join), reaches_(reaches), out_(out) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // The coordinator (none: not configured, or its name did not resolve) and this peer's own
  // addresses, as they are when a session is opened.
  void Locate(const std::optional<Endpoint>& coordinator, std::vector<Endpoint> locals);
  bool Known() const { return coordinator_.has_value(); }
  Place State() const { return state_; }
  bool Listed() const { return state_ == Place::kBound; }
  std::uint64_t Session() const { return session_; }
  Millis Since() const { return since_; }
  // The host's place, from the answer to a join.
  bool HostLikely() const { return host_likely_; }
  // The coordinator's host at another of its ports (its relays, its check port).
  Endpoint At(std::uint16_t port) const;
  bool FromHost(const Endpoint& from) const { return Known() && from.ip == coordinator_->ip; }
  bool FromMainPort(const Endpoint& from) const {
    return FromHost(from) && from.port == coordinator_->port;
  }

  void Start(Place state, std::uint64_t session, bool join_host, Millis now);
  // Gone from the coordinator (it is told when this peer had a place).
  void Leave();
  // Registers, joins or keeps the place alive as due. False when the coordinator's side of the
  // session has nothing to do, or the join it carried has just failed.
  bool Step(Millis now);
  // A request for this peer's place: session, handle and secret filled in.
  void Ask(coordinator_wire::Datagram d);
  // The coordinator's answers on its main port.
  void OnAnswer(const coordinator_wire::Datagram& d, Millis now);
  // The check port asks whether this listed peer can be reached unasked.
  void OnCheck(const coordinator_wire::Datagram& d, const Endpoint& from);

 private:
  void OnBound(Millis now);

  const CoreConfig& config_;
  SessionState& s_;
  Membership& members_;
  Joining& join_;
  Reaches& reaches_;
  Output& out_;

  std::optional<Endpoint> coordinator_;
  std::vector<Endpoint> locals_;
  Place state_ = Place::kOff;
  bool join_host_ = false;  // a join through it: reach the host once it answers
  coordinator_wire::Guid cookie_{};
  std::uint64_t session_ = 0;
  std::uint64_t secret_ = 0;
  Endpoint you_;  // this peer's public address as the coordinator sees it
  Millis since_ = 0;
  Millis next_ = 0;
  int tries_ = 0;
  int players_told_ = -1;
  bool hosting_told_ = false;
  std::uint32_t host_handle_ = 0;
  std::vector<Endpoint> host_addresses_;
  bool host_likely_ = false;  // reachable unasked, or behind the same router as this peer
};

}  // namespace session::core
