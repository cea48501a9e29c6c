// Who a request comes from: the peer's address, or behind a trusted reverse proxy the client
// that proxy names in X-Forwarded-For.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace world {

// An IPv4 or IPv6 address in one 16-byte form (IPv4 as IPv4-mapped IPv6).
using IpAddress = std::array<std::uint8_t, 16>;
std::optional<IpAddress> ParseIp(std::string_view text);
std::string IpText(const IpAddress& address);
// The address of an IPv4 or IPv6 socket address; nullopt for any other family.
std::optional<IpAddress> IpOf(const sockaddr* address);
bool IsIpv4(const IpAddress& address);

// What a per-client limit counts by: one IPv4 address, or one IPv6 /64 (a single subscriber
// usually holds a whole /64). Text that is no address is its own key.
std::string LimitKey(std::string_view address);
std::string LimitKey(const IpAddress& address);

// The network a client belongs to, as text: an IPv4 /24 ("192.0.2.0/24") or an IPv6 /48
// ("2001:db8:1::/48"). Empty for text that is no address. What a second tier of limits counts
// by, and all the world table keeps of where a score came from.
std::string NetworkOf(std::string_view address);

class TrustedProxies {
 public:
  // Throws std::invalid_argument when `address` is not an IPv4 or IPv6 address.
  void Add(std::string_view address);
  bool Contains(std::string_view address) const;
  bool Contains(const IpAddress& address) const;
  bool Empty() const { return proxies_.empty(); }

  // `peer` itself unless it is a trusted proxy; then the right-most address of the
  // X-Forwarded-For values (in the order received) that is not a trusted proxy. Left of it
  // anyone could have written anything. A malformed entry there leaves the peer's address.
  std::string Client(const std::string& peer, const std::vector<std::string>& forwarded_for) const;

 private:
  std::vector<IpAddress> proxies_;
};

}  // namespace world
