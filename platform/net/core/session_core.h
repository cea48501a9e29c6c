// The session protocol without sockets: joining, membership and host election, the place at the
// coordinator and the ways of linking, driven by events (a packet on a link, a link up or down, a
// datagram, the time now) and answering with actions (output.h). It makes no socket, thread or
// clock call: EnetService feeds it what the transport reports and carries out what it asks, and
// tests drive it through tables of events and times.
//
// Every event handler leaves the core settled: a join that is complete is active, members past a
// bound are dropped, and a lost session is told to the game and torn down.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/core/join.h"
#include "platform/net/core/links.h"
#include "platform/net/core/listing.h"
#include "platform/net/core/membership.h"
#include "platform/net/core/reach.h"
#include "platform/net/core/session_state.h"
#include "platform/net/session_service.h"

namespace session::core {

// Where this peer is, as the transport sees it when a session is opened.
struct Whereabouts {
  std::optional<Endpoint> coordinator;  // none: not configured, or not found
  std::vector<Endpoint> locals;         // the session socket's addresses on this machine
};

class SessionCore {
 public:
  SessionCore(const CoreConfig& config, Meter& meter, Random random);
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  // ---- The game's commands ----
  // False (with a Fail action) when the session cannot be opened.
  bool Create(std::string_view session_name, int max_players, std::string_view player_name,
              const Whereabouts& where, Millis now);
  // Starts a join; it is settled when Phase() is kActive or kFailed.
  bool Join(const FoundSession& session, std::string_view player_name, const Whereabouts& where,
            Millis now);
  void SetJoinable(bool joinable) { join_.SetJoinable(joinable); }
  // What the game sent since the last time, each to a member or to all (0); `overflow`: some
  // were lost on the way, so the session cannot keep its promise.
  void GameSends(std::deque<std::pair<std::uint32_t, Bytes>> sends, bool overflow, Millis now);
  // Goodbyes on every link; Teardown follows once they have gone or the time for them is over.
  void Leave();
  void Teardown();

  // ---- The transport's events ----
  // Another peer opened a link: its name, and whether it is accepted is in the actions.
  LinkId Incoming(const Endpoint& from, Millis now);
  void Connected(LinkId id, Millis now);
  // A link this peer asked for could not even be opened.
  void ConnectFailed(LinkId id, Millis now);
  void Disconnected(LinkId id, std::uint32_t code, Millis now);
  void Received(LinkId id, std::span<const std::uint8_t> bytes, Millis now);
  // When the transport last heard the other end of a link.
  void Heard(LinkId id, Millis at) { links_.Heard(id, at); }
  // A datagram on the session socket; false when it is not ours (it is the transport's).
  bool Datagram(const Endpoint& from, std::span<const std::uint8_t> bytes, Millis now);
  // A member's traffic went past what is held for it (see action::Send and action::Deliver).
  void Overflow(std::uint32_t member, Millis now);
  // Whatever waits for time to pass.
  void Tick(Millis now);

  void Take(std::vector<Action>& into) { out_.Take(into); }
  std::vector<Action> Take() {
    std::vector<Action> out;
    out_.Take(out);
    return out;
  }

  // ---- What it is now ----
  Phase phase() const { return s_.phase; }
  bool Hosting() const { return s_.is_host && s_.Active(); }
  bool HasLinks() const { return !links_.Empty(); }
  Member Local() const { return {s_.local_id, s_.local_name, s_.is_host}; }
  // The other members, oldest first, the host marked.
  std::vector<Member> Present() const;
  std::vector<LinkInfo> LinkWays() const;
  session_wire::DiscoveryReply DiscoveryInfo(std::uint16_t session_port) const;

 private:
  void LinkLost(LinkId id, std::uint32_t code, bool reachable, Millis now);
  void OnPacket(LinkId id, Link& link, session_wire::Packet& packet, Millis now);
  void OnCoordinator(const coordinator_wire::Datagram& d, Millis now);
  void LeaveListing();
  // The end of every event: a complete join, members past a bound, a lost session.
  void Finish(Millis now);

  CoreConfig config_;
  Meter& meter_;
  Random random_;
  SessionState s_;
  Output out_;
  Links links_{out_, meter_};
  Membership members_{s_, links_, out_, meter_};
  Joining join_{config_, s_, links_, members_, listing_, reaches_, out_, random_};
  Listing listing_{config_, s_, members_, join_, reaches_, out_};
  Reaches reaches_{config_, s_, listing_, members_, join_, out_};
};

}  // namespace session::core
