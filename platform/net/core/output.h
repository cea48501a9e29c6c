// What the protocol core asks for, in the order it asks: of the transport (connect, send, close a
// link; send a datagram on the session socket, start or stop answering searches) and of the game
// (deliver a message or a notice, tell why something failed). The core makes no socket, thread or
// clock call; whoever drives it carries these out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "codecs/coordinator_wire.h"
#include "codecs/session_wire.h"

namespace session::core {

using coordinator_wire::Endpoint;
using session_wire::Bytes;

// A connection to another peer, named by the core. 0 names none.
using LinkId = std::uint32_t;

enum class Closing : std::uint8_t {
  kNow,    // at once; the other end may miss the code
  kLater,  // once what was sent has gone; the transport reports the link down then
  kReset,  // without a word
};

namespace action {

struct Connect {
  LinkId link = 0;
  Endpoint to;
};

// `bound` names the member whose traffic this is: past what may wait for that member, the
// transport sends nothing and reports the member with SessionCore::Overflow. 0: never bounded.
struct Send {
  LinkId link = 0;
  Bytes bytes;
  std::uint32_t bound = 0;
};

struct Close {
  LinkId link = 0;
  std::uint32_t code = 0;
  Closing how = Closing::kNow;
};

struct Datagram {
  Endpoint to;
  Bytes bytes;
};

// To the game: a message (from != 0) or a notice (from 0). `charge` names the member it counts
// against (0: none); past what is held for that member, it is reported with Overflow.
struct Deliver {
  std::uint32_t from = 0;
  Bytes data;
  std::uint32_t charge = 0;
};

// Why the last create or join failed, for the game to tell.
struct Fail {
  std::string why;
};

// Answer searches for this session (it is hosted here now), or stop.
struct Responder {
  bool open = false;
};

}  // namespace action

using Action = std::variant<action::Connect, action::Send, action::Close, action::Datagram,
                            action::Deliver, action::Fail, action::Responder>;

class Output {
 public:
  void Connect(LinkId link, const Endpoint& to) { Add<action::Connect>(link, to); }
  void Send(LinkId link, Bytes bytes, std::uint32_t bound = 0) {
    Add<action::Send>(link, std::move(bytes), bound);
  }
  void Close(LinkId link, std::uint32_t code, Closing how) { Add<action::Close>(link, code, how); }
  void Datagram(const Endpoint& to, const coordinator_wire::Datagram& d) {
    Add<action::Datagram>(to, coordinator_wire::Encode(d));
  }
  void Deliver(std::uint32_t from, Bytes data, std::uint32_t charge) {
    Add<action::Deliver>(from, std::move(data), charge);
  }
  // A notice to the game; those a member's packets caused count against that member, so that a
  // host that churns its list cannot grow ours without bound.
  void Notice(std::uint32_t type, std::uint32_t id, std::string_view name, std::uint32_t charge) {
    Deliver(0, session_wire::EncodeSystem(type, id, name), charge);
  }
  void Fail(std::string why) { Add<action::Fail>(std::move(why)); }
  void Responder(bool open) { Add<action::Responder>(open); }

  // What was asked since the last time, into `into` (whose old content goes); the two buffers
  // trade places, so a caller that keeps one allocates nothing in the long run.
  void Take(std::vector<Action>& into) {
    into.clear();
    into.swap(actions_);
  }

 private:
  template <typename A, typename... Fields>
  void Add(Fields&&... fields) {
    actions_.emplace_back(std::in_place_type<A>, std::forward<Fields>(fields)...);
  }

  std::vector<Action> actions_;
};

}  // namespace session::core
