// The session service over ENet. One ENet host per peer carries every link of the full mesh.
// A network thread services it in bounded passes; the game thread only touches two queues (its
// sends, and what arrived), under a lock that is never held while the network is talked to.
// What the protocol does with each event is decided in core/; this file only translates.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/net/enet_session.h"

namespace session {
namespace enet_detail {
namespace {

using core::Millis;

// Both the peers this side dials (Carry Connect) and the ones that dial in (Handle) get the same
// timing. A timeout limit of 0 keeps ENet's default limit, while the core's minimum and maximum
// bound how long a silent peer is kept.
void Tune(ENetPeer* peer) {
  enet_peer_timeout(peer, 0, core::kTimeoutMinMs, core::kTimeoutMaxMs);
  enet_peer_ping_interval(peer, core::kPingMs);
}

core::Endpoint FromEnet(const ENetAddress& a) { return {ntohl(a.host), a.port}; }

ENetAddress ToEnet(const core::Endpoint& e) {
  ENetAddress a{};
  a.host = htonl(e.ip);
  a.port = e.port;
  return a;
}

// Rides on each reliable packet as userData so that freeing the packet can return its charge. The
// shared_ptr keeps the link's Outflow alive after Unmap erases the Wire, because ENet may still
// hold the packet.
struct PacketTag {
  std::shared_ptr<Outflow> flow;
  std::size_t cost = 0;
};

// ENet calls this when it destroys the packet, whether after acknowledgement, on reset or when
// enet_peer_send refuses it. The charge that SendOn added is taken off both the link's Outflow and
// the shared meter. Clearing userData makes a second call a no-op.
void FreePacket(ENetPacket* packet) {
  auto* tag = static_cast<PacketTag*>(packet->userData);
  if (tag == nullptr) return;
  tag->flow->bytes -= tag->cost;
  tag->flow->meter->Sub(tag->cost);
  delete tag;
  packet->userData = nullptr;
}

// Held in a function-local static, so enet_initialize runs once per process on first use, and
// deinitialize runs at exit only if it succeeded.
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

// Sets the servicing service for this thread's enet_host_service calls and restores the previous
// one on scope exit, so nested or sequential uses on one thread do not leave a stale pointer.
struct Servicing {
  explicit Servicing(EnetService* service) : previous(t_servicing) { t_servicing = service; }
  ~Servicing() { t_servicing = previous; }
  EnetService* previous;
};

// Returning 1 tells ENet the datagram was consumed; returning 0 lets ENet parse it as transport
// traffic. With no service set on this thread, everything goes to ENet.
int ENET_CALLBACK Intercept(ENetHost* host, ENetEvent*) {
  if (t_servicing == nullptr) return 0;
  return t_servicing->OnRaw(host->receivedAddress, {host->receivedData, host->receivedDataLength})
             ? 1
             : 0;
}

}  // namespace

// The core shares meter_ with this service, and RandomU64 supplies its randomness. The eventfd is
// non-blocking, so Send's write and Run's drain never block.
EnetService::EnetService(const Config& config, std::function<void()> waker)
    : config_(config),
      waker_(std::move(waker)),
      core_({config.app, config.ways, config.keepalive_ms}, meter_, [] { return RandomU64(); }) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Leave runs first, while the network thread may still be looping; it takes mu_, so it interleaves
// with whole passes. Only after the thread is joined is host_ destroyed, since the thread reads
// host_ on every pass.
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

// Runs entirely on the caller's thread without mu_, blocking for the search's own duration.
bool EnetService::Search(std::vector<FoundSession>& found) {
  std::string why;
  bool ok = RunSearch(config_, found, why);
  if (!ok) SetError(why);
  return ok;
}

// The host survives from one session to the next and is created only once. For example, with
// session_port 7000 the tries are 7000 through 7015, then port 0, which lets the system pick any
// free port. The arguments are kMaxPeers peers, one channel and no bandwidth limits.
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
  host_->maximumPacketSize = session_wire::kMaxPacketLength;
  host_->maximumWaitingData = Limits::kTransportPerLink;
  // The coordinator's datagrams and the probes of Internet games share the socket.
  host_->intercept = Intercept;
  return true;
}

// getaddrinfo blocks on name resolution and takes the first IPv4 answer. Local addresses are
// gathered only when a coordinator resolved. This reads host_, so it must follow a successful
// EnsureHost.
core::Whereabouts EnetService::Where() const {
  core::Whereabouts where;
  if (!config_.coordinator_host.empty() && config_.coordinator_port != 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(config_.coordinator_host.c_str(), nullptr, &hints, &list) == 0 && list) {
      where.coordinator =
          core::Endpoint{ntohl(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr),
                         config_.coordinator_port};
      freeaddrinfo(list);
    }
  }
  // The session socket's own addresses, for players behind the same router; only the
  // coordinator is told them.
  if (!where.coordinator) return where;
  const std::uint16_t port = host_->address.port;
  // A host bound to one address (the loopback scope) has exactly that one local address. Only a
  // wildcard bind walks the interfaces.
  if (host_->address.host != ENET_HOST_ANY) {
    where.locals.push_back({ntohl(host_->address.host), port});
    return where;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return where;
  // Only IPv4 interfaces that are up and not loopback are offered, and at most kMaxLocals of them.
  for (ifaddrs* i = list; i != nullptr && where.locals.size() < coordinator_wire::kMaxLocals;
       i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    core::AddCandidate(where.locals,
                       {ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr), port});
  }
  freeifaddrs(list);
  return where;
}

// One thread for the service's lifetime, reused across sessions. It stops only when the destructor
// sets stop_.
void EnetService::StartThread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

// Hands back the meter charge of both queues before dropping them, so the meter reflects only live
// data.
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
  // Even a refused Create goes to the core, with empty whereabouts, so that its Fail action
  // records the reason through SetError.
  if (core_.phase() != core::Phase::kIdle) {
    // Refused by the core, which says why.
    core_.Create(session_name, max_players, player_name, {}, enet_time_get());
    Apply();
    return false;
  }
  ClearInbox();
  if (!EnsureHost()) return false;
  // Open may already have marked the responder as wanted, so Close is still needed before failing.
  // The host is kept for a later try.
  if (!responder_.Open(config_)) {
    responder_.Close();
    SetError("the search port cannot be opened");
    return false;
  }
  core_.Create(session_name, max_players, player_name, Where(), enet_time_get());
  Apply();
  local = core_.Local();
  StartThread();
  return true;
}

bool EnetService::Join(const FoundSession& session, const std::string& player_name, Member& local,
                       std::vector<Member>& present) {
  // A unique_lock is needed because wait_for releases mu_ while waiting. That lets the network
  // thread run the passes that settle the join.
  std::unique_lock lock(mu_);
  if (core_.phase() != core::Phase::kIdle || !session.Joinable()) {
    // Refused by the core, which says why.
    core_.Join(session, player_name, {}, enet_time_get());
    Apply();
    return false;
  }
  ClearInbox();
  if (!EnsureHost()) return false;
  const bool started = core_.Join(session, player_name, Where(), enet_time_get());
  Apply();
  if (!started) return false;
  // Pushes the connect out at once instead of waiting for the thread's first pass.
  enet_host_flush(host_);
  StartThread();
  const Millis deadline =
      session.listing != 0 ? core::kInternetJoinDeadlineMs : core::kJoinDeadlineMs;
  // Tells Apply to notify join_cv_ once the phase becomes active or failed.
  waiting_ = true;
  bool settled = join_cv_.wait_for(lock, std::chrono::milliseconds(deadline), [&] {
    return core_.phase() == core::Phase::kActive || core_.phase() == core::Phase::kFailed;
  });
  waiting_ = false;
  // On a timeout the error is set here. On kFailed the core's Fail action has already set it.
  if (!settled || core_.phase() != core::Phase::kActive) {
    if (!settled) SetError("no answer from the session");
    Teardown();
    // Nothing of a join that failed may reach the next session.
    ClearInbox();
    return false;
  }
  local = core_.Local();
  present = core_.Present();
  return true;
}

void EnetService::SetJoinable(bool joinable) {
  std::lock_guard lock(mu_);
  core_.SetJoinable(joinable);
}

// Runs on the game thread without mu_; active_ is the atomic mirror that Apply keeps. Each entry
// costs its encoded size plus kEntryCost against kSendQueue. Once over that limit, data is dropped
// and the flag tells the core at the next PumpSends.
void EnetService::Send(std::uint32_t to, std::span<const std::uint8_t> data) {
  if (!active_ || data.size() > session_wire::kMaxDataLength) return;
  Bytes packet = session_wire::EncodeData(data);
  {
    std::lock_guard lock(xmu_);
    const std::size_t cost = packet.size() + Limits::kEntryCost;
    if (sends_bytes_ + cost > Limits::kSendQueue) {
      // The network side has stopped taking sends: the session cannot keep its promise.
      sends_overflow_ = true;
    } else {
      sends_.emplace_back(to, std::move(packet));
      sends_bytes_ += cost;
      meter_.Add(cost);
    }
  }
  // Bumps the eventfd counter even when the data was dropped, so the network thread's poll returns
  // and a pass runs promptly.
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

// inbox_charge_ holds the queued bytes per charge (charge 0 included). An entry is erased when it
// reaches zero, so the map holds only members with something waiting.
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
  // With no host or no links there is nobody to say goodbye to.
  if (host_ == nullptr || !core_.HasLinks()) {
    Teardown();
    return;
  }
  // What the game sent last goes out before the goodbyes.
  PumpSends();
  core_.Leave();
  Apply();
  // Give the goodbyes a moment to be acknowledged so the others see an orderly departure.
  Servicing servicing(this);
  const Millis start = enet_time_get();
  ENetEvent event;
  // Waits for one disconnect per link that existed at the start, for at most 300 ms of ENet time
  // in 10 ms service slices. Packets that arrive meanwhile are destroyed undelivered.
  std::size_t left = wires_.size();
  while (left > 0 && enet_time_get() - start < 300) {
    if (enet_host_service(host_, &event, 10) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      --left;
      if (LinkId id = LinkOf(event.peer)) Unmap(id);
    }
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  Teardown();
}

// Close actions from the core are carried out, then flushed so the disconnects leave now. Pending
// sends are dropped, but the inbox stays readable until the next Create or Join clears it.
void EnetService::Teardown() {
  core_.Teardown();
  Apply();
  if (host_ != nullptr) enet_host_flush(host_);
  std::lock_guard lock(xmu_);
  meter_.Sub(sends_bytes_);
  sends_.clear();
  sends_bytes_ = 0;
  sends_overflow_ = false;
}

// Each pass holds mu_ only for its network work. The wake-up callback and poll run without it, so
// Create, Join and Leave can get in between passes. host_ is always set here, since the thread
// starts only after EnsureHost.
void EnetService::Run() {
  Servicing servicing(this);
  for (;;) {
    int fds[3] = {-1, -1, -1};
    bool busy = false;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      PumpSends();
      ENetEvent event;
      int events = 0;
      // A bounded number of events a pass: a flood waits for the next pass, the game does not.
      while (events < kEventsPerPass && enet_host_service(host_, &event, 0) > 0) {
        Handle(event);
        ++events;
      }
      // A full pass means more events may be waiting, so the poll below does not sleep.
      busy = events == kEventsPerPass;
      if (responder_.IsOpen() && core_.Hosting())
        responder_.Serve(core_.DiscoveryInfo(host_->address.port));
      ReportHeard();
      core_.Tick(enet_time_get());
      Apply();
      enet_host_flush(host_);
      fds[0] = static_cast<int>(host_->socket);
      fds[1] = wake_fd_;
      fds[2] = responder_.Fd();
    }
    // exchange collapses several deliveries into one wake-up call, made with no lock held.
    if (wake_due_.exchange(false) && waker_) waker_();
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    // Reading the eventfd resets its counter. Otherwise it would stay readable and every poll
    // would return at once.
    if (poll(p, fds[2] >= 0 ? 3 : 2, busy ? 0 : 10) > 0 && (p[1].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
  }
}

// Swapping under xmu_ keeps the game thread's Send waiting only for a pointer swap, never for the
// core. The queue's meter charge is released as the entries leave it.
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
  if (sends.empty() && !overflow) return;
  core_.GameSends(std::move(sends), overflow, enet_time_get());
  Apply();
}

void EnetService::Handle(const ENetEvent& event) {
  ENetPeer* peer = event.peer;
  const Millis now = enet_time_get();
  switch (event.type) {
    // A known peer is a connect this side started. An unknown one dialled in, and the core assigns
    // its link id.
    case ENET_EVENT_TYPE_CONNECT:
      if (LinkId id = LinkOf(peer)) {
        core_.Connected(id, now);
      } else {
        Map(core_.Incoming(FromEnet(peer->address), now), peer);
        Tune(peer);
      }
      break;
    case ENET_EVENT_TYPE_RECEIVE:
      if (LinkId id = LinkOf(peer))
        core_.Received(id, {event.packet->data, event.packet->dataLength}, now);
      // ENet leaves received packets to the application, so each is destroyed whether or not a
      // link claims it.
      enet_packet_destroy(event.packet);
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      if (LinkId id = LinkOf(peer)) {
        // Unmapped before the core hears of it, so any action the core issues for this link finds
        // no wire and is skipped.
        Unmap(id);
        core_.Disconnected(id, event.data, now);
      }
      break;
    case ENET_EVENT_TYPE_NONE:
      break;
  }
  Apply();
}

// Called from inside enet_host_service through Intercept, so mu_ is already held by Run or Leave.
bool EnetService::OnRaw(const ENetAddress& from, std::span<const std::uint8_t> bytes) {
  const bool ours = core_.Datagram(FromEnet(from), bytes, enet_time_get());
  Apply();
  return ours;
}

void EnetService::ReportHeard() {
  for (const auto& [id, wire] : wires_) core_.Heard(id, wire.peer->lastReceiveTime);
}

void EnetService::Apply() {
  // Carrying out a batch can produce feedback (unreachable links, overflowed members). That makes
  // the core queue more actions, so the loop runs until Take returns an empty batch.
  for (core_.Take(batch_); !batch_.empty(); core_.Take(batch_)) {
    for (core::Action& action : batch_) std::visit([this](auto& a) { Carry(a); }, action);
    if (unreachable_.empty() && overflowed_.empty()) continue;
    const Millis now = enet_time_get();
    for (LinkId id : std::exchange(unreachable_, {})) core_.ConnectFailed(id, now);
    for (std::uint32_t member : std::exchange(overflowed_, {})) core_.Overflow(member, now);
  }
  const core::Phase phase = core_.phase();
  const bool active = phase == core::Phase::kActive;
  // Writes the atomic only when the phase crosses in or out of kActive.
  if (active_.load(std::memory_order_relaxed) != active) active_ = active;
  if (waiting_ && (active || phase == core::Phase::kFailed)) join_cv_.notify_all();
}

void EnetService::Carry(const core::action::Connect& a) {
  const ENetAddress address = ToEnet(a.to);
  ENetPeer* peer = enet_host_connect(host_, &address, 1, 0);
  // enet_host_connect returns null when no peer slot is free. The core learns of it as a failed
  // connect after the batch.
  if (peer == nullptr) {
    unreachable_.push_back(a.link);
    return;
  }
  Tune(peer);
  Map(a.link, peer);
}

void EnetService::Carry(const core::action::Send& a) {
  auto it = wires_.find(a.link);
  if (it == wires_.end()) return;
  // A nonzero bound names the member this traffic is charged to. When the link already holds too
  // many unacknowledged bytes for that member, the send is not made and the member is reported as
  // overflowed.
  if (a.bound != 0 &&
      it->second.out->bytes + a.bytes.size() + Limits::kEntryCost > Limits::kOutboxPerMember) {
    overflowed_.push_back(a.bound);
    return;
  }
  SendOn(it->second, a.bytes);
}

void EnetService::Carry(const core::action::Close& a) {
  auto it = wires_.find(a.link);
  if (it == wires_.end()) return;
  ENetPeer* peer = it->second.peer;
  switch (a.how) {
    case core::Closing::kNow:
      // Neither disconnect_now nor reset produces a DISCONNECT event, so the link is unmapped
      // here. With kLater the mapping stays until Handle sees the event.
      enet_peer_disconnect_now(peer, a.code);
      Unmap(a.link);
      break;
    case core::Closing::kLater:
      enet_peer_disconnect_later(peer, a.code);
      break;
    case core::Closing::kReset:
      enet_peer_reset(peer);
      Unmap(a.link);
      break;
  }
}

void EnetService::Carry(const core::action::Datagram& a) {
  if (host_ == nullptr) return;
  // Sent raw on the host's socket, outside ENet's protocol. ENetBuffer wants a non-const pointer,
  // but the bytes are only read.
  ENetBuffer buffer;
  buffer.data = const_cast<std::uint8_t*>(a.bytes.data());
  buffer.dataLength = a.bytes.size();
  const ENetAddress address = ToEnet(a.to);
  enet_socket_send(host_->socket, &address, &buffer, 1);
}

void EnetService::Carry(core::action::Deliver& a) {
  // Delivery refused for the per-member inbox limit comes back to the core as an overflow of that
  // charge.
  if (!Deliver(a.from, std::move(a.data), a.charge)) overflowed_.push_back(a.charge);
}

void EnetService::Carry(const core::action::Fail& a) { SetError(a.why); }

void EnetService::Carry(const core::action::Responder& a) {
  // Retried on every pass while it cannot be had, so the session stays findable.
  if (a.open) {
    responder_.Open(config_);
  } else {
    responder_.Close();
  }
}

// Each new link starts with an empty Outflow of its own, charging the shared meter. A link id
// already mapped is overwritten.
void EnetService::Map(LinkId id, ENetPeer* peer) {
  wires_[id] = {peer, std::make_shared<Outflow>(Outflow{0, &meter_})};
  by_peer_[peer] = id;
}

// PacketTags still in ENet keep the erased Outflow alive through their shared_ptr.
void EnetService::Unmap(LinkId id) {
  auto it = wires_.find(id);
  if (it == wires_.end()) return;
  by_peer_.erase(it->second.peer);
  wires_.erase(it);
}

// Returns 0 for an unmapped peer, which callers test as false.
LinkId EnetService::LinkOf(ENetPeer* peer) const {
  auto it = by_peer_.find(peer);
  return it == by_peer_.end() ? 0 : it->second;
}

// enet_packet_create copies the bytes. The charge is added before sending, because a refused send
// destroys the packet, and FreePacket then takes the same charge back off.
void EnetService::SendOn(Wire& wire, const Bytes& bytes) {
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr) return;
  const std::size_t cost = bytes.size() + Limits::kEntryCost;
  wire.out->bytes += cost;
  meter_.Add(cost);
  packet->userData = new PacketTag{wire.out, cost};
  packet->freeCallback = FreePacket;
  if (enet_peer_send(wire.peer, 0, packet) != 0) enet_packet_destroy(packet);
}

// Charge 0 is counted but never limited. wake_due_ makes the next pass call the game's waker once.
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

std::vector<LinkInfo> EnetService::Links() const {
  std::lock_guard lock(mu_);
  return core_.LinkWays();
}

}  // namespace enet_detail

// Returns null when ENet cannot be initialised. Initialisation is tried only once per process.
std::unique_ptr<Service> MakeEnetService(const Config& config, std::function<void()> waker) {
  if (!enet_detail::EnetReady()) return nullptr;
  return std::make_unique<enet_detail::EnetService>(config, std::move(waker));
}

}  // namespace session
