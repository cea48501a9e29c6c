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

#include "platform/net/coordinator_wire.h"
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

// Internet games. A join through the coordinator may take its three ways in turn, to the host
// and then to every member at once.
constexpr int kInternetJoinDeadlineMs = 16000;
constexpr enet_uint32 kCoordinatorAnswerMs = 3000;  // for a join's first answer
constexpr enet_uint32 kAskEveryMs = 300;            // a request to the coordinator, repeated
constexpr enet_uint32 kAnswerWaitMs = 1000;         // a phase's request unanswered: next phase
constexpr enet_uint32 kDirectMs = 400;
constexpr enet_uint32 kDirectUnlikelyMs = 200;  // only other addresses of a far, closed host
constexpr enet_uint32 kPunchMs = 2000;
constexpr enet_uint32 kRelayMs = 3000;
constexpr enet_uint32 kProbeEveryMs = 100;
constexpr enet_uint32 kRegisterEveryMs = 1000;
constexpr enet_uint32 kRegisterRetryMs = 5000;  // after a few unanswered, or a refusal
constexpr enet_uint32 kRelayBindMs = 5000;
constexpr std::size_t kMaxPunches = 8;
constexpr std::size_t kMaxRelayBinds = 8;
// How long the addresses of a punch or a relay name the way an incoming link took.
constexpr enet_uint32 kWayMemoryMs = 30000;

using coordinator_wire::Endpoint;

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
  void SetJoinable(bool joinable) override { joinable_ = joinable; }
  bool JoinRefusedRunning() const override { return refused_running_; }
  Usage BufferUsage() const override { return meter_.Get(); }
  std::vector<LinkInfo> Links() const override;

  // A datagram on the session socket that is not the transport's; true when it was ours.
  bool OnRaw(const ENetAddress& from, std::span<const std::uint8_t> bytes);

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
    Way way = Way::kDirect;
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
    std::uint32_t handle = 0;  // at the coordinator
    Way way = Way::kDirect;
  };

  // This peer's place at the coordinator of Internet games.
  enum class Listing { kOff, kRegistering, kJoining, kBound };
  struct Coordinator {
    bool known = false;  // configured, and its address resolved
    ENetAddress address{};
    Listing state = Listing::kOff;
    bool join_host = false;  // a join through it: reach the host once it answers
    coordinator_wire::Guid cookie{};
    std::uint64_t session = 0;
    std::uint32_t handle = 0;
    std::uint64_t secret = 0;
    Endpoint you;  // this peer's public address as the coordinator sees it
    enet_uint32 since = 0;
    enet_uint32 next = 0;
    int tries = 0;
    int players_told = -1;
    bool hosting_told = false;
    // The host's place, from the answer to a join.
    std::uint32_t host_handle = 0;
    std::vector<Endpoint> host_addresses;
    bool host_likely = false;  // reachable unasked, or behind the same router as this peer
  };

  // A link this peer opens, looking for a way through the routers between.
  struct Reach {
    std::uint32_t member = 0;  // 0: the host of the session being joined
    std::uint32_t handle = 0;
    std::vector<Endpoint> candidates;
    Way way = Way::kDirect;  // the way being tried
    enet_uint32 deadline = 0;
    enet_uint32 next_probe = 0;
    enet_uint32 next_ask = 0;
    bool asked = false;     // this phase's request to the coordinator is out
    bool answered = false;  // and was answered
    Endpoint relay;
    std::uint64_t relay_token = 0;
    bool done = false;
  };

  // Probes this peer sends because another member asked to reach it.
  struct Punch {
    std::uint32_t handle = 0;
    std::vector<Endpoint> to;
    enet_uint32 until = 0;
    enet_uint32 next = 0;
  };

  // A relay port this peer binds to because another member is reached through it.
  struct RelayBinding {
    Endpoint relay;
    std::uint64_t token = 0;
    enet_uint32 until = 0;
    enet_uint32 next = 0;
    bool bound = false;
    enet_uint32 at = 0;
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
  // Lists a member the host (`told_by`) announced; false if known already or no room.
  bool ListMember(const session_wire::Joined& m, std::uint32_t told_by);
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

  // Internet games (traversal.cpp).
  bool ResolveCoordinator();
  void StartListing(Listing state, std::uint64_t session, bool join_host);
  void CoordinatorStep(enet_uint32 now);
  void OnCoordinator(const coordinator_wire::Datagram& d, enet_uint32 now);
  void OnBound(enet_uint32 now);
  void SendContact();
  void StartReach(std::uint32_t member, std::uint32_t handle, std::vector<Endpoint> candidates,
                  enet_uint32 now);
  void NextWay(Reach& reach, enet_uint32 now);
  void ReachStep(Reach& reach, enet_uint32 now);
  void Reached(Reach& reach, const Endpoint& at, Way way);
  void ConnectToHost(const ENetAddress& address, Way way);
  void ConnectToMember(Remote& remote, const ENetAddress& address, Way way);
  Reach* FindReach(std::uint32_t handle, const Endpoint& from);
  void PunchStep(enet_uint32 now);
  Way WayOf(const ENetAddress& address) const;
  void SendRaw(const Endpoint& to, const coordinator_wire::Datagram& d);
  void AskCoordinator(coordinator_wire::Datagram d);
  Endpoint CoordinatorAt(std::uint16_t port) const;
  std::vector<Endpoint> LocalAddresses() const;
  void LeaveListing();
  bool Listed() const { return coordinator_.state == Listing::kBound; }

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
  std::atomic<bool> joinable_{true};
  std::atomic<bool> refused_running_{false};

  // Everything below belongs to the network side and is guarded by mu_.
  mutable std::mutex mu_;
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

  Coordinator coordinator_;
  std::vector<Reach> reaches_;
  std::vector<Punch> punches_;
  std::vector<RelayBinding> relay_bindings_;
};

}  // namespace session::enet_detail
