// The reusable pieces of the server programs: rate limits, client addresses behind proxies,
// the request log's escaping and the option parser.
#include <gtest/gtest.h>
#include <malloc.h>

#include <sstream>

#include "server/client_address.h"
#include "server/rate_limiter.h"
#include "server/request_log.h"
#include "server/server_options.h"

namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, CountsEachClientApartAndRefills) {
  // Two attempts an hour means one comes back every 1800 s. At t+1799 s nothing has refilled. At
  // t+1801 s one has, and it is spent, so t+1802 s is refused again.
  world::RateLimiter limiter(2, 3600s);
  const auto t = world::RateLimiter::Clock::now();
  EXPECT_TRUE(limiter.Allow("192.0.2.1", t));
  EXPECT_TRUE(limiter.Allow("192.0.2.1", t));
  EXPECT_FALSE(limiter.Allow("192.0.2.1", t));
  EXPECT_TRUE(limiter.Allow("192.0.2.2", t));
  // One attempt comes back every half hour.
  EXPECT_FALSE(limiter.Allow("192.0.2.1", t + 1799s));
  EXPECT_TRUE(limiter.Allow("192.0.2.1", t + 1801s));
  EXPECT_FALSE(limiter.Allow("192.0.2.1", t + 1802s));
}

TEST(RateLimiter, OneIpv6SubscriberIsOneClient) {
  world::RateLimiter limiter(1, 3600s);
  EXPECT_TRUE(limiter.Allow("2001:db8:1:2::1"));
  EXPECT_FALSE(limiter.Allow("2001:db8:1:2:ffff::9"));
  EXPECT_TRUE(limiter.Allow("2001:db8:1:3::1"));
  EXPECT_TRUE(limiter.Allow("::ffff:192.0.2.1"));
  EXPECT_FALSE(limiter.Allow("192.0.2.1"));
}

TEST(RateLimiter, MillionAddressesNeitherGrowMemoryNorShutOutAnyone) {
  world::RateLimiter limiter(3, 3600s, 4096);
  const std::size_t held = limiter.MemoryBytes();
  const auto t = world::RateLimiter::Clock::now();
  ASSERT_TRUE(limiter.Allow("192.0.2.1", t));
  const std::size_t heap_before = mallinfo2().uordblks;
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    const std::string address = "10." + std::to_string(i >> 16) + "." +
                                std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
    limiter.Allow(address, t);
  }
  EXPECT_EQ(limiter.MemoryBytes(), held);
  // mallinfo2 reports the heap in use, so growth under 64 KiB means the loop keeps no allocation
  // per address.
  EXPECT_LT(mallinfo2().uordblks, heap_before + 64 * 1024);
  // The table forgot most of them; whoever it forgot starts afresh, nobody is refused for it.
  EXPECT_TRUE(limiter.Allow("192.0.2.1", t));
  EXPECT_TRUE(limiter.Allow("10.0.0.1", t));
}

TEST(RateLimiter, TheNetworkTierCountsAWholeSlash24OrSlash48) {
  world::RateLimiter limiter(2, 3600s, 1 << 10, world::RateLimiter::Tier::kNetwork);
  EXPECT_TRUE(limiter.Allow("192.0.2.1"));
  EXPECT_TRUE(limiter.Allow("192.0.2.200"));
  EXPECT_FALSE(limiter.Allow("192.0.2.77"));
  EXPECT_TRUE(limiter.Allow("192.0.3.1"));
  EXPECT_TRUE(limiter.Allow("2001:db8:1:1::1"));
  EXPECT_TRUE(limiter.Allow("2001:db8:1:ffff::1"));
  EXPECT_FALSE(limiter.Allow("2001:db8:1::9"));
  EXPECT_TRUE(limiter.Allow("2001:db8:2::1"));
}

TEST(ClientAddress, NetworkOfAnAddressKeepsNothingOfTheAddressItself) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.0/24"},
      {"::ffff:203.0.113.250", "203.0.113.0/24"},
      {"2001:db8:abcd:12:1:2:3:4", "2001:db8:abcd::/48"},
      {"2001:db8::1", "2001:db8::/48"},
      {"not an address", ""},
  };
  for (const auto& [address, network] : cases) EXPECT_EQ(world::NetworkOf(address), network);
}

TEST(TrustedProxies, BelievesForwardedForOnlyFromAProxy) {
  world::TrustedProxies proxies;
  proxies.Add("192.0.2.10");
  proxies.Add("2001:db8::10");
  struct Case {
    std::string peer;
    std::vector<std::string> forwarded;
    std::string client;
  };
  // The header counts only when the peer is a listed proxy. Repeated headers are joined and spaces
  // are trimmed. Listed proxies are skipped from the right, and the first other entry is the
  // client. IPv6 comes back in lowercase short form. An empty value, a multi-line value or one
  // that carries a port falls back to the peer.
  const Case cases[] = {
      {"198.51.100.5", {"203.0.113.1"}, "198.51.100.5"},  // not a proxy: header ignored
      {"192.0.2.10", {"203.0.113.1"}, "203.0.113.1"},
      {"::ffff:192.0.2.10", {"203.0.113.1"}, "203.0.113.1"},
      {"192.0.2.10", {"6.6.6.6, 203.0.113.1"}, "203.0.113.1"},  // left part is the client's own
      {"192.0.2.10", {"203.0.113.1, 2001:db8::10"}, "203.0.113.1"},  // chain of our proxies
      {"192.0.2.10", {"6.6.6.6", "203.0.113.2 "}, "203.0.113.2"},    // repeated header
      {"2001:db8::10", {"2001:DB8:0:0::77"}, "2001:db8::77"},
      {"192.0.2.10", {}, "192.0.2.10"},
      {"192.0.2.10", {""}, "192.0.2.10"},
      {"192.0.2.10", {"evil\nline"}, "192.0.2.10"},
      {"192.0.2.10", {"203.0.113.1:4000"}, "192.0.2.10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxies.Client(c.peer, c.forwarded), c.client) << c.peer;
  }
  // Only literal addresses can be added, and a host name throws.
  EXPECT_THROW(proxies.Add("proxy.example"), std::invalid_argument);
}

TEST(RequestLog, EscapesWhatCouldBreakALine) {
  EXPECT_EQ(world::EscapeLogField("/cgi/version.pl"), "/cgi/version.pl");
  // Newline, carriage return, space, backslash, ESC, DEL and bytes above 0x7f become \xHH in
  // lowercase hex, while printable text such as "[31m" stays. An empty field is logged as "-".
  EXPECT_EQ(world::EscapeLogField("/a\nb\r c\\d\x1b[31m\x7f\xd0\x96"),
            "/a\\x0ab\\x0d\\x20c\\x5cd\\x1b[31m\\x7f\\xd0\\x96");
  EXPECT_EQ(world::EscapeLogField(""), "-");
}

TEST(OptionParser, FillsDeclaredOptionsAndRefusesTheRest) {
  auto parse = [](std::vector<std::string> args, world::ListenOptions& listen, std::string& out) {
    world::OptionParser parser("prog", "1.2");
    listen.Declare(parser);
    std::vector<char*> argv{const_cast<char*>("prog")};
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream o, e;
    // Parse gives nullopt when the program should go on, 0 after printing the version or help, and
    // 2 for a bad option. out joins both streams.
    const auto code = parser.Parse(static_cast<int>(argv.size()), argv.data(), o, e);
    out = o.str() + e.str();
    return code;
  };
  world::ListenOptions listen;
  std::string out;
  EXPECT_EQ(parse({"--port", "9000", "--trusted-proxy", "::1", "--trusted-proxy", "10.0.0.1"},
                  listen, out),
            std::nullopt);
  EXPECT_EQ(listen.port, 9000);
  EXPECT_EQ(listen.trusted_proxies, (std::vector<std::string>{"::1", "10.0.0.1"}));
  EXPECT_EQ(parse({"--version"}, listen, out), 0);
  EXPECT_EQ(out, "prog 1.2\n");
  EXPECT_EQ(parse({"--help"}, listen, out), 0);
  EXPECT_NE(out.find("--trusted-proxy ADDRESS"), std::string::npos);
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--port", "0"}, {"--port", "80x"}, {"--port"}, {"--nope", "1"}}) {
    EXPECT_EQ(parse(bad, listen, out), 2) << bad[0];
  }
}

}  // namespace
