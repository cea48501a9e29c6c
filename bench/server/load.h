// Load on a server over loopback for the server benchmarks: several keep-alive connections
// sending requests for a few seconds, then requests per second and latency percentiles.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kvbench {

using Clock = std::chrono::steady_clock;

struct Result {
  std::size_t done = 0, failed = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
};

inline double Percentile(std::vector<double>& v, double p) {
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

inline void Print(const std::string& first, const std::string& kind, Result r) {
  std::printf("%-11s %-9s %10.0f %9.2f %9.2f %9.2f %7zu\n", first.c_str(), kind.c_str(),
              static_cast<double>(r.done) / r.seconds, Percentile(r.latencies_ms, 0.5),
              Percentile(r.latencies_ms, 0.99), Percentile(r.latencies_ms, 0.999), r.failed);
  std::fflush(stdout);
}

// How long each kind of request is sent, and from how many connections: --seconds S and
// --connections N on the command line.
struct Options {
  double seconds = 5;
  int connections = 16;
};

inline Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") o.seconds = std::max(0.5, std::atof(argv[i + 1]));
    if (arg == "--connections") o.connections = std::clamp(std::atoi(argv[i + 1]), 1, 256);
  }
  return o;
}

// The table's head, for Print's rows; `first` names what the first column tells apart.
inline void PrintHead(const char* first) {
  std::printf("%-11s %-9s %10s %9s %9s %9s %7s\n", first, "request", "per second", "p50 ms",
              "p99 ms", "p99.9 ms", "failed");
}

}  // namespace kvbench
