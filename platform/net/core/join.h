// Joining a session, on both sides. The joiner connects to the host and says hello; the host
// welcomes it with the members and their addresses (or refuses: full, gone, no longer the host,
// its match running) and announces it to them; the joiner then links to every member and is in
// once each has accepted the key the host gave it.
#pragma once

#include <cstdint>

#include "platform/net/core/links.h"
#include "platform/net/core/membership.h"
#include "platform/net/core/session_state.h"

namespace session::core {

class Listing;
class Reaches;

class Joining {
 public:
  Joining(const CoreConfig& config, SessionState& s, Links& links, Membership& members,
          Listing& listing, Reaches& reaches, Output& out, const Random& random)
      : config_(config),
        s_(s),
        links_(links),
        members_(members),
        listing_(listing),
        reaches_(reaches),
        out_(out),
        random_(random) {}
  Joining(const Joining&) = delete;
  Joining& operator=(const Joining&) = delete;

  // ---- The joiner ----
  void ConnectToHost(const Endpoint& at, Way way, Millis now);
  void ConnectToMember(Remote& remote, const Endpoint& at, Way way, Millis now);
  // A link this peer opened is up: it introduces itself.
  void OnConnected(LinkId id, const Link& link);
  void OnWelcome(LinkId id, Link& link, const session_wire::Welcome& welcome, Millis now);
  void OnRefused(session_wire::RefuseReason why);
  void OnMeshOk(LinkId id, const Link& link);
  // A link of `role` went down while joining; `reachable` is false when it could not even be
  // opened.
  void OnLinkLost(Role role, Remote* remote, std::uint32_t code, bool reachable);
  // In once every member waited for is linked.
  void CheckDone();
  void Fail(const std::string& why);

  // ---- The host ----
  void OnHello(LinkId id, Link& link, const session_wire::Hello& hello, Millis now);
  // Closed to newcomers (while the match runs): a joiner is refused before anyone hears of it.
  void SetJoinable(bool joinable) { joinable_ = joinable; }

 private:
  void Admit(LinkId id, Link& link, const session_wire::Hello& hello, Millis now);
  void Refuse(LinkId id, session_wire::RefuseReason why);

  const CoreConfig& config_;
  SessionState& s_;
  Links& links_;
  Membership& members_;
  Listing& listing_;
  Reaches& reaches_;
  Output& out_;
  const Random& random_;
  bool joinable_ = true;
  std::uint32_t host_ip_ = 0;  // the address this peer reached the host at when joining
};

}  // namespace session::core
