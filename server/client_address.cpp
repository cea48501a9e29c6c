/*
 * Converts between address text, socket addresses and one 16-byte form that stores IPv4 as
 * IPv4-mapped IPv6, so every later comparison is a plain byte compare. ParseIp and IpOf produce
 * that form, and IpText turns it back into text. LimitKey and NetworkOf derive from it the keys
 * that limits count by. TrustedProxies keeps a list of such addresses and walks X-Forwarded-For
 * from the right to find the first hop that is not one of them.
 */
#include "server/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace world {
namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address; the IPv4 address fills the last four.
constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Strips only spaces and tabs from both ends, nothing else.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsIpv4(const IpAddress& a) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), a.begin());
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  // Text of INET6_ADDRSTRLEN or more characters is refused before it is copied; the copy gives
  // inet_pton the terminating zero it needs.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string z(text);
  IpAddress out{};
  in_addr v4{};
  // Dotted IPv4 is tried first, so it lands in mapped form.
  if (inet_pton(AF_INET, z.c_str(), &v4) == 1) {
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), out.begin());
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4), 4, out.begin() + 12);
    return out;
  }
  if (inet_pton(AF_INET6, z.c_str(), out.data()) == 1) return out;
  return std::nullopt;
}

std::string IpText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsIpv4(address)) {
    inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

std::optional<IpAddress> IpOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  IpAddress out{};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), out.begin());
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), 4, out.begin() + 12);
    return out;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr), 16, out.begin());
    return out;
  }
  return std::nullopt;
}

// IPv4 is keyed by its four bytes behind "4", and IPv6 by its first eight bytes (its /64) behind
// "6". The key holds raw bytes, not text.
std::string LimitKey(const IpAddress& ip) {
  if (IsIpv4(ip)) return "4" + std::string(ip.begin() + 12, ip.end());
  return "6" + std::string(ip.begin(), ip.begin() + 8);
}

std::string LimitKey(std::string_view address) {
  const auto ip = ParseIp(address);
  // The "?" prefix keeps such text from colliding with a key built from an address, which starts
  // with "4" or "6".
  if (!ip) return "?" + std::string(address);
  return LimitKey(*ip);
}

std::string NetworkOf(std::string_view address) {
  auto ip = ParseIp(address);
  if (!ip) return {};
  if (IsIpv4(*ip)) {
    (*ip)[15] = 0;
    return IpText(*ip) + "/24";
  }
  // Bytes 6 to 15 are cleared, keeping the first 48 bits: 2001:db8:1:2::5 becomes
  // "2001:db8:1::/48".
  std::fill(ip->begin() + 6, ip->end(), 0);
  return IpText(*ip) + "/48";
}

void TrustedProxies::Add(std::string_view address) {
  const auto ip = ParseIp(address);
  if (!ip) throw std::invalid_argument("not an IP address: " + std::string(address));
  proxies_.push_back(*ip);
}

bool TrustedProxies::Contains(std::string_view address) const {
  const auto ip = ParseIp(address);
  return ip && Contains(*ip);
}

bool TrustedProxies::Contains(const IpAddress& address) const {
  return std::find(proxies_.begin(), proxies_.end(), address) != proxies_.end();
}

std::string TrustedProxies::Client(const std::string& peer,
                                   const std::vector<std::string>& forwarded_for) const {
  // A peer that is not a trusted proxy may have written the header itself, so the header is
  // ignored.
  if (!Contains(peer)) return peer;
  // Header values are walked last to first, and each value's comma list right to left, so the
  // right-most entry is read first. Empty entries, as in "a,,b", are skipped.
  for (auto value = forwarded_for.rbegin(); value != forwarded_for.rend(); ++value) {
    std::string_view rest = *value;
    while (!rest.empty()) {
      const std::size_t comma = rest.rfind(',');
      const std::string_view entry =
          Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (entry.empty()) continue;
      const auto ip = ParseIp(entry);
      // One unparseable entry stops the walk at the peer instead of trusting anything further
      // left.
      if (!ip) return peer;
      // Trusted proxies are passed over; the first other address is returned as IpText writes it.
      if (std::find(proxies_.begin(), proxies_.end(), *ip) == proxies_.end()) return IpText(*ip);
    }
  }
  // Every entry was a trusted proxy, or there were none.
  return peer;
}

}  // namespace world
