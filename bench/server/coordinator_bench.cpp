// Load on klevaria-coordinator's list of games over loopback: a list of 50 games (three from
// each of 17 addresses) asked for from several keep-alive connections for a few seconds. Prints
// requests per second and latency percentiles.
//
//   build/bench/server/coordinator_bench [--seconds S] [--connections N]
//
// Each request names another client through X-Forwarded-For from a trusted 127.0.0.1, so the
// list's per-client limit is exercised but never refuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "bench/server/load.h"
#include "codecs/coordinator_wire.h"
#include "server/coordinator.h"

namespace {

using namespace coordinator_wire;

constexpr int kGames = 50;

// Lists one game from `ip` (host order) through the coordinator's UDP port.
bool Register(std::uint32_t ip, int port, int game) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7F000001);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  Datagram d;
  d.kind = Kind::kRegister;
  d.app = *session_wire::ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  d.instance.fill(static_cast<std::uint8_t>(game));
  d.name = "Game " + std::to_string(game);
  d.players = 1;
  d.limit = 6;
  bool listed = false;
  for (int tries = 0; tries < 4 && !listed; ++tries) {
    const Bytes bytes = Encode(d);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    Bytes answer(512);
    const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
    const auto got = Decode({answer.data(), n > 0 ? static_cast<std::size_t>(n) : 0});
    if (got && got->kind == Kind::kChallenge) d.cookie = got->cookie;
    listed = got && got->kind == Kind::kRegistered;
  }
  close(fd);
  return listed;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [seconds, connections] = kvbench::ParseOptions(argc, argv);
  coordinator::CoordinatorOptions options;
  options.trusted_proxies = {"127.0.0.1"};
  coordinator::Coordinator server(options);
  if (!server.Bind("127.0.0.1", 0)) {
    std::fprintf(stderr, "coordinator_bench: cannot listen\n");
    return 1;
  }
  std::thread runner([&] { server.Run(); });
  int listed = 0;
  for (int g = 0; g < kGames; ++g)
    listed += Register(0x7F000100u + static_cast<std::uint32_t>(g / 3) + 1, server.Port(), g);
  std::printf("%d connections, %.1f s, %d games listed, %u cores\n", connections, seconds, listed,
              std::thread::hardware_concurrency());
  kvbench::PrintHead("server");
  const std::string path = "/games?app=b32ec6c6e98a42ac833c054165599dfd";
  kvbench::Print("coordinator", "list",
                 kvbench::Load(server.Port(), connections, seconds, [&](int t, std::size_t i) {
                   // One documentation-range address per request: the header is never dialled.
                   const std::string client =
                       "2001:db8:" + std::to_string(t) + ":" + std::to_string(i % 65536) + "::1";
                   return std::pair{path, httplib::Headers{{"X-Forwarded-For", client}}};
                 }));
  server.Stop();
  runner.join();
  return listed == kGames ? 0 : 1;
}
