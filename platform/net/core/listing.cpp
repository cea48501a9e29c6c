/*
 * Drives this peer's place at the coordinator as a state machine in state_: kRegistering for a
 * host, kJoining for a member, kBound once answered, kOff otherwise. Step, called with the time,
 * sends whichever register, join or keep-alive datagram is due, spacing retries by tries_.
 * OnAnswer advances the state on the coordinator's replies, storing the cookie, handle, secret and
 * public address. Reaching kBound through a join with join_host_ set hands the host's addresses to
 * Reaches; otherwise the members are told this peer's contact.
 */
#include "platform/net/core/listing.h"

#include <algorithm>

#include "platform/net/core/join.h"
#include "platform/net/core/reach.h"

namespace session::core {
namespace {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;

const char* RefusalText(coordinator_wire::Refusal why) {
  switch (why) {
    case coordinator_wire::Refusal::kUnknown:
      return "the game is no longer listed";
    case coordinator_wire::Refusal::kFull:
      return "the game is full";
    case coordinator_wire::Refusal::kNoHost:
      return "the game has no host at the moment";
    case coordinator_wire::Refusal::kBusy:
      return "the coordinator of Internet games is busy";
  }
  return "the coordinator refused";
}

}  // namespace

void Listing::Locate(const std::optional<Endpoint>& coordinator, std::vector<Endpoint> locals) {
  coordinator_ = coordinator;
  locals_ = std::move(locals);
}

Endpoint Listing::At(std::uint16_t port) const {
  // Address 0 with the port when no coordinator is known.
  return {coordinator_ ? coordinator_->ip : 0, port};
}

void Listing::Start(Place state, std::uint64_t session, bool join_host, Millis now) {
  state_ = state;
  session_ = session;
  join_host_ = join_host;
  // The cookie stays empty until a challenge supplies one; next_ at now makes the next Step send
  // at once.
  cookie_ = {};
  since_ = now;
  next_ = now;
  tries_ = 0;
}

void Listing::Leave() {
  // Only a bound place is announced as left; a pending register or join is just dropped.
  if (Listed()) {
    Datagram d;
    d.kind = Kind::kLeave;
    Ask(d);
  }
  state_ = Place::kOff;
  join_host_ = false;
  cookie_ = {};
  session_ = 0;
  secret_ = 0;
  you_ = {};
  since_ = next_ = 0;
  tries_ = 0;
  players_told_ = -1;
  hosting_told_ = false;
  host_handle_ = 0;
  host_addresses_.clear();
  host_likely_ = false;
  s_.handle = 0;
}

void Listing::Ask(Datagram d) {
  d.session = session_;
  d.handle = s_.handle;
  d.secret = secret_;
  // Requires Known(), since coordinator_ is dereferenced here.
  out_.Datagram(*coordinator_, d);
}

bool Listing::Step(Millis now) {
  if (!Known() || s_.phase == Phase::kIdle || s_.phase == Phase::kFailed) return false;
  // This peer plus its members.
  const int players = static_cast<int>(members_.All().size()) + 1;
  // A keep-alive goes out early when the player count or hosting changed since the last one;
  // otherwise every keepalive_ms, at least 100 ms.
  if (state_ == Place::kBound &&
      (players_told_ != players || hosting_told_ != s_.is_host || Due(now, next_))) {
    Datagram d;
    d.kind = Kind::kKeepAlive;
    d.flags = s_.is_host ? coordinator_wire::kHosting : 0;
    d.players = static_cast<std::uint8_t>(std::min(players, 255));
    d.limit = static_cast<std::uint8_t>(std::clamp(s_.limit, 0, 255));
    Ask(d);
    players_told_ = players;
    hosting_told_ = s_.is_host;
    next_ = now + static_cast<Millis>(std::max(config_.keepalive_ms, 100));
  } else if (state_ == Place::kRegistering && Due(now, next_)) {
    if (!s_.is_host) {
      // Only a host registers; any other peer drops the place instead.
      state_ = Place::kOff;
    } else {
      Datagram d;
      d.kind = Kind::kRegister;
      d.app = config_.app;
      d.instance = s_.instance;
      d.cookie = cookie_;
      d.limit = static_cast<std::uint8_t>(std::clamp(s_.limit, 0, 255));
      d.players = static_cast<std::uint8_t>(std::min(players, 255));
      d.name = s_.name;
      d.locals = locals_;
      // After a restart of the coordinator, the session keeps its id.
      d.prev_session = session_;
      d.prev_handle = s_.handle;
      d.prev_secret = secret_;
      out_.Datagram(*coordinator_, d);
      // The first five tries go every kRegisterEveryMs; on the sixth, ++tries_ is 6 and the gap
      // widens to kRegisterRetryMs.
      next_ = now + (++tries_ > 5 ? kRegisterRetryMs : kRegisterEveryMs);
    }
  } else if (state_ == Place::kJoining) {
    // Only a join made through the coordinator that is still connecting times out here; it fails
    // the join, and Step returns false.
    if (join_host_ && s_.phase == Phase::kConnecting && now - since_ > kCoordinatorAnswerMs) {
      join_.Fail("the coordinator of Internet games does not answer");
      return false;
    }
    if (Due(now, next_)) {
      Datagram d;
      d.kind = Kind::kJoin;
      d.app = config_.app;
      d.session = session_;
      d.cookie = cookie_;
      d.locals = locals_;
      d.prev_handle = s_.handle;
      d.prev_secret = secret_;
      out_.Datagram(*coordinator_, d);
      // Eight tries at kAskEveryMs, then kRegisterRetryMs.
      next_ = now + (++tries_ > 8 ? kRegisterRetryMs : kAskEveryMs);
    }
  }
  return true;
}

void Listing::OnAnswer(const Datagram& d, Millis now) {
  switch (d.kind) {
    case Kind::kChallenge:
      if (state_ == Place::kRegistering || state_ == Place::kJoining) {
        cookie_ = d.cookie;
        // Resetting next_ makes the next Step resend the request, now with the cookie, at once.
        next_ = now;
      }
      break;
    case Kind::kRegistered:
      if (state_ == Place::kRegistering && s_.is_host) {
        session_ = d.session;
        s_.handle = d.handle;
        secret_ = d.secret;
        you_ = d.you;
        OnBound(now);
      }
      break;
    case Kind::kJoined:
      if (state_ == Place::kJoining) {
        s_.handle = d.handle;
        secret_ = d.secret;
        you_ = d.you;
        host_handle_ = d.host;
        host_addresses_.clear();
        AddCandidate(host_addresses_, d.peer);
        for (const Endpoint& e : d.locals) AddCandidate(host_addresses_, e);
        // The lowest flag bit, or a host public address equal to this peer's, marks the host as
        // likely reachable.
        host_likely_ = (d.flags & 1) != 0 || d.peer.ip == d.you.ip;
        OnBound(now);
      }
      break;
    case Kind::kAlive:
      if (Listed()) you_ = d.you;
      break;
    case Kind::kRefused:
      if (state_ == Place::kBound && d.reason == coordinator_wire::Refusal::kUnknown) {
        // The coordinator has forgotten this place (it restarted): claim it back.
        Start(s_.is_host ? Place::kRegistering : Place::kJoining, session_, false, now);
      } else if (state_ == Place::kJoining && join_host_ && s_.phase == Phase::kConnecting) {
        // Only a join made through the coordinator that is still connecting fails on a refusal.
        join_.Fail(RefusalText(d.reason));
      } else if (state_ == Place::kRegistering || state_ == Place::kJoining) {
        // Other pending requests wait kRegisterRetryMs before trying again.
        next_ = now + kRegisterRetryMs;
      }
      break;
    default:
      break;
  }
}

void Listing::OnCheck(const Datagram& d, const Endpoint& from) {
  // Answered only for the coordinator's host on the port after its main one, while bound and for
  // this session; the datagram is echoed back as a kCheckAck.
  if (FromHost(from) && from.port == coordinator_->port + 1 && Listed() && d.session == session_) {
    Datagram ack = d;
    ack.kind = Kind::kCheckAck;
    out_.Datagram(from, ack);
  }
}

void Listing::OnBound(Millis now) {
  state_ = Place::kBound;
  // Recorded as already told, so the next Step does not send a keep-alive at once.
  players_told_ = static_cast<int>(members_.All().size()) + 1;
  hosting_told_ = s_.is_host;
  next_ = now + static_cast<Millis>(std::max(config_.keepalive_ms, 100));
  if (join_host_) {
    join_host_ = false;
    // The host is reached with member id 0 and the handle and addresses from the kJoined answer,
    // and only while still connecting.
    if (s_.phase == Phase::kConnecting) reaches_.Start(0, host_handle_, host_addresses_, now);
    return;
  }
  // Listed after the others met this peer: they learn where the coordinator knows it.
  members_.PostAll(session_wire::EncodeContact({session_, s_.handle}));
}

}  // namespace session::core
