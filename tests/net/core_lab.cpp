/*
 * Runs several SessionCore instances against one another on the shared clock `now`, carrying out
 * what each core asks for. Pump takes every live core's actions, and Carry turns them into
 * closures on queue_; Pump then runs those closures one at a time, taking new actions after each,
 * until nothing is left. Run advances `now` in 10 ms steps: due timers join the queue, uncut links
 * ping both ends, and every live core ticks. Links live in pairs_ until Close or a TimeOut timer
 * removes them. The in-memory coordinator keeps its state in seal_, listed_host_, next_handle_ and
 * relays_.
 */
#include "tests/net/core_lab.h"

#include <algorithm>

namespace corelab {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;
using session::core::Phase;
namespace action = session::core::action;

Node& Lab::Add(const std::string& name, Router router, unsigned ways) {
  auto node = std::make_unique<Node>();
  node->name = name;
  node->at = {0x0A000000u + static_cast<std::uint32_t>(nodes_.size() + 1), 47702};
  node->router = router;
  session::core::CoreConfig config;
  // Every node is given the same application id.
  config.app = *session_wire::ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  config.ways = ways;
  // Seeded by the node's position, so runs repeat exactly. Copies of the lambda share one
  // generator through the shared_ptr.
  auto rng = std::make_shared<std::mt19937_64>(nodes_.size() + 1);
  node->core =
      std::make_unique<session::core::SessionCore>(config, node->meter, [rng] { return (*rng)(); });
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

session::core::Whereabouts Lab::Where(const Node& node) const {
  session::core::Whereabouts where;
  // A node learns of the coordinator only when the lab has one; its only local address is its own.
  if (coordinator_) where.coordinator = Endpoint{kCoordinatorIp, kCoordinatorPort};
  where.locals = {node.at};
  return where;
}

void Lab::Host(Node& host, const std::string& session) {
  host.core->Create(session, 6, host.name, Where(host), now);
  host.answering = true;
  Pump();
  // Pump has carried the register request. The answer with handle 1 arrives through the queue, so
  // the host waits up to 2000 ms for it.
  if (coordinator_) RunUntil([&] { return host.handle != 0; }, 2000);
}

void Lab::StartJoin(Node& joiner, Node& host) {
  session::FoundSession found;
  found.name = "Pond";
  // The host's instance for its port, and kListing, which is the session number the coordinator
  // hands back on register.
  found.instance = host.core->DiscoveryInfo(host.at.port).instance;
  found.ip = host.at.ip;
  found.port = host.at.port;
  if (coordinator_) found.listing = kListing;
  joiner.core->Join(found, joiner.name, Where(joiner), now);
  Pump();
}

bool Lab::Join(Node& joiner, Node& host) {
  StartJoin(joiner, host);
  RunUntil(
      [&] {
        const Phase p = joiner.core->phase();
        return p == Phase::kActive || p == Phase::kFailed || p == Phase::kIdle;
      },
      session::core::kInternetJoinDeadlineMs);
  // A join that went idle or failed, or ran out of time, is torn down, and Pump carries the closes
  // it produces.
  if (joiner.core->phase() == Phase::kActive) return true;
  // As the service does with a join that failed.
  joiner.core->Teardown();
  Pump();
  return false;
}

void Lab::Run(Millis ms) {
  // Time only moves in whole 10 ms steps, so Run(15) advances `now` by 20.
  for (Millis t = 0; t < ms; t += 10) {
    now += 10;
    std::vector<Timer> due;
    // Timers for which After(timer.at, now) holds stay; the others are removed. Their callbacks
    // are queued rather than run here, because firing can call Later and add to timers_ during
    // erase_if.
    std::erase_if(timers_, [&](const Timer& timer) {
      if (session::core::After(timer.at, now)) return false;
      due.push_back(timer);
      return true;
    });
    for (Timer& timer : due) queue_.push_back(std::move(timer.fire));
    // A link pings: each end hears the other while the wire holds and both live.
    for (const Pair& p : pairs_) {
      // A cut link or one with a dead end stops pinging, so the TimeOut scheduled for it is what
      // ends it.
      if (p.cut || !p.a->alive || !p.b->alive) continue;
      p.a->core->Heard(p.la, now);
      p.b->core->Heard(p.lb, now);
    }
    // Pumping before Tick lets cores tick after hearing the pings and timer work; the second Pump
    // carries what the ticks asked for.
    Pump();
    for (auto& node : nodes_)
      if (node->alive) node->core->Tick(now);
    Pump();
  }
}

bool Lab::RunUntil(const std::function<bool()>& done, Millis most) {
  // Checks before each step and once after the last, so a condition already true costs no time,
  // and most == 0 checks once.
  for (Millis t = 0; t < most; t += 10) {
    if (done()) return true;
    Run(10);
  }
  return done();
}

void Lab::Pump() {
  for (;;) {
    // Dead nodes are skipped, so their actions stay untaken.
    for (auto& node : nodes_) {
      if (!node->alive) continue;
      for (session::core::Action& a : node->core->Take()) Carry(*node, a);
    }
    if (queue_.empty()) return;
    auto next = std::move(queue_.front());
    queue_.pop_front();
    next();
  }
}

void Lab::Carry(Node& node, session::core::Action& a) {
  if (auto* c = std::get_if<action::Connect>(&a)) {
    Connect(node, c->link, c->to);
  } else if (auto* s = std::get_if<action::Send>(&a)) {
    // A send on a link with no pair, or on a cut wire, vanishes without error.
    Pair* p = FindPair(&node, s->link);
    if (p == nullptr || p->cut) return;
    Node* other = p->a == &node ? p->b : p->a;
    const LinkId link = p->a == &node ? p->lb : p->la;
    // The bytes are copied into the closure. Whether the receiver is alive is checked when the
    // closure runs, since a Kill can come in between. Heard comes before Received, as a real
    // packet would refresh the link.
    queue_.push_back([this, other, link, bytes = s->bytes] {
      if (!other->alive) return;
      other->core->Heard(link, now);
      other->core->Received(link, bytes, now);
    });
  } else if (auto* c = std::get_if<action::Close>(&a)) {
    Close(node, c->link, c->code, c->how);
  } else if (auto* d = std::get_if<action::Datagram>(&a)) {
    Post(node, d->to, d->bytes);
  } else if (auto* d = std::get_if<action::Deliver>(&a)) {
    Deliver(node, *d);
  } else if (auto* f = std::get_if<action::Fail>(&a)) {
    node.error = f->why;
  } else if (auto* r = std::get_if<action::Responder>(&a)) {
    node.answering = r->open;
  }
}

void Lab::Connect(Node& node, LinkId link, const Endpoint& to) {
  // Recorded for direct and coordinator addresses alike; Passes reads it for cone routers.
  node.sent_to.push_back(to);
  Node* target = nullptr;
  Endpoint seen = node.at;
  if (to.ip == kCoordinatorIp) {
    // Through a relay: the other side sees the relay's port it bound to.
    for (const Relay& r : relays_) {
      // Example: relay 0 has ports 50000 (side 0) and 50001 (side 1). Side 0 connecting to the
      // coordinator at 50000 reaches side 1, which sees the coordinator at 50001. This works only
      // once both sides have bound.
      for (int side = 0; side < 2; ++side) {
        if (r.port[side] == to.port && r.side[side] == &node && r.bound[0] && r.bound[1]) {
          target = r.side[1 - side];
          seen = {kCoordinatorIp, r.port[1 - side]};
        }
      }
    }
  } else if (Node* at = At(to); at != nullptr && Passes(node, *at)) {
    target = at;
  }
  // An unreachable or dead target gives no refusal; the connect times out after kTimeoutMaxMs.
  if (target == nullptr || !target->alive) {
    TimeOut(node, link);
    return;
  }
  // Nodes are owned through unique_ptr, so &node and target keep their addresses across later Add
  // calls. The target is checked again when the answer runs.
  auto answer = [this, &node, link, target, seen] {
    if (!target->alive) {
      TimeOut(node, link);
      return;
    }
    // The accepting side's link id comes from its own core; the pair records both ids so either
    // side can find it.
    const LinkId accepted = target->core->Incoming(seen, now);
    pairs_.push_back({&node, link, target, accepted});
    node.core->Connected(link, now);
  };
  if (target->answer_after != 0) {
    Later(target->answer_after, answer);
  } else {
    queue_.push_back(answer);
  }
}

void Lab::Close(Node& node, LinkId link, std::uint32_t code, session::core::Closing how) {
  Pair* found = FindPair(&node, link);
  if (found == nullptr) return;
  // Copied before erasing, because the erase shifts later elements and `found` no longer names
  // this pair.
  const Pair p = *found;
  pairs_.erase(pairs_.begin() + (found - pairs_.data()));
  Node* other = p.a == &node ? p.b : p.a;
  const LinkId other_link = p.a == &node ? p.lb : p.la;
  // A reset, a cut wire or a dead peer leaves the other side to learn of it only by timeout.
  if (how == session::core::Closing::kReset || p.cut || !other->alive) {
    TimeOut(*other, other_link);
    return;
  }
  queue_.push_back([this, other, other_link, code] {
    if (other->alive) other->core->Disconnected(other_link, code, now);
  });
  // A goodbye that waits is acknowledged, and its sender hears that too.
  if (how == session::core::Closing::kLater && !node.leaving) {
    queue_.push_back([this, &node, link, code] {
      if (node.alive) node.core->Disconnected(link, code, now);
    });
  }
}

void Lab::TimeOut(Node& node, LinkId link) {
  // Fires kTimeoutMaxMs later, removes any pair still holding that link, and reports Disconnected
  // with code 0.
  Later(session::core::kTimeoutMaxMs, [this, &node, link] {
    std::erase_if(pairs_, [&](const Pair& p) {
      return (p.a == &node && p.la == link) || (p.b == &node && p.lb == link);
    });
    if (node.alive) node.core->Disconnected(link, 0, now);
  });
}

void Lab::Post(Node& node, const Endpoint& to, const session::core::Bytes& bytes) {
  node.sent_to.push_back(to);
  // Traffic to the coordinator's address skips routers, whatever the port; FromCoordinator
  // delivers without Passes too.
  if (to.ip == kCoordinatorIp) {
    ToCoordinator(node, to.port, bytes);
    return;
  }
  Node* target = At(to);
  // Unlike Connect, a refused datagram leaves no trace.
  if (target == nullptr || !target->alive || !Passes(node, *target)) return;
  queue_.push_back([this, target, from = node.at, bytes] {
    if (target->alive) target->core->Datagram(from, bytes, now);
  });
}

bool Lab::Passes(const Node& from, const Node& to) const {
  switch (to.router) {
    case Router::kNone:
      return true;
    case Router::kCone:
      // Only an exact endpoint counts. Example: a cone B lets A's datagram in only after B has
      // itself sent to A's ip and port.
      return std::find(to.sent_to.begin(), to.sent_to.end(), from.at) != to.sent_to.end();
    case Router::kClosed:
      return false;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

void Lab::Deliver(Node& node, const action::Deliver& d) {
  // A nonzero sender is a player message; Name gives "?" for an id no node holds. A notice that
  // fails to decode, or has another type, adds nothing.
  if (d.from != 0) {
    node.told.push_back(Name(d.from) + ": " + std::string(d.data.begin(), d.data.end()));
    return;
  }
  const auto notice = session_wire::DecodeSystem(d.data);
  if (!notice) return;
  switch (notice->type) {
    case session_wire::kSysCreatePlayer:
      node.told.push_back("add " + notice->name);
      break;
    case session_wire::kSysDestroyPlayer:
      node.told.push_back("delete " + notice->name);
      break;
    case session_wire::kSysSessionLost:
      node.told.push_back("lost");
      break;
    case session_wire::kSysHost:
      node.told.push_back("hosting");
      break;
    case session_wire::kSysHostChanged:
      node.told.push_back("host " + notice->name);
      break;
    case session_wire::kSysLinkDropped:
      node.told.push_back("dropped " + notice->name);
      break;
  }
}

// ---- The coordinator ---------------------------------------------------------------------------

void Lab::ToCoordinator(Node& from, std::uint16_t port, const session::core::Bytes& bytes) {
  auto d = coordinator_wire::Decode(bytes);
  if (!d) return;
  Datagram answer;
  // A register or join without the cookie gets only a challenge and is otherwise ignored. Every
  // other kind is answered sealed with the members' secret.
  if ((d->kind == Kind::kRegister || d->kind == Kind::kJoin) && d->cookie == kCookie) {
    // What answers a request with a cookie is sealed with it.
    seal_ = coordinator_wire::KeyOf(kCookie);
  } else if (d->kind == Kind::kRegister || d->kind == Kind::kJoin) {
    answer.kind = Kind::kChallenge;
    answer.cookie = kCookie;
    return FromCoordinator(from, kCoordinatorPort, answer);
  } else {
    seal_ = coordinator_wire::KeyOf(kSecret);
  }
  switch (d->kind) {
    case Kind::kRegister:
      coordinator_heard.push_back("register " + from.name);
      // The registrant always gets handle 1 and becomes the listed host, replacing any earlier
      // one.
      from.handle = 1;
      listed_host_ = &from;
      answer.kind = Kind::kRegistered;
      answer.session = kListing;
      answer.handle = from.handle;
      answer.secret = kSecret;
      answer.you = from.at;
      FromCoordinator(from, kCoordinatorPort, answer);
      break;
    case Kind::kJoin:
      coordinator_heard.push_back("join " + from.name);
      // Joiners get 2, 3 and so on, once each; a node that already has a handle keeps it.
      if (from.handle == 0) from.handle = next_handle_++;
      answer.kind = Kind::kJoined;
      answer.handle = from.handle;
      answer.secret = kSecret;
      answer.you = from.at;
      // Before any register, the answer names host 0 and an empty endpoint.
      answer.host = listed_host_ != nullptr ? listed_host_->handle : 0;
      answer.peer = listed_host_ != nullptr ? listed_host_->at : Endpoint{};
      FromCoordinator(from, kCoordinatorPort, answer);
      break;
    case Kind::kIntroduce: {
      Node* target = ByHandle(d->target);
      // A request naming an unknown handle gets no answer at all.
      if (target == nullptr) break;
      const bool look_up = (d->flags & coordinator_wire::kLookUpOnly) != 0;
      coordinator_heard.push_back((look_up ? "look up " : "introduce ") + from.name + " " +
                                  target->name);
      // The target is told first, as the coordinator does.
      if (!look_up) {
        Datagram intro;
        intro.kind = Kind::kIntro;
        intro.session = kListing;
        intro.handle = from.handle;
        intro.peer = from.at;
        seal_ = coordinator_wire::KeyOf(kSecret);
        FromCoordinator(*target, kCoordinatorPort, intro);
      }
      answer.kind = Kind::kIntroduced;
      answer.target = target->handle;
      answer.peer = target->at;
      FromCoordinator(from, kCoordinatorPort, answer);
      break;
    }
    case Kind::kRelay: {
      Node* target = ByHandle(d->target);
      // With relays switched off, or an unknown target, the request is ignored.
      if (target == nullptr || !relays) break;
      coordinator_heard.push_back("relay " + from.name + " " + target->name);
      // Two ports per relay from 50000 up: the first relay gets 50000 and 50001, the second 50002
      // and 50003. Tokens are 1000+n for the requester and 2000+n for the target.
      const auto base = static_cast<std::uint16_t>(50000 + 2 * relays_.size());
      relays_.push_back({{base, static_cast<std::uint16_t>(base + 1)},
                         {&from, target},
                         {1000 + relays_.size(), 2000 + relays_.size()}});
      const Relay& r = relays_.back();
      answer.kind = Kind::kRelayed;
      answer.target = target->handle;
      answer.relay_port = r.port[0];
      answer.token = r.token[0];
      FromCoordinator(from, kCoordinatorPort, answer);
      Datagram offer;
      offer.kind = Kind::kRelayOffer;
      offer.session = kListing;
      offer.handle = from.handle;
      offer.relay_port = r.port[1];
      offer.token = r.token[1];
      seal_ = coordinator_wire::KeyOf(kSecret);
      FromCoordinator(*target, kCoordinatorPort, offer);
      break;
    }
    case Kind::kRelayBind:
      for (Relay& r : relays_) {
        for (int side = 0; side < 2; ++side) {
          // A bind counts only on its own side's port, from that side's node, with that side's
          // token.
          if (r.port[side] != port || r.side[side] != &from || r.token[side] != d->token) continue;
          coordinator_heard.push_back((r.bound[side] ? "bind again " : "bind ") + from.name);
          r.bound[side] = true;
          Datagram bound;
          bound.kind = Kind::kRelayBound;
          // State 1 while the other side is unbound. At 2 both sides are told, each on its own
          // relay port.
          bound.state = r.bound[1 - side] ? 2 : 1;
          FromCoordinator(from, port, bound);
          if (bound.state == 2) FromCoordinator(*r.side[1 - side], r.port[1 - side], bound);
        }
      }
      break;
    default:
      break;
  }
}

void Lab::FromCoordinator(Node& to, std::uint16_t port, Datagram d) {
  // The bytes are sealed when queued, so seal_ must be set before each call. Changing it later
  // does not touch answers already queued.
  queue_.push_back([this, &to, port, bytes = coordinator_wire::EncodeSealed(d, seal_)] {
    if (to.alive) to.core->Datagram({kCoordinatorIp, port}, bytes, now);
  });
}

// ---- Looking on ---------------------------------------------------------------------------------

void Lab::Kill(Node& node) {
  // The dead node's pairs stay until its peers' timeouts fire. Its core is not pumped or ticked
  // again.
  node.alive = false;
  for (const Pair& p : pairs_) {
    if (p.a == &node) TimeOut(*p.b, p.lb);
    if (p.b == &node) TimeOut(*p.a, p.la);
  }
}

void Lab::Cut(Node& a, Node& b) {
  for (Pair& p : pairs_) {
    // Skipping pairs already cut keeps a second Cut from scheduling duplicate timeouts.
    if (!((p.a == &a && p.b == &b) || (p.a == &b && p.b == &a)) || p.cut) continue;
    p.cut = true;
    TimeOut(*p.a, p.la);
    TimeOut(*p.b, p.lb);
  }
}

void Lab::Leave(Node& node) {
  // The flag spans both Leave and Teardown, so none of their kLater closes echo back to this node.
  node.leaving = true;
  node.core->Leave();
  Pump();
  node.core->Teardown();
  Pump();
  node.leaving = false;
}

void Lab::Say(Node& node, const std::string& text) {
  std::deque<std::pair<std::uint32_t, session::core::Bytes>> sends;
  sends.emplace_back(0, session_wire::EncodeData(session::core::Bytes(text.begin(), text.end())));
  node.core->GameSends(std::move(sends), false, now);
  Pump();
}

void Lab::Forge(Node& from, Node& to, const session::core::Bytes& bytes) {
  // The bytes go straight into the receiver's core, bypassing the sender's core and the queue, and
  // with no Heard. Pump then carries the receiver's reaction.
  for (const Pair& p : pairs_) {
    if (p.cut) continue;
    if (p.a == &from && p.b == &to) to.core->Received(p.lb, bytes, now);
    if (p.b == &from && p.a == &to) to.core->Received(p.la, bytes, now);
  }
  Pump();
}

std::vector<std::string> Lab::Players(const Node& node) const {
  // Empty unless active; its own name comes first, then Present's order.
  if (node.core->phase() != Phase::kActive) return {};
  std::vector<std::string> out = {node.name};
  for (const session::Member& m : node.core->Present()) out.push_back(m.name);
  return out;
}

std::string Lab::HostOf(const Node& node) const {
  if (node.core->phase() != Phase::kActive) return "";
  if (node.core->Local().host) return node.name;
  for (const session::Member& m : node.core->Present())
    if (m.host) return m.name;
  return "";
}

std::string Lab::WayTo(const Node& from, const Node& to) const {
  // Matched by the target's own member id among the sender's links.
  const std::uint32_t id = to.core->Local().id;
  for (const session::LinkInfo& link : from.core->LinkWays())
    if (link.id == id) return session::WayName(link.way);
  return "";
}

std::string Lab::Name(std::uint32_t id) const {
  for (const auto& node : nodes_)
    if (node->core->Local().id == id) return node->name;
  return "?";
}

Node* Lab::At(const Endpoint& at) {
  for (auto& node : nodes_)
    if (node->at == at) return node.get();
  return nullptr;
}

Node* Lab::ByHandle(std::uint32_t handle) {
  for (auto& node : nodes_)
    if (node->handle == handle && handle != 0) return node.get();
  return nullptr;
}

Lab::Pair* Lab::FindPair(const Node* node, LinkId link) {
  for (Pair& p : pairs_)
    if ((p.a == node && p.la == link) || (p.b == node && p.lb == link)) return &p;
  return nullptr;
}

}  // namespace corelab
