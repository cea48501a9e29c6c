// The session service over ENet. One ENet host per peer carries every link of the full mesh;
// a network thread services it and only queues arrivals and wakes the user.
#include <enet/enet.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/net/discovery.h"
#include "platform/net/session_service.h"

namespace session {
namespace {

using session_wire::Bytes;
using session_wire::PacketKind;
using session_wire::RefuseReason;

constexpr enet_uint32 kByeData = 0x4B56;  // marks an orderly disconnect, unlike a time-out
constexpr std::size_t kMaxPeers = 32;
constexpr int kPortTries = 16;
constexpr enet_uint32 kPingMs = 500;
constexpr enet_uint32 kTimeoutMinMs = 2000;
constexpr enet_uint32 kTimeoutMaxMs = 3000;
// A member heard from within this time is still reachable, so a time-out elsewhere is theirs.
constexpr enet_uint32 kHeardRecentlyMs = 1500;
constexpr enet_uint32 kUnclaimedLinkMs = 5000;
constexpr int kJoinDeadlineMs = 5000;
constexpr std::size_t kMaxHeld = 4096;

bool IsLoopback(std::uint32_t ip) { return (ip >> 24) == 127; }

void Tune(ENetPeer* peer) {
  enet_peer_timeout(peer, 0, kTimeoutMinMs, kTimeoutMaxMs);
  enet_peer_ping_interval(peer, kPingMs);
}

void SendPacket(ENetPeer* peer, const Bytes& bytes) {
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (packet != nullptr && enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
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

class EnetService final : public Service {
 public:
  EnetService(const Config& config, std::function<void()> waker)
      : config_(config), waker_(std::move(waker)) {}
  ~EnetService() override;

  bool Search(std::vector<FoundSession>& found) override;
  bool Create(const std::string& session_name, int max_players, const std::string& player_name,
              Member& local) override;
  bool Join(const FoundSession& session, const std::string& player_name, Member& local,
            std::vector<Member>& present) override;
  void Send(std::uint32_t to, std::span<const std::uint8_t> data) override;
  bool Next(Incoming& out) override;
  void Leave() override;
  std::string LastError() const override {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  enum class Phase { kIdle, kConnecting, kMeshing, kActive, kFailed };
  enum class Role { kToHost, kMeshOut, kIncoming };

  struct Link {
    Role role = Role::kIncoming;
    std::uint32_t member = 0;   // the player this connection speaks for; 0 while unknown
    std::uint32_t claimed = 0;  // a newcomer's claim, waiting for the host's notice
    std::uint64_t claimed_key = 0;
    std::deque<Bytes> held;  // the newcomer's messages until its claim is confirmed
    enet_uint32 since = 0;
  };

  struct Remote {
    std::uint32_t id = 0;
    std::uint32_t seq = 0;
    std::string name;
    std::uint64_t key = 0;
    ENetPeer* peer = nullptr;
    bool ready = false;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::deque<Bytes> outbox;  // until the link to this player is confirmed
  };

  bool EnsureHost();
  void StartThread();
  void Run();
  void Handle(const ENetEvent& event);
  void OnReceive(ENetPeer* peer, Link& link, std::span<const std::uint8_t> bytes);
  void OnWelcome(ENetPeer* peer, Link& link, const session_wire::Welcome& welcome);
  void Admit(ENetPeer* peer, Link& link, const session_wire::Hello& hello);
  void OnJoined(const session_wire::Joined& joined);
  void OnLeft(std::uint32_t id);
  void TryClaim(ENetPeer* peer, Link& link);
  void MarkReady(Remote& remote);
  void MemberGone(std::uint32_t id, bool timed_out);
  void Lost();
  void CheckJoinDone();
  void FailJoin(const std::string& why);
  void Post(Remote& remote, const Bytes& bytes);
  void Deliver(std::uint32_t from, Bytes data);
  void Teardown();
  void Housekeeping();
  Remote* FindRemote(std::uint32_t id);
  std::uint32_t NewId();
  session_wire::DiscoveryReply DiscoveryInfo() const;

  Config config_;
  std::function<void()> waker_;

  mutable std::mutex mu_;  // guards ENet and everything below
  std::condition_variable join_cv_;
  ENetHost* host_ = nullptr;
  std::thread thread_;
  bool stop_ = false;
  bool wake_due_ = false;
  std::string error_;

  Phase phase_ = Phase::kIdle;
  bool is_host_ = false;
  session_wire::Guid instance_{};
  std::string session_name_;
  int limit_ = 0;
  std::uint32_t local_id_ = 0;
  std::uint32_t local_seq_ = 0;
  std::string local_name_;
  std::uint64_t local_key_ = 0;
  std::uint32_t host_id_ = 0;
  std::uint32_t next_seq_ = 0;
  std::uint32_t host_ip_ = 0;    // the address this peer reached the host at when joining
  std::vector<Remote> members_;  // oldest first
  std::map<ENetPeer*, Link> links_;
  std::deque<Incoming> inbox_;
  DiscoveryResponder responder_;
};

EnetService::~EnetService() {
  Leave();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
  if (host_ != nullptr) enet_host_destroy(host_);
}

bool EnetService::Search(std::vector<FoundSession>& found) {
  std::string why;
  bool ok = RunSearch(config_, found, why);
  std::lock_guard lock(mu_);
  if (!ok) error_ = why;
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
    error_ = "no free port for the session";
    return false;
  }
  host_->maximumPacketSize = session_wire::kMaxDataLength + 1;
  return true;
}

void EnetService::StartThread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

bool EnetService::Create(const std::string& session_name, int max_players,
                         const std::string& player_name, Member& local) {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::kIdle) {
    error_ = "a session is already open";
    return false;
  }
  if (!EnsureHost()) return false;
  if (!responder_.Open(config_)) {
    error_ = "the search port cannot be opened";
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
  phase_ = Phase::kActive;
  local = {local_id_, local_name_};
  StartThread();
  return true;
}

bool EnetService::Join(const FoundSession& session, const std::string& player_name, Member& local,
                       std::vector<Member>& present) {
  std::unique_lock lock(mu_);
  if (phase_ != Phase::kIdle) {
    error_ = "a session is already open";
    return false;
  }
  if (!EnsureHost()) return false;
  ENetAddress address{};
  address.host = htonl(session.ip);
  address.port = session.port;
  ENetPeer* peer = enet_host_connect(host_, &address, 1, 0);
  if (peer == nullptr) {
    error_ = "cannot connect";
    return false;
  }
  Tune(peer);
  links_[peer] = Link{Role::kToHost, 0, 0, 0, {}, enet_time_get()};
  instance_ = session.instance;
  session_name_ = session.name;
  local_name_ = session_wire::ClipName(player_name);
  host_ip_ = session.ip;
  phase_ = Phase::kConnecting;
  enet_host_flush(host_);
  StartThread();
  bool settled = join_cv_.wait_for(lock, std::chrono::milliseconds(kJoinDeadlineMs), [&] {
    return phase_ == Phase::kActive || phase_ == Phase::kFailed;
  });
  if (!settled || phase_ != Phase::kActive) {
    if (!settled) error_ = "no answer from the session";
    Teardown();
    return false;
  }
  local = {local_id_, local_name_};
  present.clear();
  for (const Remote& r : members_) present.push_back({r.id, r.name});
  return true;
}

void EnetService::Send(std::uint32_t to, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::kActive || data.size() > session_wire::kMaxDataLength) return;
  Bytes bytes = session_wire::EncodeData(data);
  for (Remote& r : members_)
    if (to == 0 || r.id == to) Post(r, bytes);
  enet_host_flush(host_);
}

bool EnetService::Next(Incoming& out) {
  std::lock_guard lock(mu_);
  if (inbox_.empty()) return false;
  out = std::move(inbox_.front());
  inbox_.pop_front();
  return true;
}

void EnetService::Leave() {
  std::lock_guard lock(mu_);
  if (host_ == nullptr || links_.empty()) {
    Teardown();
    return;
  }
  for (auto& [peer, link] : links_) enet_peer_disconnect(peer, kByeData);
  // Give the goodbyes a moment to be acknowledged so the others see an orderly departure.
  enet_uint32 start = enet_time_get();
  ENetEvent event;
  std::size_t left = links_.size();
  while (left > 0 && enet_time_get() - start < 300) {
    if (enet_host_service(host_, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT)
      --left;
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  Teardown();
}

void EnetService::Teardown() {
  // Tell whoever still listens at once, so a failed join does not linger on the host's list.
  for (auto& [peer, link] : links_) enet_peer_disconnect_now(peer, kByeData);
  links_.clear();
  members_.clear();
  responder_.Close();
  phase_ = Phase::kIdle;
  is_host_ = false;
  host_id_ = 0;
  local_id_ = 0;
  if (host_ != nullptr) enet_host_flush(host_);
}

void EnetService::Run() {
  for (;;) {
    bool wake = false;
    int fds[2] = {-1, -1};
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      ENetEvent event;
      while (enet_host_service(host_, &event, 0) > 0) Handle(event);
      if (responder_.IsOpen()) responder_.Serve(DiscoveryInfo());
      Housekeeping();
      wake = wake_due_;
      wake_due_ = false;
      fds[0] = static_cast<int>(host_->socket);
      fds[1] = responder_.Fd();
    }
    if (wake && waker_) waker_();
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    poll(p, fds[1] >= 0 ? 2 : 1, 10);
  }
}

void EnetService::Handle(const ENetEvent& event) {
  ENetPeer* peer = event.peer;
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
      auto it = links_.find(peer);
      if (it == links_.end()) {
        if (phase_ != Phase::kActive && phase_ != Phase::kMeshing) {
          enet_peer_reset(peer);
          return;
        }
        Tune(peer);
        links_[peer] = Link{Role::kIncoming, 0, 0, 0, {}, enet_time_get()};
      } else if (it->second.role == Role::kToHost) {
        SendPacket(peer, session_wire::EncodeHello({config_.app, instance_, local_name_}));
      } else if (it->second.role == Role::kMeshOut) {
        SendPacket(peer, session_wire::EncodeMeshHello({instance_, local_id_, local_key_}));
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
    case ENET_EVENT_TYPE_DISCONNECT: {
      auto it = links_.find(peer);
      if (it == links_.end()) return;
      Link link = std::move(it->second);
      links_.erase(it);
      bool joining = phase_ == Phase::kConnecting || phase_ == Phase::kMeshing;
      if (joining && link.role != Role::kIncoming) {
        FailJoin(link.role == Role::kToHost ? "no answer from the session"
                                            : "a player of the session cannot be reached");
        return;
      }
      if (link.member != 0) {
        if (Remote* r = FindRemote(link.member); r != nullptr && r->peer == peer) r->peer = nullptr;
        MemberGone(link.member, event.data != kByeData);
      }
      break;
    }
    case ENET_EVENT_TYPE_NONE:
      break;
  }
}

void EnetService::OnReceive(ENetPeer* peer, Link& link, std::span<const std::uint8_t> bytes) {
  auto packet = session_wire::DecodePacket(bytes);
  if (!packet) return;
  const bool from_host = link.member != 0 && link.member == host_id_ && !is_host_;
  switch (packet->kind) {
    case PacketKind::kData:
      if (link.member != 0) {
        Deliver(link.member, std::move(packet->data));
      } else if (link.claimed != 0 && link.held.size() < kMaxHeld) {
        link.held.push_back(std::move(packet->data));
      } else {
        enet_peer_disconnect(peer, kByeData);
      }
      break;
    case PacketKind::kHello:
      if (link.role == Role::kIncoming && link.member == 0 && link.claimed == 0) {
        if (is_host_ && phase_ == Phase::kActive) {
          Admit(peer, link, packet->hello);
        } else {
          SendPacket(peer, session_wire::EncodeRefuse(RefuseReason::kNotHost));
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
          packet->mesh.instance == instance_ && packet->mesh.id != 0) {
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
  }
}

void EnetService::OnWelcome(ENetPeer* peer, Link& link, const session_wire::Welcome& welcome) {
  local_id_ = welcome.id;
  local_seq_ = welcome.seq;
  local_key_ = welcome.key;
  limit_ = welcome.limit;
  members_.clear();
  std::uint32_t host = 0;
  for (const auto& m : welcome.members) {
    if (m.id == local_id_ || FindRemote(m.id) != nullptr) continue;
    Remote r;
    r.id = m.id;
    r.seq = m.seq;
    r.name = m.name;
    if (m.ip == 0 && m.port == 0 && host == 0) {
      host = m.id;
      r.peer = peer;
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
  for (Remote& r : members_) {
    if (r.peer != nullptr) continue;
    ENetAddress address{};
    address.host = htonl(r.ip);
    address.port = r.port;
    ENetPeer* out = enet_host_connect(host_, &address, 1, 0);
    if (out == nullptr) {
      FailJoin("a player of the session cannot be reached");
      return;
    }
    Tune(out);
    r.peer = out;
    links_[out] = Link{Role::kMeshOut, r.id, 0, 0, {}, enet_time_get()};
  }
  CheckJoinDone();
}

void EnetService::CheckJoinDone() {
  if (phase_ != Phase::kMeshing) return;
  for (const Remote& r : members_)
    if (!r.ready) return;
  phase_ = Phase::kActive;
  join_cv_.notify_all();
}

void EnetService::FailJoin(const std::string& why) {
  error_ = why;
  phase_ = Phase::kFailed;
  join_cv_.notify_all();
}

void EnetService::Admit(ENetPeer* peer, Link& link, const session_wire::Hello& hello) {
  if (hello.app != config_.app || hello.instance != instance_) {
    SendPacket(peer, session_wire::EncodeRefuse(RefuseReason::kUnknownInstance));
    enet_peer_disconnect_later(peer, kByeData);
    return;
  }
  if (static_cast<int>(members_.size()) + 1 >= limit_) {
    SendPacket(peer, session_wire::EncodeRefuse(RefuseReason::kFull));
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

  session_wire::Welcome welcome;
  welcome.id = r.id;
  welcome.seq = r.seq;
  welcome.key = r.key;
  welcome.limit = static_cast<std::uint8_t>(limit_);
  welcome.members.push_back({local_id_, local_seq_, 0, 0, local_name_});
  for (const Remote& m : members_) welcome.members.push_back({m.id, m.seq, m.ip, m.port, m.name});
  std::sort(welcome.members.begin(), welcome.members.end(),
            [](const auto& a, const auto& b) { return a.seq < b.seq; });

  Bytes joined = session_wire::EncodeJoined({r.id, r.seq, r.key, r.name});
  for (Remote& m : members_) Post(m, joined);
  SendPacket(peer, session_wire::EncodeWelcome(welcome));

  link.member = r.id;
  r.peer = peer;
  r.ready = true;
  Deliver(0, session_wire::EncodeSystem(session_wire::kSysCreatePlayer, r.id, r.name));
  members_.push_back(std::move(r));
}

void EnetService::OnJoined(const session_wire::Joined& joined) {
  if (joined.id == local_id_ || FindRemote(joined.id) != nullptr) return;
  Remote r;
  r.id = joined.id;
  r.seq = joined.seq;
  r.name = joined.name;
  r.key = joined.key;
  members_.push_back(std::move(r));
  Deliver(0, session_wire::EncodeSystem(session_wire::kSysCreatePlayer, joined.id, joined.name));
  for (auto& [peer, link] : links_)
    if (link.claimed == joined.id && link.member == 0) TryClaim(peer, link);
}

void EnetService::OnLeft(std::uint32_t id) {
  Remote* r = id == local_id_ ? nullptr : FindRemote(id);
  if (r == nullptr) return;
  if (r->peer != nullptr) {
    links_.erase(r->peer);
    enet_peer_reset(r->peer);
    r->peer = nullptr;
  }
  MemberGone(id, false);
}

void EnetService::TryClaim(ENetPeer* peer, Link& link) {
  Remote* r = FindRemote(link.claimed);
  if (r == nullptr || r->key == 0 || r->key != link.claimed_key || r->peer != nullptr) return;
  link.member = r->id;
  r->peer = peer;
  r->ip = ntohl(peer->address.host);
  r->port = peer->address.port;
  SendPacket(peer, session_wire::EncodeMeshOk());
  MarkReady(*r);
  for (Bytes& data : link.held) Deliver(r->id, std::move(data));
  link.held.clear();
}

void EnetService::MarkReady(Remote& remote) {
  remote.ready = true;
  for (const Bytes& bytes : remote.outbox) SendPacket(remote.peer, bytes);
  remote.outbox.clear();
}

void EnetService::Post(Remote& remote, const Bytes& bytes) {
  if (remote.ready && remote.peer != nullptr) {
    SendPacket(remote.peer, bytes);
  } else if (remote.outbox.size() < kMaxHeld) {
    remote.outbox.push_back(bytes);
  }
}

void EnetService::Deliver(std::uint32_t from, Bytes data) {
  inbox_.push_back({from, std::move(data)});
  wake_due_ = true;
}

void EnetService::MemberGone(std::uint32_t id, bool timed_out) {
  auto it =
      std::find_if(members_.begin(), members_.end(), [&](const Remote& r) { return r.id == id; });
  if (it == members_.end()) return;
  if (it->peer != nullptr) {
    links_.erase(it->peer);
    enet_peer_reset(it->peer);
  }
  Deliver(0, session_wire::EncodeSystem(session_wire::kSysDestroyPlayer, id, it->name));
  members_.erase(it);
  if (is_host_) {
    Bytes left = session_wire::EncodeLeft(id);
    for (Remote& m : members_) Post(m, left);
  }
  if (timed_out) {
    // Cut off from everyone still listed: the loss is ours, not theirs.
    enet_uint32 now = enet_time_get();
    bool heard = false;
    for (const Remote& m : members_)
      if (m.peer != nullptr && m.ready && now - m.peer->lastReceiveTime < kHeardRecentlyMs)
        heard = true;
    bool lost_host = id == host_id_;
    if ((!members_.empty() && !heard) || (members_.empty() && lost_host)) {
      Lost();
      return;
    }
  }
  if (id == host_id_) {
    // Every peer holds the same members in the same join order, so all pick the same host.
    std::uint32_t best_id = local_id_, best_seq = local_seq_, max_seq = local_seq_;
    for (const Remote& m : members_) {
      if (m.seq < best_seq) best_id = m.id, best_seq = m.seq;
      max_seq = std::max(max_seq, m.seq);
    }
    host_id_ = best_id;
    if (best_id == local_id_) {
      is_host_ = true;
      next_seq_ = max_seq + 1;
      responder_.Open(config_);
      Deliver(0, session_wire::EncodeSystem(session_wire::kSysHost));
    }
  }
}

void EnetService::Lost() {
  Deliver(0, session_wire::EncodeSystem(session_wire::kSysSessionLost));
  Teardown();
}

void EnetService::Housekeeping() {
  enet_uint32 now = enet_time_get();
  for (auto it = links_.begin(); it != links_.end();) {
    const Link& link = it->second;
    if (link.role == Role::kIncoming && link.member == 0 && now - link.since > kUnclaimedLinkMs) {
      enet_peer_reset(it->first);
      it = links_.erase(it);
    } else {
      ++it;
    }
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

}  // namespace

std::unique_ptr<Service> MakeEnetService(const Config& config, std::function<void()> waker) {
  if (!EnetReady()) return nullptr;
  return std::make_unique<EnetService>(config, std::move(waker));
}

}  // namespace session
