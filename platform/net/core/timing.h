// The session protocol's clock and every interval it waits for. Times are the transport's
// milliseconds, which wrap: compare them with After and Due only.
#pragma once

#include <cstdint>

namespace session::core {

using Millis = std::uint32_t;

inline bool After(Millis a, Millis b) { return static_cast<std::int32_t>(a - b) > 0; }
inline bool Due(Millis now, Millis at) { return !After(at, now); }

// ---- Links ----
// A link pings this often and is given up after this long without an answer (the transport's
// default would keep a vanished player for up to 30 s).
constexpr Millis kPingMs = 500;
constexpr Millis kTimeoutMinMs = 2000;
constexpr Millis kTimeoutMaxMs = 3000;
// An incoming link that has not said who it is by then is closed.
constexpr Millis kUnclaimedLinkMs = 5000;

// ---- Joining ----
// How long a joiner waits to be in the session: by the network, and through the coordinator
// (which may take its three ways in turn, to the host and then to every member at once).
constexpr Millis kJoinDeadlineMs = 5000;
constexpr Millis kInternetJoinDeadlineMs = 16000;

// ---- Membership and election ----
// A member heard from within this time is still reachable, so a time-out elsewhere is theirs.
constexpr Millis kHeardRecentlyMs = 1500;
// A new host's roster is taken once the old host has been silent this long (it pings twice).
constexpr Millis kHostSilentMs = 1000;
// The host decides on a reported broken link whose other end has not answered its asking once
// both ends have been heard after the report.
constexpr Millis kCutDecisionMs = 1000;
// A member without a host for this long has lost the session.
constexpr Millis kElectionMs = 8000;

// ---- Internet games ----
constexpr Millis kCoordinatorAnswerMs = 3000;  // for a join's first answer
constexpr Millis kAskEveryMs = 300;            // a request to the coordinator, repeated
constexpr Millis kAnswerWaitMs = 1000;         // a way's request unanswered: the next way
constexpr Millis kRegisterEveryMs = 1000;
constexpr Millis kRegisterRetryMs = 5000;  // after a few unanswered, or a refusal
// How long each way is tried once it may start.
constexpr Millis kDirectMs = 400;
constexpr Millis kDirectUnlikelyMs = 200;  // only other addresses of a far, closed host
constexpr Millis kPunchMs = 2000;
constexpr Millis kRelayMs = 3000;
constexpr Millis kProbeEveryMs = 100;
// A punch this peer is asked for (by whoever the coordinator introduces) sends this many rounds of
// probes at most: the first few kProbeEveryMs apart, the rest kPunchSlowEveryMs apart, so that
// it still spans the opener's punch while a request never turns into more than a handful.
constexpr int kPunchProbes = 10;
constexpr int kPunchFastProbes = 5;
constexpr Millis kPunchSlowEveryMs = 500;
// The other side of a relay binds to it for this long.
constexpr Millis kRelayBindMs = 5000;
// How long the addresses of a punch or a relay name the way an incoming link took.
constexpr Millis kWayMemoryMs = 30000;
// A relayed link silent this long (it pings every kPingMs) binds to its relay again, this often,
// well before it times out: a router that forgot its mapping sends from another port, which the
// relay takes only with the token.
constexpr Millis kRebindSilentMs = 750;
constexpr Millis kRebindEveryMs = 250;

}  // namespace session::core
