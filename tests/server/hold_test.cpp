// Each server program as an operator starts it, held for ten seconds by an endless header line
// and a thousand slow connections from many addresses of 127.0.0.0/8, while an honest client at
// 127.0.0.1 keeps asking. The process grows by at most 32 MB and every honest request is
// answered, each well before the server would have dropped a slow connection to make room: so
// none waited for the slow ones, however busy the machine. How fast, is the bench's to measure.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "server/http_server.h"
#include "server_process.h"
#include "tcp_client.h"
#include "tests/support/free_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSlowConnections = 1000;
constexpr int kSlowAddresses = 200;  // five connections each
constexpr auto kHold = 10s;
constexpr std::size_t kMemoryBound = 32u << 20;
// A slow connection that keeps sending is dropped only when its request time runs out.
const auto kRequestTime = world::HttpLimits{}.request_time;
const double kAnswerBoundMs = static_cast<double>(kRequestTime.count()) / 2;

// Resident memory of a process, in bytes.
std::size_t Resident(pid_t pid) {
  const std::string status = kvtest::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

// A thousand connections that each send the start of a request and then a header byte now and
// then, never finishing; one closed by the server is opened again.
class SlowClients {
 public:
  explicit SlowClients(int port) : port_(port) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t Opened() const { return opened_; }
  std::uint64_t ClosedByServer() const { return closed_; }

 private:
  struct Slot {
    int fd = -1;
    std::uint32_t from = 0;
    Clock::time_point next;
    bool started = false;
  };

  void Run() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Slot> slots(kSlowConnections);
    std::mt19937 random(7);
    for (int i = 0; i < kSlowConnections; ++i)
      slots[static_cast<std::size_t>(i)].from = kvtest::Loopback(3, 0, i % kSlowAddresses + 1);
    std::vector<epoll_event> events(256);
    Clock::time_point next_round;
    int reconnects = 0;
    while (!stop_) {
      const auto now = Clock::now();
      // Closed connections come back, 2,000 a second at the most: as fast as a slow attacker
      // needs to keep its thousand, far slower than a flood of connections would come.
      if (now >= next_round) {
        next_round = now + 50ms;
        reconnects = 100;
      }
      for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& s = slots[i];
        if (s.fd < 0 && reconnects-- > 0) {
          s.fd = kvtest::ConnectFrom(s.from, port_, false);
          if (s.fd < 0) continue;
          ++opened_;
          s.started = false;
          s.next = now + std::chrono::milliseconds(random() % 1000);
          epoll_event e{};
          e.events = EPOLLIN | EPOLLRDHUP;
          e.data.u64 = i;
          ::epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &e);
        } else if (s.fd >= 0 && now >= s.next) {
          const std::string bytes = s.started ? "a" : "GET /x HTTP/1.1\r\nHost: h\r\nX-Slow: a";
          if (::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
            s.started = true;
          s.next = now + 1s;
        }
      }
      const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
      for (int k = 0; k < n; ++k) {
        Slot& s = slots[events[static_cast<std::size_t>(k)].data.u64];
        char buffer[512];
        const ssize_t got = s.fd >= 0 ? ::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT) : 1;
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ::close(s.fd);
          s.fd = -1;
          ++closed_;
        }
      }
    }
    for (Slot& s : slots)
      if (s.fd >= 0) ::close(s.fd);
    ::close(epoll);
  }

  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> opened_{0}, closed_{0};
  std::thread thread_;
};

// One connection at a time whose header line never ends, sent as fast as the server reads.
class EndlessHeader {
 public:
  explicit EndlessHeader(int port) : port_(port) {
    thread_ = std::thread([this] { Run(); });
  }
  ~EndlessHeader() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t Refused() const { return refused_; }
  std::uint64_t Sent() const { return sent_; }

 private:
  void Run() {
    const std::string chunk(8192, 'a');
    while (!stop_) {
      kvtest::TcpClient c(kvtest::Loopback(4, 0, 1), port_);
      if (c.Send("GET /x HTTP/1.1\r\nHost: h\r\nX-Endless: ")) {
        while (!stop_ && c.Send(chunk)) sent_ += chunk.size();
        if (c.ReadAll(100ms).find(" 431 ") != std::string::npos) ++refused_;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> refused_{0}, sent_{0};
  std::thread thread_;
};

struct Program {
  const char* name;
  const char* binary;
  const char* path;  // what the honest client asks for
  const char* answer;
};

class HeldServer : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klevaria-hold-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // A thousand connections and more, in this process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      kvtest::Wait(pid_);
    }
    std::filesystem::remove_all(dir_);
  }

  // The program on a free port, once it says it serves.
  bool Start(const Program& p) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = kvtest::FreeLoopbackPort();
      std::vector<std::string> args = {"--port", std::to_string(port_)};
      if (std::string(p.name) == "world")
        args.insert(args.end(), {"--db", dir_ + "/world.db", "--key-file", dir_ + "/world.key"});
      const std::string log = dir_ + "/server.log";
      pid_ = kvtest::Spawn(p.binary, args, dir_ + "/server.out", log);
      if (kvtest::WaitForText(log, "serving http://", 30s)) return true;
      ::kill(pid_, SIGKILL);
      kvtest::Wait(pid_);
      pid_ = -1;
    }
    return false;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_P(HeldServer, AnswersHonestRequestsInTimeWithinItsMemory) {
  const Program p = GetParam();
  ASSERT_TRUE(Start(p));
  std::string failure;
  auto ask = [&] {
    const auto sent = Clock::now();
    const std::string answer = kvtest::Get(0x7F000001, port_, p.path, kRequestTime);
    const bool ok = answer.find(p.answer) != std::string::npos;
    if (!ok && failure.empty()) failure = answer.empty() ? "(nothing)" : answer;
    return std::pair{ok, Clock::now() - sent};
  };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ask().first);
  const std::size_t before = Resident(pid_);

  std::vector<double> took_ms;
  int failed = 0;
  std::size_t peak = before;
  {
    SlowClients slow(port_);
    EndlessHeader endless(port_);
    // The hold lasts until every slow connection has been opened, too.
    const auto end = Clock::now() + kHold;
    const auto give_up = Clock::now() + 10 * kHold;
    while ((Clock::now() < end || slow.Opened() < static_cast<std::uint64_t>(kSlowConnections)) &&
           Clock::now() < give_up) {
      const auto [ok, took] = ask();
      failed += ok ? 0 : 1;
      took_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
      peak = std::max(peak, Resident(pid_));
      // Ten a second: the list's own limit lets one client ask 120 times at once.
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(slow.Opened(), static_cast<std::uint64_t>(kSlowConnections));
    EXPECT_GT(endless.Refused(), 0u);
    std::printf(
        "%s: %llu slow connections opened, %llu closed by the server; %llu header bytes "
        "sent, refused %llu times\n",
        p.name, static_cast<unsigned long long>(slow.Opened()),
        static_cast<unsigned long long>(slow.ClosedByServer()),
        static_cast<unsigned long long>(endless.Sent()),
        static_cast<unsigned long long>(endless.Refused()));
  }
  std::sort(took_ms.begin(), took_ms.end());
  const double grew_mb = static_cast<double>(peak - before) / (1 << 20);
  std::printf(
      "%s: %zu honest requests, %d failed, answer p50 %.1f ms, max %.1f ms; resident "
      "%.1f MB before, grew %.1f MB\n",
      p.name, took_ms.size(), failed, took_ms[took_ms.size() / 2], took_ms.back(),
      static_cast<double>(before) / (1 << 20), grew_mb);
  RecordProperty("answer_max_ms", static_cast<int>(took_ms.back()));
  RecordProperty("memory_grew_kb", static_cast<int>((peak - before) / 1024));
  EXPECT_EQ(failed, 0) << "first failure: " << failure;
  EXPECT_LE(took_ms.back(), kAnswerBoundMs);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own bookkeeping grows with every allocation; the bound is the plain build's.
  (void)kMemoryBound;
#else
  EXPECT_LE(peak - before, kMemoryBound);
#endif
  // Still serving once the attack ends, and it stops cleanly.
  EXPECT_TRUE(ask().first);
  ::kill(pid_, SIGTERM);
  const int code = kvtest::WaitAtMost(pid_, 30s);
  pid_ = -1;
  const std::string log = kvtest::ReadFile(dir_ + "/server.log");
  EXPECT_EQ(code, 0) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HeldServer,
    ::testing::Values(Program{"world", KV_WORLD_BINARY, "/cgi/version.pl?version&prg=Klevaria",
                              "OK|1|Klevaria|"},
                      Program{"coordinator", KV_COORDINATOR_BINARY,
                              "/games?app=b32ec6c6e98a42ac833c054165599dfd", "200 OK"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
