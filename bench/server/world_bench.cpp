// Load on klevaria-world over loopback: version checks, submissions and table pages, each for a
// few seconds from several keep-alive connections, on SQLite and (when KV_TEST_POSTGRES_URL
// names one) on PostgreSQL. Prints requests per second and latency percentiles.
//
//   server/with-scratch-postgres build/bench/server/world_bench [--seconds S] [--connections N]
//
// Submissions come from a different client address each (through X-Forwarded-For from a
// trusted 127.0.0.1), so the per-client limit is exercised but never refuses.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codecs/world_score.h"
#include "server/token_signer.h"
#include "server/world_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  std::size_t done = 0, failed = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
};

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

// `connections` threads, each with its own keep-alive client, send `request(thread, i)` until
// the time is up.
template <typename MakeRequest>
Result Load(int port, int connections, double seconds, MakeRequest request) {
  std::vector<Result> parts(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      Result& r = parts[static_cast<std::size_t>(t)];
      for (std::size_t i = 0; Clock::now() < end; ++i) {
        const auto [path, headers] = request(t, i);
        const auto sent = Clock::now();
        auto res = client.Get(path.c_str(), headers);
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        if (res && res->status == 200) {
          ++r.done;
          r.latencies_ms.push_back(took);
        } else {
          ++r.failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  Result all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& p : parts) {
    all.done += p.done;
    all.failed += p.failed;
    all.latencies_ms.insert(all.latencies_ms.end(), p.latencies_ms.begin(), p.latencies_ms.end());
  }
  return all;
}

void Print(const std::string& store, const std::string& kind, Result r) {
  std::printf("%-11s %-9s %10.0f %9.2f %9.2f %9.2f %7zu\n", store.c_str(), kind.c_str(),
              static_cast<double>(r.done) / r.seconds, Percentile(r.latencies_ms, 0.5),
              Percentile(r.latencies_ms, 0.99), Percentile(r.latencies_ms, 0.999), r.failed);
  std::fflush(stdout);
}

void Bench(const std::string& store, const std::string& db, const std::string& key_file,
           int connections, double seconds) {
  world::WorldServerOptions options;
  options.db_path = db;
  options.key_file = key_file;
  options.trusted_proxies = {"127.0.0.1"};
  world::WorldServer server(options);
  const int port = server.BindToAnyPort("127.0.0.1");
  std::thread runner([&] { server.Run(); });
  const world::TokenSigner signer(world::LoadOrCreateTokenKey(key_file));

  Print(store, "version", Load(port, connections, seconds, [](int, std::size_t) {
          return std::pair{std::string("/cgi/version.pl?version&prg=Klevaria"), httplib::Headers{}};
        }));
  Print(store, "submit", Load(port, connections, seconds, [&](int t, std::size_t i) {
          const std::string token = signer.Issue(std::time(nullptr), 600);
          const std::string text =
              BuildSubmissionText("Bench" + std::to_string(t),
                                  static_cast<std::uint32_t>(i * 7919 % 100000), token, "load");
          // One documentation-range address per submission: the header is never dialled.
          const std::string client =
              "2001:db8:" + std::to_string(t) + ":" + std::to_string(i % 65536) + "::1";
          return std::pair{
              "/cgi/version.pl?hs&prg=Klevaria&inf=" + BitsToSymbols(BytesToBits(text)),
              httplib::Headers{{"X-Forwarded-For", client}}};
        }));
  Print(store, "page", Load(port, connections, seconds, [](int, std::size_t) {
          return std::pair{std::string("/cgi/version.pl?prg=Klevaria&show&type=0"),
                           httplib::Headers{}};
        }));
  server.Stop();
  runner.join();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int connections = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::max(0.5, std::atof(argv[i + 1]));
    if (arg == "--connections") connections = std::clamp(std::atoi(argv[i + 1]), 1, 256);
  }
  char pattern[] = "/tmp/klevaria-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::printf("%d connections, %.1f s per request kind, %u cores\n", connections, seconds,
              std::thread::hardware_concurrency());
  std::printf("%-11s %-9s %10s %9s %9s %9s %7s\n", "store", "request", "per second", "p50 ms",
              "p99 ms", "p99.9 ms", "failed");
  int status = 0;
  try {
    Bench("sqlite", dir + "/world.db", dir + "/world.key", connections, seconds);
    if (const char* url = std::getenv("KV_TEST_POSTGRES_URL")) {
      Bench("postgresql", url, dir + "/world.key", connections, seconds);
    } else {
      std::printf("postgresql  (skipped: run under server/with-scratch-postgres)\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "world_bench: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
