// Finding sessions: the searcher's bounded request-and-collect, and the host's responder.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "codecs/session_wire.h"
#include "platform/net/session_service.h"

namespace session {

// Sends requests (a few times, in case one is lost) and collects the replies that echo one of
// its tokens. A search at an address ends once every session the address serves has answered;
// a broadcast search ends with its window. Replies for the same instance are merged.
bool RunSearch(const Config& config, std::vector<FoundSession>& found, std::string& error);

// Answers searches while this peer hosts. One responder on a machine owns the discovery port and
// answers every request, broadcast or addressed, once, with one reply per session of the
// machine; the others register with it over loopback and take the port over when it goes.
class DiscoveryResponder {
 public:
  DiscoveryResponder() = default;
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;
  ~DiscoveryResponder() { Close(); }

  // False when no socket can be had at all; while wanted, Serve keeps trying.
  bool Open(const Config& config);
  void Close();
  bool IsOpen() const { return wanted_; }
  bool Owns() const { return owner_fd_ >= 0; }
  int Fd() const { return owner_fd_ >= 0 ? owner_fd_ : reg_fd_; }
  // Bounded work: reads at most a fixed number of datagrams, refreshes the registration, and
  // tries to take the port over. `info` describes this peer's session.
  void Serve(const session_wire::DiscoveryReply& info);

 private:
  struct Registered {
    session_wire::DiscoveryRegister reg;
    std::uint16_t from_port = 0;
    std::int64_t seen_ms = 0;
  };
  struct Answered {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::uint64_t token = 0;
    std::int64_t at_ms = 0;
  };

  bool TryOwn();
  bool EnsureRegistrant();
  void SendRegistration(const session_wire::DiscoveryReply& info, bool withdraw);
  void OnDatagram(std::span<const std::uint8_t> bytes, std::uint32_t src_ip, std::uint16_t src_port,
                  const session_wire::DiscoveryReply& info, std::int64_t now);

  bool wanted_ = false;
  int owner_fd_ = -1;
  int reg_fd_ = -1;
  session_wire::Guid app_{};
  std::uint16_t port_ = 0;
  bool loopback_only_ = false;
  session_wire::DiscoveryReply last_info_;
  std::int64_t next_own_try_ms_ = 0;
  std::int64_t next_register_ms_ = 0;
  std::vector<Registered> registry_;
  std::deque<Answered> answered_;
};

std::uint64_t RandomU64();
std::string FormatIp(std::uint32_t ip);  // host order to dotted text

}  // namespace session
