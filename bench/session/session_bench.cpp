// Six peers on loopback in one run: how long a message takes to reach all the others, and how
// long the others take to notice a peer whose process was killed; how long a join by typed
// address takes, from choosing the provider to being in the session; how long a join of an
// Internet game takes by each of the three ways; and what the coordinator's relay adds to a
// round trip and how much it carries.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "codecs/coordinator_wire.h"
#include "server/coordinator.h"
#include "tests/net/peers.h"

namespace {

using testnet::Peer;
using Clock = std::chrono::steady_clock;

// Each benchmark takes its own ports from this base: the message test uses 42700, the killed-peer
// rounds 42740, 42760 and 42780, the typed-address join 42900, and the Internet joins 43000 + 40 ×
// ways (43040, 43080, 43160) with their joiners 20 above.
constexpr std::uint16_t kPort = 42700;

// Takes the values by copy, so sorting leaves the caller's vector as it was. The index truncates p
// × (n − 1): with 2000 samples, p 0.99 picks index 1979 (1999 × 0.99 = 1979.01), p 1.0 picks the
// largest, and an empty set gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Peer 0 hosts and the other five join on one port. Setup waits until peer 5 sees six players.
// Each iteration then rotates the sender through all six peers and times until every other peer's
// message count has grown.
void BM_MessageToAllFivePeers(benchmark::State& state) {
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<Peer*> all;
  for (int i = 0; i < 6; ++i) {
    peers.push_back(std::make_unique<Peer>(kPort));
    all.push_back(peers.back().get());
  }
  peers[0]->Host("Bench", "P0");
  for (int i = 1; i < 6; ++i) peers[i]->Join("Bench", "P" + std::to_string(i));
  testnet::PumpUntil(all, [&] { return peers[5]->play.Players().size() == 6; });

  std::vector<double> latencies_us;
  std::size_t round = 0;
  for (auto _ : state) {
    // The sender rotates through all six peers: round 0 is peer 0, round 7 is peer 1.
    Peer* sender = all[round++ % all.size()];
    // Counts are taken before sending and kept index-aligned with `all`, so the check below sees
    // only the message this round sent.
    std::vector<std::size_t> before;
    for (Peer* p : all) before.push_back(p->messages.size());
    const std::uint8_t message[12] = {22, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0x7B, 0, 0};
    auto start = Clock::now();
    sender->play.SendMessage(0, message, sizeof message);
    // The sender is left out of the check. A false result ends the run with an error instead of a
    // recorded time.
    bool all_got = testnet::PumpUntil(all, [&] {
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] != sender && all[i]->messages.size() == before[i]) return false;
      return true;
    });
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!all_got) {
      state.SkipWithError("a message did not arrive");
      break;
    }
    latencies_us.push_back(us);
    // With manual time, only the span from send to last arrival counts toward the benchmark's
    // time.
    state.SetIterationTime(us / 1e6);
  }
  // These come only from completed iterations; a skipped one adds no sample.
  state.counters["median_us"] = Percentile(latencies_us, 0.5);
  state.counters["p99_us"] = Percentile(latencies_us, 0.99);
}
BENCHMARK(BM_MessageToAllFivePeers)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Each round builds a fresh five-peer session on a port of its own and adds a sixth member as a
// separate tool process. Once all five see six players, the process is killed with SIGKILL, so it
// cannot announce its leaving, and the round times until all five see five.
void BM_NoticeKilledPeer(benchmark::State& state) {
  std::vector<double> seconds;
  int round = 0;
  for (auto _ : state) {
    // Round 0 uses 42740, round 1 uses 42760, and round 2 uses 42780.
    const std::uint16_t port = static_cast<std::uint16_t>(kPort + 40 + 20 * round++);
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Peer*> all;
    for (int i = 0; i < 5; ++i) {
      peers.push_back(std::make_unique<Peer>(port));
      all.push_back(peers.back().get());
    }
    peers[0]->Host("Bench", "P0");
    for (int i = 1; i < 5; ++i) peers[i]->Join("Bench", "P" + std::to_string(i));
    // A separate process can be killed outright, without running its own shutdown.
    testnet::ToolProcess victim({testnet::ToolPath(), "--port", std::to_string(port), "--provider",
                                 "0", "join", "Bench", "Victim"});
    // Waits for the tool's "member " line before pumping the in-process peers.
    victim.WaitLine("member ");
    testnet::PumpUntil(all, [&] {
      return std::all_of(all.begin(), all.end(),
                         [](Peer* p) { return p->play.Players().size() == 6; });
    });
    victim.Signal(SIGKILL);
    auto start = Clock::now();
    bool noticed = testnet::PumpUntil(
        all,
        [&] {
          return std::all_of(all.begin(), all.end(),
                             [](Peer* p) { return p->play.Players().size() == 5; });
        },
        30000);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!noticed) {
      state.SkipWithError("the killed peer was never noticed");
      break;
    }
    seconds.push_back(s);
    state.SetIterationTime(s);
  }
  state.counters["median_s"] = Percentile(seconds, 0.5);
  // With three iterations, p 1.0 picks the slowest round.
  state.counters["max_s"] = Percentile(seconds, 1.0);
}
BENCHMARK(BM_NoticeKilledPeer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One host serves every iteration. Each iteration builds a joiner aimed at the host's address,
// searches and opens. The timed span covers everything from constructing the joiner to Open
// returning.
void BM_JoinByTypedAddress(benchmark::State& state) {
  const std::uint16_t port = kPort + 200;
  Peer host(port);
  host.Host("Bench", "P0");
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = Clock::now();
    // As the game does after the address dialog: provider, search, join.
    Peer joiner(port, 2, "127.0.0.1");
    joiner.play.EnumSessions();
    joiner.play.Open(false, "Bench", "P1");
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1e3);
    joiner.play.Close();
    // Waits until the host has dropped the joiner, so the next iteration starts from a one-player
    // session.
    testnet::PumpUntil({&host}, [&] { return host.play.Players().size() == 1; });
  }
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["worst_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_JoinByTypedAddress)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A coordinator in this process, on a free loopback port.
class LocalCoordinator {
 public:
  // Binding to port 0 lets the system choose a free port, which is why `url` is built from Port()
  // after Bind. Run goes on its own thread. The destructor stops the server before joining,
  // because join waits for Run to return.
  explicit LocalCoordinator(coordinator::CoordinatorOptions options = {}) : server(options) {
    server.Bind("127.0.0.1", 0);
    url = "http://127.0.0.1:" + std::to_string(server.Port());
    thread = std::thread([this] { server.Run(); });
  }
  ~LocalCoordinator() {
    server.Stop();
    thread.join();
  }
  std::string Fetch(const std::string& address) {
    httplib::Client client("127.0.0.1", server.Port());
    const auto res = client.Get(address.substr(url.size()));
    return res && res->status == 200 ? res->body : std::string();
  }
  // Members are built in declaration order, so `server` exists before the constructor body binds
  // it and starts `thread`.
  coordinator::Coordinator server;
  std::string url;
  std::thread thread;
};

// From the joiner's Open to being in the session (the search before it is not counted); the
// joiner searches a port of its own, so it meets the host through the coordinator only.
void BM_JoinInternetGame(benchmark::State& state) {
  // The range is 1, 2 or 4, as listed at the registration below.
  const auto ways = static_cast<unsigned>(state.range(0));
  LocalCoordinator c;
  const std::uint16_t port = kPort + 300 + static_cast<std::uint16_t>(40 * ways);
  Peer host(port);
  host.play.CoordinatorUrl = c.url;
  host.Host("Bench", "P0");
  std::vector<double> ms;
  for (auto _ : state) {
    // The joiner sits 20 ports above the host, so a local search cannot find the host and only the
    // coordinator's list can.
    Peer joiner(static_cast<std::uint16_t>(port + 20));
    joiner.play.CoordinatorUrl = c.url;
    // The joiner's HTTP requests go to the in-process coordinator through Fetch.
    joiner.play.HttpGet = [&](const std::string& url) { return c.Fetch(url); };
    joiner.play.Ways = ways;
    joiner.Select();
    // Polls up to 50 times, 20 ms apart (about one second), for the listing to appear. The clock
    // starts only after this loop, so the search is not timed.
    for (int i = 0; i < 50 && joiner.play.Sessions().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      joiner.play.EnumSessions();
    }
    auto start = Clock::now();
    try {
      joiner.play.Open(false, "Bench", "P1");
    } catch (const std::exception& e) {
      // The error joins the exception's text with the joiner's FailureDetail.
      state.SkipWithError((std::string(e.what()) + ": " + joiner.play.FailureDetail()).c_str());
      break;
    }
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1e3);
    joiner.play.Close();
    testnet::PumpUntil({&host}, [&] { return host.play.Players().size() == 1; });
  }
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["worst_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_JoinInternetGame)
    ->ArgName("ways")
    ->Arg(1)  // direct
    ->Arg(2)  // punched
    ->Arg(4)  // relayed
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Two UDP sockets bound to each other through a relay of the coordinator, as two members whose
// routers let nothing through would be.
class RelayedPair {
 public:
  // The pair sends no keep-alives: the coordinator is told to keep it for the whole run.
  explicit RelayedPair(coordinator::CoordinatorOptions options) : c(Patient(options)) {
    using namespace coordinator_wire;
    // Both sockets bind to a free loopback port. Each gets a 4 MiB receive buffer (4 << 20 =
    // 4194304 bytes), so a burst of 32 × 1200 bytes fits.
    for (int& fd : fd_) {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = To(0);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      int buffer = 4 << 20;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    const auto port = static_cast<std::uint16_t>(c.server.Port());
    // Sends `d` up to three times, waiting 500 ms for each answer. A Challenge stores its cookie
    // and sends again. Any other answer ends the tries and is returned, even one that fails to
    // decode.
    auto ask = [&](int side, Datagram d) -> std::optional<Datagram> {
      for (int tries = 0; tries < 3; ++tries) {
        Send(side, Encode(d), port);
        auto got = Receive(side, 500);
        if (!got) continue;
        auto answer = Decode(*got);
        if (answer && answer->kind == Kind::kChallenge) {
          d.cookie = answer->cookie;
          continue;
        }
        return answer;
      }
      return std::nullopt;
    };
    Datagram reg;
    reg.kind = Kind::kRegister;
    reg.instance.fill(1);
    reg.name = "Bench";
    // Side 0 registers as host. Side 1 joins the session from the host's answer, or session 0 if
    // registration failed.
    auto host = ask(0, reg);
    Datagram join;
    join.kind = Kind::kJoin;
    join.session = host ? host->session : 0;
    auto joined = ask(1, join);
    // Each early return leaves via_[0] at 0, so Ready() reports false.
    if (!host || !joined) return;
    Datagram relay;
    relay.kind = Kind::kRelay;
    relay.session = host->session;
    relay.handle = joined->handle;
    relay.secret = joined->secret;
    relay.target = host->handle;
    // Side 1 asks for a relay to the host's handle, proving itself with the handle and secret from
    // its join answer.
    Send(1, Encode(relay), port);
    auto relayed = Decode(Receive(1, 500).value_or(Bytes{}));
    std::optional<Datagram> offer;
    // Reads up to ten datagrams on side 0, 500 ms each, and stops at the first RelayOffer.
    for (int i = 0; i < 10 && !(offer && offer->kind == Kind::kRelayOffer); ++i)
      offer = Decode(Receive(0, 500).value_or(Bytes{}));  // checks come first
    if (!relayed || !offer) return;
    // Each side sends its own token to its own relay port; the replies are read and discarded.
    Datagram bind;
    bind.kind = Kind::kRelayBind;
    bind.token = relayed->token;
    Send(1, Encode(bind), relayed->relay_port);
    Receive(1, 500);
    bind.token = offer->token;
    Send(0, Encode(bind), offer->relay_port);
    Receive(0, 500);
    // Both arrays are indexed by the sending side. Side 1 sends to the relay port it was given,
    // side 0 to its own, and direct_[0] holds side 1's socket port so that side 0 can send
    // straight to it.
    via_[1] = relayed->relay_port;
    via_[0] = offer->relay_port;
    direct_[0] = PortOf(fd_[1]);
    direct_[1] = PortOf(fd_[0]);
  }
  ~RelayedPair() {
    for (int fd : fd_) close(fd);
  }
  // A one-hour expiry keeps the session and relay alive for the whole run.
  static coordinator::CoordinatorOptions Patient(coordinator::CoordinatorOptions options) {
    options.expire = std::chrono::hours(1);
    return options;
  }
  bool Ready() const { return via_[0] != 0; }
  // Side 0 or 1 sends to the other, through the relay or straight.
  void Send(int side, const std::vector<std::uint8_t>& bytes, bool relayed) {
    Send(side, bytes, relayed ? via_[side] : direct_[side]);
  }
  // Returns nullopt on timeout or a failed recv. Otherwise the 5000-byte buffer is trimmed to the
  // datagram's length.
  std::optional<std::vector<std::uint8_t>> Receive(int side, int ms) {
    pollfd p{fd_[side], POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(5000);
    const ssize_t n = recv(fd_[side], bytes.data(), bytes.size(), 0);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
  }
  LocalCoordinator c;

 private:
  // Every address here is the loopback address, at the given port.
  static sockaddr_in To(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(port);
    return a;
  }
  static std::uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  void Send(int side, const std::vector<std::uint8_t>& bytes, std::uint16_t port) {
    sockaddr_in a = To(port);
    sendto(fd_[side], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Index 0 is the host side and index 1 the joiner side. A zero in via_ means no relay was set
  // up.
  int fd_[2] = {-1, -1};
  std::uint16_t via_[2] = {0, 0};
  std::uint16_t direct_[2] = {0, 0};
};

// A round trip of a 100-byte datagram, straight and through the relay; the difference is what
// the relay adds.
void BM_RelayRoundTrip(benchmark::State& state) {
  // Default options keep the coordinator's relay budgets, which one datagram at a time stays
  // within.
  RelayedPair pair({});
  if (!pair.Ready()) {
    state.SkipWithError("no relay");
    return;
  }
  // Arg 0 sends straight between the sockets and arg 1 through the relay.
  const bool relayed = state.range(0) != 0;
  std::vector<double> us;
  const std::vector<std::uint8_t> ping(100, 1);
  for (auto _ : state) {
    auto start = Clock::now();
    // Side 1 sends and side 0 echoes back what it received, so the timed span covers both legs. A
    // datagram lost in either direction ends the run with an error.
    pair.Send(1, ping, relayed);
    auto there = pair.Receive(0, 1000);
    if (there) pair.Send(0, *there, relayed);
    auto back = there ? pair.Receive(1, 1000) : std::nullopt;
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!back) {
      state.SkipWithError("a datagram was lost");
      break;
    }
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  state.counters["median_us"] = Percentile(us, 0.5);
  state.counters["p99_us"] = Percentile(us, 0.99);
}
BENCHMARK(BM_RelayRoundTrip)
    ->ArgName("relayed")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// What the relay carries in one direction, 1200-byte datagrams sent in bursts of 32 that each
// wait for their last one (or 100 ms), with the session's budget set out of the way (0) or left
// at its default (1).
void BM_RelayThroughput(benchmark::State& state) {
  // Budget 0 lifts the per-session byte limit (2^32 per second), the packet limit (10,000,000 per
  // second) and the total limit (2^40 per second). Budget 1 keeps the defaults.
  coordinator::CoordinatorOptions options;
  if (state.range(0) == 0) {
    options.relay_bytes_per_second = std::size_t{1} << 32;
    options.relay_packets_per_second = 10'000'000;
    options.relay_total_bytes_per_second = std::size_t{1} << 40;
  }
  RelayedPair pair(options);
  if (!pair.Ready()) {
    state.SkipWithError("no relay");
    return;
  }
  std::vector<std::uint8_t> payload(1200, 7);
  std::uint64_t sent = 0, got = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // The first byte tags each datagram's place in the burst, 0 to 31.
    for (int i = 0; i < 32; ++i) {
      payload[0] = static_cast<std::uint8_t>(i);
      pair.Send(1, payload, true);
    }
    sent += 32;
    // Reads until the datagram tagged 31 arrives or 100 ms pass with nothing. Datagrams that went
    // missing are simply not counted, which lowers delivered_pct.
    for (int wait = 100;; wait = 100) {
      auto d = pair.Receive(0, wait);
      if (!d) break;
      if (d->size() != payload.size()) continue;  // the coordinator's own checks
      ++got;
      if ((*d)[0] == 31) break;
    }
  }
  // This test uses wall time measured from before the loop, waits included, since it does not use
  // manual time.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // For example, 64000 datagrams in 2 s gives 64000 × 1200 / 2 / 1e6 = 38.4 MB/s.
  state.counters["MB_per_s"] = static_cast<double>(got) * 1200 / seconds / 1e6;
  state.counters["datagrams_per_s"] = static_cast<double>(got) / seconds;
  state.counters["delivered_pct"] = 100.0 * static_cast<double>(got) / static_cast<double>(sent);
}
BENCHMARK(BM_RelayThroughput)
    ->ArgName("budget")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
