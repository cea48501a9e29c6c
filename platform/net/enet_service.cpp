// The session service over ENet. One ENet host per peer carries every link of the full mesh.
// A network thread services it in bounded passes; the game thread only touches two queues (its
// sends, and what arrived), under a lock that is never held while the network is talked to.
// Who is in the session, and who hosts it, is decided in membership.cpp.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/net/enet_session.h"

namespace session {
namespace enet_detail {
namespace {

void Tune(ENetPeer* peer) {
  enet_peer_timeout(peer, 0, kTimeoutMinMs, kTimeoutMaxMs);
  enet_peer_ping_interval(peer, kPingMs);
}

struct PacketTag {
  std::shared_ptr<Outflow> flow;
  std::size_t cost = 0;
};

void FreePacket(ENetPacket* packet) {
  auto* tag = static_cast<PacketTag*>(packet->userData);
  if (tag == nullptr) return;
  tag->flow->bytes -= tag->cost;
  tag->flow->meter->Sub(tag->cost);
  delete tag;
  packet->userData = nullptr;
}

struct EnetLibrary {
  EnetLibrary() : ok(enet_initialize() == 0) {}
  ~EnetLibrary() {
    if (ok) enet_deinitialize();
  }
  bool ok;
};

bool EnetReady() {
  static EnetLibrary library;
  return library.ok;
}

// The service whose host the calling thread is servicing: ENet hands raw datagrams to a plain
// callback that knows only the host.
thread_local EnetService* t_servicing = nullptr;

struct Servicing {
  explicit Servicing(EnetService* service) : previous(t_servicing) { t_servicing = service; }
  ~Servicing() { t_servicing = previous; }
  EnetService* previous;
};

int ENET_CALLBACK Intercept(ENetHost* host, ENetEvent*) {
  if (t_servicing == nullptr) return 0;
  return t_servicing->OnRaw(host->receivedAddress, {host->receivedData, host->receivedDataLength})
             ? 1
             : 0;
}

}  // namespace

EnetService::EnetService(const Config& config, std::function<void()> waker)
    : config_(config), waker_(std::move(waker)) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EnetService::~EnetService() {
  Leave();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
  if (host_ != nullptr) enet_host_destroy(host_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void EnetService::SetError(const std::string& why) {
  std::lock_guard lock(xmu_);
  error_ = why;
}

bool EnetService::Search(std::vector<FoundSession>& found) {
  std::string why;
  bool ok = RunSearch(config_, found, why);
  if (!ok) SetError(why);
  return ok;
}

bool EnetService::EnsureHost() {
  if (host_ != nullptr) return true;
  ENetAddress address{};
  address.host = config_.scope == Scope::kLoopback ? htonl(0x7F000001) : ENET_HOST_ANY;
  for (int i = 0; i <= kPortTries && host_ == nullptr; ++i) {
    // Several sessions on one machine each take the next free port; the last try takes any.
    address.port = i < kPortTries ? static_cast<enet_uint16>(config_.session_port + i) : 0;
    host_ = enet_host_create(&address, kMaxPeers, 1, 0, 0);
  }
  if (host_ == nullptr) {
    SetError("no free port for the session");
    return false;
  }
  host_->maximumPacketSize = session_wire::kMaxDataLength + 1;
  host_->maximumWaitingData = Limits::kTransportPerLink;
  // The coordinator's datagrams and the probes of Internet games share the socket.
  host_->intercept = Intercept;
  return true;
}

void EnetService::StartThread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void EnetService::ClearInbox() {
  std::lock_guard lock(xmu_);
  for (const Entry& e : inbox_) meter_.Sub(e.cost);
  inbox_.clear();
  inbox_charge_.clear();
  meter_.Sub(sends_bytes_);
  sends_.clear();
  sends_bytes_ = 0;
  sends_overflow_ = false;
}

bool EnetService::Create(const std::string& session_name, int max_players,
                         const std::string& player_name, Member& local) {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::kIdle) {
    SetError("a session is already open");
    return false;
  }
  ClearInbox();
  if (!EnsureHost()) return false;
  if (!responder_.Open(config_)) {
    responder_.Close();
    SetError("the search port cannot be opened");
    return false;
  }
  for (auto& byte : instance_) byte = static_cast<std::uint8_t>(RandomU64());
  session_name_ = session_wire::ClipName(session_name);
  limit_ = std::clamp(max_players, 1, 255);
  local_name_ = session_wire::ClipName(player_name);
  local_id_ = NewId();
  local_seq_ = 1;
  next_seq_ = 2;
  host_id_ = local_id_;
  is_host_ = true;
  joinable_ = true;
  lost_ = false;
  phase_ = Phase::kActive;
  active_ = true;
  local = {local_id_, local_name_, true};
  // Listed as an Internet game while the coordinator can be reached.
  LeaveListing();
  if (ResolveCoordinator()) StartListing(Listing::kRegistering, 0, false);
  StartThread();
  return true;
}

bool EnetService::Join(const FoundSession& session, const std::string& player_name, Member& local,
                       std::vector<Member>& present) {
  std::unique_lock lock(mu_);
  if (phase_ != Phase::kIdle) {
    SetError("a session is already open");
    return false;
  }
  ClearInbox();
  if (!EnsureHost()) return false;
  LeaveListing();
  const bool coordinator = ResolveCoordinator();
  instance_ = session.instance;
  session_name_ = session.name;
  local_name_ = session_wire::ClipName(player_name);
  lost_ = false;
  joinable_ = true;
  refused_running_ = false;
  phase_ = Phase::kConnecting;
  if (session.listing != 0) {
    // An Internet game: the coordinator says how to reach its host.
    if (!coordinator) {
      phase_ = Phase::kIdle;
      SetError("the coordinator of Internet games is not known");
      return false;
    }
    StartListing(Listing::kJoining, session.listing, true);
  } else {
    ENetAddress address{};
    address.host = htonl(session.ip);
    address.port = session.port;
    ConnectToHost(address, Way::kDirect);
    if (phase_ != Phase::kConnecting) {
      phase_ = Phase::kIdle;
      return false;
    }
  }
  enet_host_flush(host_);
  StartThread();
  const int deadline = session.listing != 0 ? kInternetJoinDeadlineMs : kJoinDeadlineMs;
  bool settled = join_cv_.wait_for(lock, std::chrono::milliseconds(deadline), [&] {
    return phase_ == Phase::kActive || phase_ == Phase::kFailed;
  });
  if (!settled || phase_ != Phase::kActive) {
    if (!settled) SetError("no answer from the session");
    Teardown();
    // Nothing of a join that failed may reach the next session.
    ClearInbox();
    return false;
  }
  local = {local_id_, local_name_, false};
  present.clear();
  for (const Remote& r : members_) present.push_back({r.id, r.name, r.id == host_id_});
  return true;
}

void EnetService::ConnectToHost(const ENetAddress& address, Way way) {
  ENetPeer* peer = enet_host_connect(host_, &address, 1, 0);
  if (peer == nullptr) {
    FailJoin("cannot connect");
    return;
  }
  Tune(peer);
  Link link{Role::kToHost,
            0,
            0,
            0,
            {},
            0,
            enet_time_get(),
            std::make_shared<Outflow>(Outflow{0, &meter_})};
  link.way = way;
  links_[peer] = std::move(link);
  host_ip_ = ntohl(address.host);
}

void EnetService::ConnectToMember(Remote& r, const ENetAddress& address, Way way) {
  ENetPeer* out = enet_host_connect(host_, &address, 1, 0);
  if (out == nullptr) {
    FailJoin("a player of the session cannot be reached");
    return;
  }
  Tune(out);
  r.peer = out;
  r.way = way;
  Link link{Role::kMeshOut,
            r.id,
            0,
            0,
            {},
            0,
            enet_time_get(),
            std::make_shared<Outflow>(Outflow{0, &meter_})};
  link.way = way;
  links_[out] = std::move(link);
}

void EnetService::Send(std::uint32_t to, std::span<const std::uint8_t> data) {
  if (!active_ || data.size() > session_wire::kMaxDataLength) return;
  {
    std::lock_guard lock(xmu_);
    const std::size_t cost = data.size() + 1 + Limits::kEntryCost;
    if (sends_bytes_ + cost > Limits::kSendQueue) {
      // The network side has stopped taking sends: the session cannot keep its promise.
      sends_overflow_ = true;
    } else {
      sends_.emplace_back(to, session_wire::EncodeData(data));
      sends_bytes_ += cost;
      meter_.Add(cost);
    }
  }
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

bool EnetService::Next(Incoming& out) {
  std::lock_guard lock(xmu_);
  if (inbox_.empty()) return false;
  Entry& e = inbox_.front();
  out = std::move(e.in);
  meter_.Sub(e.cost);
  auto it = inbox_charge_.find(e.charge);
  if (it != inbox_charge_.end() && (it->second -= e.cost) == 0) inbox_charge_.erase(it);
  inbox_.pop_front();
  return true;
}

void EnetService::Leave() {
  std::lock_guard lock(mu_);
  if (host_ == nullptr || links_.empty()) {
    Teardown();
    return;
  }
  // What the game sent last goes out before the goodbyes.
  PumpSends();
  for (auto& [peer, link] : links_) enet_peer_disconnect_later(peer, kByeData);
  // Give the goodbyes a moment to be acknowledged so the others see an orderly departure.
  Servicing servicing(this);
  enet_uint32 start = enet_time_get();
  ENetEvent event;
  std::size_t left = links_.size();
  while (left > 0 && enet_time_get() - start < 300) {
    if (enet_host_service(host_, &event, 10) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) --left;
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  Teardown();
}

void EnetService::DropHeld(Link& link) {
  meter_.Sub(link.held_bytes);
  link.held.clear();
  link.held_bytes = 0;
}

void EnetService::ForgetLink(ENetPeer* peer, enet_uint32 how) {
  auto it = links_.find(peer);
  if (it != links_.end()) {
    DropHeld(it->second);
    links_.erase(it);
  }
  enet_peer_disconnect_now(peer, how);
}

void EnetService::Teardown() {
  // Tell whoever still listens at once, so a failed join does not linger on the host's list.
  std::vector<ENetPeer*> peers;
  for (auto& [peer, link] : links_) peers.push_back(peer);
  for (ENetPeer* peer : peers) ForgetLink(peer, kByeData);
  for (Remote& r : members_) meter_.Sub(r.outbox_bytes);
  members_.clear();
  claims_.clear();
  cuts_.clear();
  drops_.clear();
  responder_.Close();
  LeaveListing();
  phase_ = Phase::kIdle;
  active_ = false;
  is_host_ = false;
  host_id_ = 0;
  host_down_ = false;
  local_id_ = 0;
  if (host_ != nullptr) enet_host_flush(host_);
  std::lock_guard lock(xmu_);
  meter_.Sub(sends_bytes_);
  sends_.clear();
  sends_bytes_ = 0;
  sends_overflow_ = false;
}

void EnetService::Run() {
  Servicing servicing(this);
  for (;;) {
    int fds[3] = {-1, -1, -1};
    bool busy = false;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      PumpSends();
      ProcessDeferred();
      ENetEvent event;
      int events = 0;
      // A bounded number of events a pass: a flood waits for the next pass, the game does not.
      while (events < kEventsPerPass && enet_host_service(host_, &event, 0) > 0) {
        Handle(event);
        ProcessDeferred();
        ++events;
      }
      busy = events == kEventsPerPass;
      if (responder_.IsOpen() && phase_ == Phase::kActive && is_host_)
        responder_.Serve(DiscoveryInfo());
      Housekeeping();
      CoordinatorStep(enet_time_get());
      ProcessDeferred();
      enet_host_flush(host_);
      fds[0] = static_cast<int>(host_->socket);
      fds[1] = wake_fd_;
      fds[2] = responder_.Fd();
    }
    if (wake_due_.exchange(false) && waker_) waker_();
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    if (poll(p, fds[2] >= 0 ? 3 : 2, busy ? 0 : 10) > 0 && (p[1].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
  }
}

void EnetService::PumpSends() {
  std::deque<std::pair<std::uint32_t, Bytes>> sends;
  bool overflow = false;
  {
    std::lock_guard lock(xmu_);
    sends.swap(sends_);
    meter_.Sub(sends_bytes_);
    sends_bytes_ = 0;
    overflow = sends_overflow_;
    sends_overflow_ = false;
  }
  if (phase_ != Phase::kActive) return;
  if (overflow) lost_ = true;
  for (auto& [to, bytes] : sends)
    for (Remote& r : members_)
      if (to == 0 || r.id == to) Post(r, bytes);
}

void EnetService::Handle(const ENetEvent& event) {
  ENetPeer* peer = event.peer;
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
      auto it = links_.find(peer);
      if (it == links_.end()) {
        // A newcomer may reach us while our own join is still settling.
        if (phase_ == Phase::kIdle || phase_ == Phase::kFailed) {
          enet_peer_reset(peer);
          return;
        }
        std::size_t unconfirmed = std::count_if(links_.begin(), links_.end(), [](const auto& l) {
          return l.second.role == Role::kIncoming && l.second.member == 0;
        });
        if (unconfirmed >= Limits::kUnconfirmedLinks) {
          enet_peer_disconnect_now(peer, 0);
          return;
        }
        Tune(peer);
        Link link{Role::kIncoming,
                  0,
                  0,
                  0,
                  {},
                  0,
                  enet_time_get(),
                  std::make_shared<Outflow>(Outflow{0, &meter_})};
        link.way = WayOf(peer->address);
        links_[peer] = std::move(link);
      } else if (it->second.role == Role::kToHost) {
        SendOn(peer, session_wire::EncodeHello(
                         {config_.app, instance_, coordinator_.handle, local_name_}));
      } else if (it->second.role == Role::kMeshOut) {
        SendOn(peer, session_wire::EncodeMeshHello({instance_, local_id_, local_key_}));
      }
      break;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
      auto it = links_.find(peer);
      if (it != links_.end())
        OnReceive(peer, it->second, {event.packet->data, event.packet->dataLength});
      enet_packet_destroy(event.packet);
      break;
    }
    case ENET_EVENT_TYPE_DISCONNECT:
      OnDisconnect(peer, event.data);
      break;
    case ENET_EVENT_TYPE_NONE:
      break;
  }
}

void EnetService::OnDisconnect(ENetPeer* peer, enet_uint32 data) {
  auto it = links_.find(peer);
  if (it == links_.end()) return;
  const Role role = it->second.role;
  const std::uint32_t member = it->second.member;
  DropHeld(it->second);
  links_.erase(it);
  Remote* r = member != 0 ? FindRemote(member) : nullptr;
  if (r != nullptr && r->peer == peer) {
    r->peer = nullptr;
    r->ready = false;
  }
  const Down why = data == kByeData    ? Down::kBye
                   : data == kKickData ? Down::kKicked
                                       : Down::kTimeout;
  if (phase_ == Phase::kConnecting || phase_ == Phase::kMeshing) {
    if (role == Role::kToHost) {
      FailJoin(why == Down::kKicked ? "the session dropped this player"
                                    : "no answer from the session");
    } else if (role == Role::kMeshOut && why != Down::kBye) {
      FailJoin("a player of the session cannot be reached");
    } else if (r != nullptr) {
      // A member leaving while we join: the host's notice will follow; the join goes on.
      r->down = true;
      r->needed = false;
      CheckJoinDone();
    }
    return;
  }
  if (r != nullptr) LinkDown(member, why);
}

void EnetService::OnReceive(ENetPeer* peer, Link& link, std::span<const std::uint8_t> bytes) {
  auto packet = session_wire::DecodePacket(bytes);
  if (!packet) return;
  const bool from_host = link.member != 0 && link.member == host_id_ && !is_host_;
  switch (packet->kind) {
    case PacketKind::kData:
      if (link.member != 0) {
        if (!Deliver(link.member, std::move(packet->data), link.member))
          drops_.push_back(link.member);
      } else if (link.claimed != 0 && link.held_bytes + packet->data.size() + Limits::kEntryCost <=
                                          Limits::kHeldPerLink) {
        link.held_bytes += packet->data.size() + Limits::kEntryCost;
        meter_.Add(packet->data.size() + Limits::kEntryCost);
        link.held.push_back(std::move(packet->data));
      } else {
        // A stranger, or a newcomer past what may be held for it: no player to tell.
        ForgetLink(peer, 0);
      }
      break;
    case PacketKind::kHello:
      if (link.role == Role::kIncoming && link.member == 0 && link.claimed == 0) {
        if (is_host_ && phase_ == Phase::kActive) {
          Admit(peer, link, packet->hello);
        } else {
          SendOn(peer, session_wire::EncodeRefuse(RefuseReason::kNotHost));
          enet_peer_disconnect_later(peer, kByeData);
        }
      }
      break;
    case PacketKind::kWelcome:
      if (link.role == Role::kToHost && phase_ == Phase::kConnecting)
        OnWelcome(peer, link, packet->welcome);
      break;
    case PacketKind::kRefuse:
      if (link.role == Role::kToHost && phase_ == Phase::kConnecting) {
        switch (packet->refuse) {
          case RefuseReason::kFull:
            FailJoin("the session is full");
            break;
          case RefuseReason::kUnknownInstance:
            FailJoin("the session no longer exists");
            break;
          case RefuseReason::kNotHost:
            FailJoin("that peer no longer hosts the session");
            break;
          case RefuseReason::kRunning:
            refused_running_ = true;
            FailJoin("the game is already running");
            break;
        }
      }
      break;
    case PacketKind::kJoined:
      if (from_host) OnJoined(packet->joined);
      break;
    case PacketKind::kLeft:
      if (from_host) OnLeft(packet->left_id);
      break;
    case PacketKind::kMeshHello:
      if (link.role == Role::kIncoming && link.member == 0 && link.claimed == 0 &&
          packet->mesh.instance == instance_ && packet->mesh.id != 0 &&
          packet->mesh.id != local_id_) {
        link.claimed = packet->mesh.id;
        link.claimed_key = packet->mesh.key;
        TryClaim(peer, link);
      }
      break;
    case PacketKind::kMeshOk:
      if (link.role == Role::kMeshOut) {
        if (Remote* r = FindRemote(link.member); r != nullptr && r->peer == peer && !r->ready) {
          MarkReady(*r);
          CheckJoinDone();
        }
      }
      break;
    case PacketKind::kReport:
      if (is_host_ && phase_ == Phase::kActive && link.member != 0)
        OnReport(link.member, packet->report);
      break;
    case PacketKind::kRoster:
      if (phase_ == Phase::kActive && link.member != 0) OnRoster(link.member, packet->roster);
      break;
    case PacketKind::kContact:
      if (Remote* r = link.member != 0 ? FindRemote(link.member) : nullptr) {
        r->handle = packet->contact.handle;
        // The session is listed now: this peer takes a place there too, so that players who
        // come through the coordinator can reach it.
        if (packet->contact.listing != 0 && coordinator_.known &&
            coordinator_.state == Listing::kOff)
          StartListing(Listing::kJoining, packet->contact.listing, false);
      }
      break;
  }
}

void EnetService::OnWelcome(ENetPeer* peer, Link& link, const session_wire::Welcome& welcome) {
  local_id_ = welcome.id;
  local_seq_ = welcome.seq;
  local_key_ = welcome.key;
  limit_ = welcome.limit;
  members_.clear();
  std::uint32_t host = 0;
  const enet_uint32 now = enet_time_get();
  const Way host_way = link.way;
  for (const auto& m : welcome.members) {
    if (m.id == local_id_ || FindRemote(m.id) != nullptr) continue;
    if (static_cast<int>(members_.size()) + 1 >= std::max(limit_, 1)) break;
    Remote r;
    r.id = m.id;
    r.seq = m.seq;
    r.name = m.name;
    r.needed = true;
    r.listed_at = now;
    r.handle = m.handle;
    if (m.ip == 0 && m.port == 0 && host == 0) {
      host = m.id;
      r.peer = peer;
      r.way = host_way;
      r.ip = ntohl(peer->address.host);
      r.port = peer->address.port;
    } else {
      // The host knows its neighbours on its own machine by loopback; from elsewhere they are
      // at the host's address.
      r.ip = IsLoopback(m.ip) && !IsLoopback(host_ip_) ? host_ip_ : m.ip;
      r.port = m.port;
    }
    members_.push_back(std::move(r));
  }
  if (host == 0) {
    FailJoin("the session answered with a malformed welcome");
    return;
  }
  host_id_ = host;
  link.member = host;
  MarkReady(*FindRemote(host));
  phase_ = Phase::kMeshing;
  // A listed session: this peer takes its place there too (a joiner through the coordinator
  // already has one), and reaches the members the coordinator knows by the ways it offers.
  if (welcome.listing != 0 && coordinator_.known && coordinator_.state == Listing::kOff)
    StartListing(Listing::kJoining, welcome.listing, false);
  const bool listing = coordinator_.state != Listing::kOff;
  for (Remote& r : members_) {
    if (r.peer != nullptr) continue;
    if (listing && r.handle != 0) {
      StartReach(r.id, r.handle, {{r.ip, r.port}}, now);
      continue;
    }
    ENetAddress address{};
    address.host = htonl(r.ip);
    address.port = r.port;
    ConnectToMember(r, address, Way::kDirect);
    if (phase_ != Phase::kMeshing) return;
  }
  CheckJoinDone();
}

void EnetService::CheckJoinDone() {
  if (phase_ != Phase::kMeshing) return;
  for (const Remote& r : members_)
    if (r.needed && !r.ready) return;
  phase_ = Phase::kActive;
  active_ = true;
  join_cv_.notify_all();
}

void EnetService::FailJoin(const std::string& why) {
  SetError(why);
  phase_ = Phase::kFailed;
  join_cv_.notify_all();
}

void EnetService::Admit(ENetPeer* peer, Link& link, const session_wire::Hello& hello) {
  if (hello.app != config_.app || hello.instance != instance_) {
    SendOn(peer, session_wire::EncodeRefuse(RefuseReason::kUnknownInstance));
    enet_peer_disconnect_later(peer, kByeData);
    return;
  }
  if (!joinable_) {
    SendOn(peer, session_wire::EncodeRefuse(RefuseReason::kRunning));
    enet_peer_disconnect_later(peer, kByeData);
    return;
  }
  if (static_cast<int>(members_.size()) + 1 >= limit_) {
    SendOn(peer, session_wire::EncodeRefuse(RefuseReason::kFull));
    enet_peer_disconnect_later(peer, kByeData);
    return;
  }
  Remote r;
  r.id = NewId();
  r.seq = next_seq_++;
  r.name = hello.name;
  r.key = RandomU64() | 1;
  r.ip = ntohl(peer->address.host);
  r.port = peer->address.port;
  r.listed_at = enet_time_get();
  r.handle = hello.handle;
  r.way = link.way;

  session_wire::Welcome welcome;
  welcome.id = r.id;
  welcome.seq = r.seq;
  welcome.key = r.key;
  welcome.limit = static_cast<std::uint8_t>(limit_);
  welcome.listing = Listed() ? coordinator_.session : 0;
  welcome.members.push_back({local_id_, local_seq_, 0, 0, coordinator_.handle, local_name_});
  for (const Remote& m : members_)
    welcome.members.push_back({m.id, m.seq, m.ip, m.port, m.handle, m.name});
  std::sort(welcome.members.begin(), welcome.members.end(),
            [](const auto& a, const auto& b) { return a.seq < b.seq; });

  Bytes joined = session_wire::EncodeJoined({r.id, r.seq, r.key, r.handle, r.name});
  for (Remote& m : members_) Post(m, joined);
  SendOn(peer, session_wire::EncodeWelcome(welcome));

  link.member = r.id;
  r.peer = peer;
  r.ready = true;
  Notice(session_wire::kSysCreatePlayer, r.id, r.name, 0);
  members_.push_back(std::move(r));
}

void EnetService::OnJoined(const session_wire::Joined& joined) {
  if (ListMember(joined, host_id_)) ClaimPending();
}

bool EnetService::ListMember(const session_wire::Joined& m, std::uint32_t told_by) {
  if (m.id == local_id_ || FindRemote(m.id) != nullptr) return false;
  if (static_cast<int>(members_.size()) + 1 >= std::max(limit_, 1)) return false;
  Remote r;
  r.id = m.id;
  r.seq = m.seq;
  r.name = m.name;
  r.key = m.key;
  r.handle = m.handle;
  r.listed_at = enet_time_get();
  members_.push_back(std::move(r));
  Notice(session_wire::kSysCreatePlayer, m.id, m.name, told_by);
  return true;
}

void EnetService::ClaimPending() {
  std::vector<ENetPeer*> waiting;
  for (auto& [peer, link] : links_)
    if (link.claimed != 0 && link.member == 0) waiting.push_back(peer);
  for (ENetPeer* peer : waiting) {
    auto it = links_.find(peer);
    if (it != links_.end()) TryClaim(peer, it->second);
  }
}

void EnetService::OnLeft(std::uint32_t id) {
  if (id == local_id_) {
    // The host has dropped us.
    lost_ = true;
    return;
  }
  RemoveMember(id, false, host_id_);
}

void EnetService::TryClaim(ENetPeer* peer, Link& link) {
  Remote* r = FindRemote(link.claimed);
  if (r == nullptr || r->key == 0 || r->key != link.claimed_key || r->peer != nullptr) return;
  link.member = r->id;
  r->peer = peer;
  r->way = link.way;
  r->down = false;
  r->ip = ntohl(peer->address.host);
  r->port = peer->address.port;
  SendOn(peer, session_wire::EncodeMeshOk());
  MarkReady(*r);
  meter_.Sub(link.held_bytes);
  link.held_bytes = 0;
  for (Bytes& data : link.held)
    if (!Deliver(r->id, std::move(data), r->id)) drops_.push_back(r->id);
  link.held.clear();
  CheckJoinDone();
}

void EnetService::MarkReady(Remote& remote) {
  remote.ready = true;
  meter_.Sub(remote.outbox_bytes);
  remote.outbox_bytes = 0;
  for (const Bytes& bytes : remote.outbox) SendOn(remote.peer, bytes);
  remote.outbox.clear();
}

void EnetService::SendOn(ENetPeer* peer, const Bytes& bytes) {
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) return;
  auto it = links_.find(peer);
  if (it != links_.end()) {
    const std::size_t cost = bytes.size() + Limits::kEntryCost;
    it->second.out->bytes += cost;
    meter_.Add(cost);
    packet->userData = new PacketTag{it->second.out, cost};
    packet->freeCallback = FreePacket;
  }
  if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
}

void EnetService::Post(Remote& remote, const Bytes& bytes) {
  if (remote.down) return;  // on its way out; the host's notice follows
  const std::size_t cost = bytes.size() + Limits::kEntryCost;
  if (remote.ready && remote.peer != nullptr) {
    auto it = links_.find(remote.peer);
    if (it != links_.end() && it->second.out->bytes + cost > Limits::kOutboxPerMember) {
      drops_.push_back(remote.id);
      return;
    }
    SendOn(remote.peer, bytes);
  } else {
    if (remote.outbox_bytes + cost > Limits::kOutboxPerMember) {
      drops_.push_back(remote.id);
      return;
    }
    remote.outbox.push_back(bytes);
    remote.outbox_bytes += cost;
    meter_.Add(cost);
  }
}

bool EnetService::Deliver(std::uint32_t from, Bytes data, std::uint32_t charge) {
  const std::size_t cost = data.size() + Limits::kEntryCost;
  std::lock_guard lock(xmu_);
  if (charge != 0 && inbox_charge_[charge] + cost > Limits::kInboxPerMember) return false;
  inbox_.push_back({{from, std::move(data)}, charge, cost});
  inbox_charge_[charge] += cost;
  meter_.Add(cost);
  wake_due_ = true;
  return true;
}

void EnetService::Notice(std::uint32_t type, std::uint32_t id, const std::string& name,
                         std::uint32_t charge) {
  // Notices a member's packets caused count against that member, so a host that churns its
  // list cannot grow ours without bound.
  if (!Deliver(0, session_wire::EncodeSystem(type, id, name), charge)) drops_.push_back(charge);
}

void EnetService::ProcessDeferred() {
  if (phase_ == Phase::kConnecting || phase_ == Phase::kMeshing) {
    if (lost_) FailJoin("the session dropped this player");
    lost_ = false;
    drops_.clear();
    return;
  }
  if (phase_ != Phase::kActive) {
    lost_ = false;
    drops_.clear();
    return;
  }
  while (!drops_.empty() && !lost_) {
    std::uint32_t id = drops_.back();
    drops_.pop_back();
    Remote* r = FindRemote(id);
    if (r == nullptr || r->down) continue;
    Notice(session_wire::kSysLinkDropped, id, r->name, 0);
    if (r->peer != nullptr) ForgetLink(r->peer, kKickData);
    r->peer = nullptr;
    r->ready = false;
    LinkDown(id, Down::kAbuse);
  }
  drops_.clear();
  if (lost_) {
    lost_ = false;
    Notice(session_wire::kSysSessionLost, 0, {}, 0);
    Teardown();
  }
}

EnetService::Remote* EnetService::FindRemote(std::uint32_t id) {
  for (Remote& r : members_)
    if (r.id == id) return &r;
  return nullptr;
}

std::uint32_t EnetService::NewId() {
  for (;;) {
    auto id = static_cast<std::uint32_t>(RandomU64());
    if (id != 0 && id != local_id_ && FindRemote(id) == nullptr) return id;
  }
}

session_wire::DiscoveryReply EnetService::DiscoveryInfo() const {
  session_wire::DiscoveryReply info;
  info.instance = instance_;
  info.session_port = host_->address.port;
  info.players = static_cast<std::uint8_t>(std::min<std::size_t>(members_.size() + 1, 255));
  info.limit = static_cast<std::uint8_t>(limit_);
  info.name = session_name_;
  return info;
}

}  // namespace enet_detail

std::unique_ptr<Service> MakeEnetService(const Config& config, std::function<void()> waker) {
  if (!enet_detail::EnetReady()) return nullptr;
  return std::make_unique<enet_detail::EnetService>(config, std::move(waker));
}

}  // namespace session
