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

#include "bench/server/load.h"
#include "codecs/world_score.h"
#include "server/token_signer.h"
#include "server/world_server.h"

namespace {

using kvbench::Load;
using kvbench::Print;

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
          // A name of its own for each, so that every submission is a row of the table.
          const std::string text =
              BuildSubmissionText("B" + std::to_string(t) + "." + std::to_string(i % 100000),
                                  static_cast<std::uint32_t>(i * 7919 % 100000), token, "load");
          // One documentation-range address per submission: the header is never dialled.
          const std::string client =
              "2001:db8:" + std::to_string(i % 10000) + ":" + std::to_string(t) + "::1";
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
  const auto [seconds, connections] = kvbench::ParseOptions(argc, argv);
  char pattern[] = "/tmp/klevaria-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  std::printf("%d connections, %.1f s per request kind, %u cores\n", connections, seconds,
              std::thread::hardware_concurrency());
  kvbench::PrintHead("store");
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
