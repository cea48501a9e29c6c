// Six peers on loopback in one run: how long a message takes to reach all the others, and how
// long the others take to notice a peer whose process was killed; and how long a join by typed
// address takes, from choosing the provider to being in the session.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "tests/net/peers.h"

namespace {

using testnet::Peer;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 42700;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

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
    Peer* sender = all[round++ % all.size()];
    std::vector<std::size_t> before;
    for (Peer* p : all) before.push_back(p->messages.size());
    const std::uint8_t message[12] = {22, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0x7B, 0, 0};
    auto start = Clock::now();
    sender->play.SendMessage(0, message, sizeof message);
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
    state.SetIterationTime(us / 1e6);
  }
  state.counters["median_us"] = Percentile(latencies_us, 0.5);
  state.counters["p99_us"] = Percentile(latencies_us, 0.99);
}
BENCHMARK(BM_MessageToAllFivePeers)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_NoticeKilledPeer(benchmark::State& state) {
  std::vector<double> seconds;
  int round = 0;
  for (auto _ : state) {
    const std::uint16_t port = static_cast<std::uint16_t>(kPort + 40 + 20 * round++);
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Peer*> all;
    for (int i = 0; i < 5; ++i) {
      peers.push_back(std::make_unique<Peer>(port));
      all.push_back(peers.back().get());
    }
    peers[0]->Host("Bench", "P0");
    for (int i = 1; i < 5; ++i) peers[i]->Join("Bench", "P" + std::to_string(i));
    testnet::ToolProcess victim({testnet::ToolPath(), "--port", std::to_string(port), "--provider",
                                 "0", "join", "Bench", "Victim"});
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
  state.counters["max_s"] = Percentile(seconds, 1.0);
}
BENCHMARK(BM_NoticeKilledPeer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
    testnet::PumpUntil({&host}, [&] { return host.play.Players().size() == 1; });
  }
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["worst_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_JoinByTypedAddress)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
