// The ENet session service's insides, shared by its two source files: enet_service.cpp (the
// network thread, links, joining and delivery) and membership.cpp (who is in the session and
// who hosts it). Only MakeEnetService is public.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net/discovery.h"
#include "platform/net/session_service.h"

namespace session::enet_detail {

using session_wire::Bytes;
using session_wire::LinkLoss;
using session_wire::PacketKind;
using session_wire::RefuseReason;

constexpr enet_uint32 kByeData = session_wire::kByeCode;
constexpr enet_uint32 kKickData = session_wire::kKickCode;
constexpr std::size_t kMaxPeers = 32;
constexpr int kPortTries = 16;
constexpr enet_uint32 kPingMs = 500;
constexpr enet_uint32 kTimeoutMinMs = 2000;
constexpr enet_uint32 kTimeoutMaxMs = 3000;
// A member heard from within this time is still reachable, so a time-out elsewhere is theirs.
constexpr enet_uint32 kHeardRecentlyMs = 1500;
// A new host's roster is taken once the old host has been silent this long (it pings twice).
constexpr enet_uint32 kHostSilentMs = 1000;
constexpr enet_uint32 kUnclaimedLinkMs = 5000;
// The host decides on a reported broken link once both ends have been heard after the report.
constexpr enet_uint32 kCutDecisionMs = 1000;
// A member without a host for this long has lost the session.
constexpr enet_uint32 kElectionMs = 8000;
constexpr int kJoinDeadlineMs = 5000;
constexpr int kEventsPerPass = 256;

inline bool IsLoopback(std::uint32_t ip) { return (ip >> 24) == 127; }

inline bool After(enet_uint32 a, enet_uint32 b) { return static_cast<std::int32_t>(a - b) > 0; }

// Bytes held anywhere for others, with the peak.
class Meter {
 public:
  void Add(std::size_t n) {
    std::size_t now = held_.fetch_add(n) + n;
    std::size_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  void Sub(std::size_t n) { held_.fetch_sub(n); }
  Usage Get() const { return {held_.load(), peak_.load()}; }

 private:
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
};

// What one link has handed to ENet and ENet has not yet let go (sent and acknowledged).
struct Outflow {
  std::size_t bytes = 0;
  Meter* meter = nullptr;
};

class EnetService final : public Service {
 public:
  EnetService(const Config& config, std::function<void()> waker);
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
    std::lock_guard lock(xmu_);
    return error_;
  }
  Usage BufferUsage() const override { return meter_.Get(); }

 private:
  enum class Phase { kIdle, kConnecting, kMeshing, kActive, kFailed };
  enum class Role { kToHost, kMeshOut, kIncoming };
  enum class Down { kTimeout, kBye, kKicked, kAbuse };

  struct Link {
    Role role = Role::kIncoming;
    std::uint32_t member = 0;   // the player this connection speaks for; 0 while unknown
    std::uint32_t claimed = 0;  // a newcomer's claim, waiting for the host's notice
    std::uint64_t claimed_key = 0;
    std::deque<Bytes> held;  // the newcomer's messages until its claim is confirmed
    std::size_t held_bytes = 0;
    enet_uint32 since = 0;
    std::shared_ptr<Outflow> out;
  };

  struct Remote {
    std::uint32_t id = 0;
    std::uint32_t seq = 0;
    std::string name;
    std::uint64_t key = 0;
    ENetPeer* peer = nullptr;
    bool ready = false;     // the link is confirmed both ways
    bool down = false;      // the link was lost; the host's word on this member is awaited
    bool needed = false;    // our join waits for this link
    bool reported = false;  // the host has been told we have no link to it
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::deque<Bytes> outbox;  // until the link to this player is confirmed
    std::size_t outbox_bytes = 0;
    enet_uint32 listed_at = 0;
  };

  struct CutReport {
    std::uint32_t reporter = 0;
    std::uint32_t accused = 0;
    enet_uint32 at = 0;
  };

  struct Entry {
    Incoming in;
    std::uint32_t charge = 0;
    std::size_t cost = 0;
  };

  bool EnsureHost();
  void StartThread();
  void Run();
  void PumpSends();
  void Handle(const ENetEvent& event);
  void OnDisconnect(ENetPeer* peer, enet_uint32 data);
  void OnReceive(ENetPeer* peer, Link& link, std::span<const std::uint8_t> bytes);
  void OnWelcome(ENetPeer* peer, Link& link, const session_wire::Welcome& welcome);
  void Admit(ENetPeer* peer, Link& link, const session_wire::Hello& hello);
  void OnJoined(const session_wire::Joined& joined);
  void OnLeft(std::uint32_t id);
  void OnReport(std::uint32_t from, const session_wire::Report& report);
  void OnRoster(std::uint32_t from, const std::vector<session_wire::Joined>& roster);
  void TryClaim(ENetPeer* peer, Link& link);
  void ClaimPending();
  void MarkReady(Remote& remote);
  void LinkDown(std::uint32_t id, Down why);
  void RemoveMember(std::uint32_t id, bool announce, std::uint32_t charge);
  void TryElect();
  void BecomeHost();
  void AcceptRoster(std::uint32_t from, const std::vector<session_wire::Joined>& roster);
  std::vector<session_wire::Joined> Roster() const;
  void CheckCutOff();
  void CheckJoinDone();
  void FailJoin(const std::string& why);
  void Post(Remote& remote, const Bytes& bytes);
  void SendOn(ENetPeer* peer, const Bytes& bytes);
  bool Deliver(std::uint32_t from, Bytes data, std::uint32_t charge);
  void Notice(std::uint32_t type, std::uint32_t id, const std::string& name, std::uint32_t charge);
  void ProcessDeferred();
  void ForgetLink(ENetPeer* peer, enet_uint32 how);
  void DropHeld(Link& link);
  void ClearInbox();
  void Teardown();
  void Housekeeping();
  void SetError(const std::string& why);
  bool Live(const Remote& r) const { return r.peer != nullptr && r.ready && !r.down; }
  Remote* FindRemote(std::uint32_t id);
  std::uint32_t NewId();
  session_wire::DiscoveryReply DiscoveryInfo() const;

  Config config_;
  std::function<void()> waker_;
  int wake_fd_ = -1;  // the game thread's sends wake the network thread through it
  Meter meter_;

  // The exchange between the threads: what arrived, what the game sends, the last error.
  mutable std::mutex xmu_;
  std::deque<Entry> inbox_;
  std::map<std::uint32_t, std::size_t> inbox_charge_;
  std::deque<std::pair<std::uint32_t, Bytes>> sends_;
  std::size_t sends_bytes_ = 0;
  bool sends_overflow_ = false;
  std::string error_;
  std::atomic<bool> active_{false};
  std::atomic<bool> wake_due_{false};

  // Everything below belongs to the network side and is guarded by mu_.
  std::mutex mu_;
  std::condition_variable join_cv_;
  ENetHost* host_ = nullptr;
  std::thread thread_;
  bool stop_ = false;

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
  std::uint32_t host_ip_ = 0;  // the address this peer reached the host at when joining
  bool host_down_ = false;     // the host's link is gone and nobody has taken over yet
  enet_uint32 host_down_at_ = 0;
  std::vector<Remote> members_;  // in the order the game lists them
  std::map<ENetPeer*, Link> links_;
  std::map<std::uint32_t, std::vector<session_wire::Joined>> claims_;  // rosters of would-be hosts
  std::vector<CutReport> cuts_;
  std::vector<std::uint32_t> drops_;  // members past a bound, dropped at the end of the step
  bool lost_ = false;
  DiscoveryResponder responder_;
};

}  // namespace session::enet_detail
