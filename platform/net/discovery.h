// Finding sessions: the searcher's bounded request-and-collect, and the host's responder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/session_service.h"
#include "platform/net/session_wire.h"

namespace session {

// Sends requests (a few times, in case one is lost) and collects the replies that echo the
// token until the search time is over; replies for the same instance are merged.
bool RunSearch(const Config& config, std::vector<FoundSession>& found, std::string& error);

// Answers searches while this peer hosts. Every host on a machine shares the discovery port;
// a request sent to one of them by address is handed on over loopback so the others answer too.
class DiscoveryResponder {
 public:
  DiscoveryResponder() = default;
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;
  ~DiscoveryResponder() { Close(); }

  bool Open(const Config& config);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Reads every waiting datagram; `info` describes the session (its token is filled per reply).
  void Serve(session_wire::DiscoveryReply info);

 private:
  int fd_ = -1;
  session_wire::Guid app_{};
  std::uint16_t port_ = 0;
  bool loopback_only_ = false;
  std::vector<std::uint32_t> local_ips_;
};

std::uint64_t RandomU64();
std::string FormatIp(std::uint32_t ip);  // host order to dotted text

}  // namespace session
