// The links this peer has: connections opened to the host or to members, and connections others
// opened here, each with the member it speaks for once that is known. A newcomer's messages wait
// on its link until the host confirms who it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/net/core/meter.h"
#include "platform/net/core/output.h"
#include "platform/net/core/timing.h"
#include "platform/net/session_service.h"

namespace session::core {

enum class Role : std::uint8_t {
  kToHost,    // this peer joining, to the session's host
  kMeshOut,   // this peer joining, to a member
  kIncoming,  // opened by another peer
};

struct Link {
  Role role = Role::kIncoming;
  std::uint32_t member = 0;   // the player this connection speaks for; 0 while unknown
  std::uint32_t claimed = 0;  // a newcomer's claim, waiting for the host's notice
  std::uint64_t claimed_key = 0;
  std::deque<Bytes> held;  // the newcomer's messages until its claim is confirmed
  std::size_t held_bytes = 0;
  Millis since = 0;
  Millis heard = 0;  // when the transport last heard the other end
  Endpoint at;
  Way way = Way::kDirect;
};

class Links {
 public:
  Links(Output& out, Meter& meter) : out_(out), meter_(meter) {}
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // A link this peer opens; the transport is asked to connect it.
  LinkId Open(Role role, const Endpoint& to, Way way, std::uint32_t member, Millis now);
  // A name for a link another peer opened; Accept lists it.
  LinkId Name();
  Link& Accept(LinkId id, const Endpoint& from, Way way, Millis now);

  Link* Find(LinkId id);
  const Link* Find(LinkId id) const;
  void Heard(LinkId id, Millis at);
  // Unbounded: the service's own packets.
  void Send(LinkId id, Bytes bytes) { out_.Send(id, std::move(bytes)); }
  // Forgotten, and closed at once with `code`.
  void Forget(LinkId id, std::uint32_t code);
  // Forgotten after the transport has closed it.
  void Erase(LinkId id);

  // Holds a newcomer's message; false past what may be held for it.
  bool Hold(Link& link, Bytes data);
  std::deque<Bytes> Release(Link& link);

  // Incoming links that have not said who they are.
  std::size_t Unconfirmed() const;
  std::vector<LinkId> Stale(Millis now) const;
  // Incoming links whose newcomer waits for the host's notice.
  std::vector<LinkId> Claiming() const;
  std::vector<LinkId> All() const;
  bool Empty() const { return links_.empty(); }

 private:
  void DropHeld(Link& link);

  Output& out_;
  Meter& meter_;
  std::map<LinkId, Link> links_;
  LinkId last_ = 0;
};

}  // namespace session::core
