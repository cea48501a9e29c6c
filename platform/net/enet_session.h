// The session service over ENet: the network thread, its poll and wake pipe, the ENet host that
// carries every link of the full mesh, and the translation between ENet's events and the
// protocol core (core/session_core.h), which decides everything else. Only MakeEnetService is
// public.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net/core/session_core.h"
#include "platform/net/discovery.h"
#include "platform/net/session_service.h"

namespace session::enet_detail {

using core::LinkId;
using session_wire::Bytes;

constexpr std::size_t kMaxPeers = 32;
constexpr int kPortTries = 16;
constexpr int kEventsPerPass = 256;

// What one link has handed to ENet and ENet has not yet let go (sent and acknowledged).
struct Outflow {
  std::size_t bytes = 0;
  core::Meter* meter = nullptr;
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
  void SetJoinable(bool joinable) override;
  void Send(std::uint32_t to, std::span<const std::uint8_t> data) override;
  bool Next(Incoming& out) override;
  void Leave() override;
  std::string LastError() const override {
    std::lock_guard lock(xmu_);
    return error_;
  }
  Usage BufferUsage() const override { return {meter_.Held(), meter_.Peak()}; }
  std::vector<LinkInfo> Links() const override;

  // A datagram on the session socket that is not the transport's; true when it was ours.
  bool OnRaw(const ENetAddress& from, std::span<const std::uint8_t> bytes);

 private:
  struct Wire {
    ENetPeer* peer = nullptr;
    std::shared_ptr<Outflow> out;
  };
  struct Entry {
    Incoming in;
    std::uint32_t charge = 0;
    std::size_t cost = 0;
  };

  bool EnsureHost();
  core::Whereabouts Where() const;
  void StartThread();
  void Run();
  void PumpSends();
  void Handle(const ENetEvent& event);
  // Carries out what the core asks, and what that makes it ask in turn.
  void Apply();
  void Carry(const core::action::Connect& a);
  void Carry(const core::action::Send& a);
  void Carry(const core::action::Close& a);
  void Carry(const core::action::Datagram& a);
  void Carry(core::action::Deliver& a);
  void Carry(const core::action::Fail& a);
  void Carry(const core::action::Responder& a);
  void Map(LinkId id, ENetPeer* peer);
  void Unmap(LinkId id);
  LinkId LinkOf(ENetPeer* peer) const;
  // When the transport last heard each link's other end; once a pass is often enough for
  // decisions that wait a second or more.
  void ReportHeard();
  void SendOn(Wire& wire, const Bytes& bytes);
  bool Deliver(std::uint32_t from, Bytes data, std::uint32_t charge);
  void ClearInbox();
  void Teardown();
  void SetError(const std::string& why);

  Config config_;
  std::function<void()> waker_;
  int wake_fd_ = -1;  // the game thread's sends wake the network thread through it
  core::Meter meter_;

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
  mutable std::mutex mu_;
  std::condition_variable join_cv_;
  ENetHost* host_ = nullptr;
  std::thread thread_;
  bool stop_ = false;
  core::SessionCore core_;
  std::map<LinkId, Wire> wires_;
  std::map<ENetPeer*, LinkId> by_peer_;
  std::vector<core::Action> batch_;  // what the core asked for, being carried out
  bool waiting_ = false;             // a join waits for the core to settle
  // What carrying out actions gave back to the core.
  std::vector<LinkId> unreachable_;
  std::vector<std::uint32_t> overflowed_;
  DiscoveryResponder responder_;
};

}  // namespace session::enet_detail
