#include "tools/match/match_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/match/children.h"

namespace match {
namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  std::uint32_t score = 0;
  int penalty = 0;
  int wins = 0;
};

// What the run knows of one peer.
struct Peer {
  std::string name;
  std::unique_ptr<Child> child;
  std::vector<std::string> lines;  // everything it said
  std::size_t seen = 0;
  bool gone = false;  // left the match or was killed, on purpose
  bool lost = false;  // told "Session Lost!"
  bool final_shown = false;
  bool started = false;
  bool host = false;
  std::map<std::string, Row> standings;
  std::vector<std::string> order;
};

class Run {
 public:
  explicit Run(const MatchOptions& o) : o_(o) {}

  int Go();

 private:
  void Pump() {
    for (Peer& p : peers_) {
      for (std::string& line : p.child->Poll()) {
        if (line == "started") p.started = true;
        if (line == "final") p.final_shown = true;
        if (line == "host") p.host = true;
        if (line == "message Session Lost!") p.lost = true;
        if (o_.verbose) std::printf("%s: %s\n", p.name.c_str(), line.c_str());
        p.lines.push_back(std::move(line));
      }
    }
  }
  // Waits for a line starting with `prefix` from peer i; false on time-out.
  bool WaitFor(std::size_t i, const std::string& prefix, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      Pump();
      Peer& p = peers_[i];
      for (; p.seen < p.lines.size(); ++p.seen) {
        if (p.lines[p.seen].rfind(prefix, 0) == 0) {
          ++p.seen;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool Fail(const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
    failed_ = true;
    return false;
  }
  bool CheckAlive() {
    for (Peer& p : peers_) {
      int status = 0;
      if (!p.gone && !p.child->Running(status)) {
        return Fail(p.name + " crashed (exit status " + std::to_string(status) + ")");
      }
    }
    return true;
  }
  bool Gather();
  bool Play();
  bool Report();

  MatchOptions o_;
  std::vector<Peer> peers_;
  bool failed_ = false;
};

bool Run::Gather() {
  for (int i = 0; i < o_.players; ++i) {
    Peer p;
    p.name = "P" + std::to_string(i + 1);
    std::vector<std::string> argv;
    if (auto it = o_.prefix.find(i + 1); it != o_.prefix.end()) argv = it->second;
    // On loopback with a coordinator every peer searches a port of its own, so that they meet
    // through the coordinator only.
    const int port =
        o_.port + (!o_.coordinator.empty() && o_.provider == 0 && o_.prefix.empty() ? 20 * i : 0);
    for (const std::string& word :
         {o_.program, std::string("peer"), std::string("--port"), std::to_string(port),
          std::string("--seed"), std::to_string(o_.seed * 100 + static_cast<std::uint32_t>(i)),
          std::string("--provider"), std::to_string(o_.provider)})
      argv.push_back(word);
    if (!o_.coordinator.empty()) {
      argv.push_back("--coordinator");
      argv.push_back(o_.coordinator);
    }
    if (auto it = o_.ways.find(i + 1); it != o_.ways.end()) {
      argv.push_back("--ways");
      argv.push_back(std::to_string(it->second));
    }
    p.child = std::make_unique<Child>(argv);
    p.child->Send("names Match " + p.name);
    p.child->Send("bot " + std::to_string(o_.seed * 1000 + static_cast<std::uint32_t>(i)));
    peers_.push_back(std::move(p));
  }
  Peer& host = peers_[0];
  host.child->Send("lobby");
  host.child->Send("create");
  if (!WaitFor(0, "screen MP2", 15000)) return Fail("P1 could not create the game");
  host.child->Send("levels " + std::to_string(o_.levels));
  host.child->Send("ready");
  for (std::size_t i = 1; i < peers_.size(); ++i) {
    // The search first: the join alone is timed.
    peers_[i].child->Send("lobby");
    if (!WaitFor(i, "games ", 15000)) return Fail(peers_[i].name + " found no game");
    // An Internet game is listed once its host has reached the coordinator: search again.
    for (int tries = 0; peers_[i].lines[peers_[i].seen - 1] == "games 0" && tries < 10; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      peers_[i].child->Send("search");
      if (!WaitFor(i, "games ", 5000)) break;
    }
    const auto asked = Clock::now();
    peers_[i].child->Send("join 0");
    // A join through the coordinator may try three ways to each player in turn.
    if (!WaitFor(i, "screen MP2", 30000)) return Fail(peers_[i].name + " could not join");
    std::printf("%s joined in %.2f s\n", peers_[i].name.c_str(),
                std::chrono::duration<double>(Clock::now() - asked).count());
    peers_[i].child->Send("ready");
  }
  if (!WaitFor(0, "players " + std::to_string(o_.players), 15000)) {
    return Fail("P1 does not see every player");
  }
  // How every pair is linked, as each end sees it.
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    peers_[i].child->Send("links");
    if (!WaitFor(i, "links", 5000)) return Fail(peers_[i].name + " did not tell its links");
    std::printf("%s %s\n", peers_[i].name.c_str(), peers_[i].lines[peers_[i].seen - 1].c_str());
  }
  // The host may start only once every ready state has arrived: it tries until it may.
  const auto end = Clock::now() + std::chrono::seconds(15);
  while (!host.started && Clock::now() < end) {
    host.child->Send("start");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pump();
  }
  if (!host.started) return Fail("P1 could not start the match");
  for (std::size_t i = 1; i < peers_.size(); ++i) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!peers_[i].started && Clock::now() < until) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!peers_[i].started) return Fail(peers_[i].name + " did not start with the others");
  }
  return true;
}

bool Run::Play() {
  const auto start = Clock::now();
  const int timeout = o_.timeout_seconds > 0 ? o_.timeout_seconds : 60 * (o_.levels + 1);
  bool left = o_.leave_player == 0, killed = o_.kill_host_seconds == 0;
  // The host's window out of focus: at first its index and frames drawn, then done.
  enum class Focus { kKept, kOut, kBack } focus = o_.unfocus_host_seconds == 0 ? Focus::kBack
                                                                              : Focus::kKept;
  std::size_t unfocused = 0;
  int frames_before = 0;
  auto frames_of = [&](std::size_t i) {
    peers_[i].child->Send("frames");
    if (!WaitFor(i, "frames ", 5000)) return -1;
    return std::atoi(peers_[i].lines[peers_[i].seen - 1].c_str() + 7);
  };
  for (;;) {
    Pump();
    if (!CheckAlive()) return false;
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (!left && t >= o_.leave_seconds) {
      left = true;
      Peer& p = peers_[static_cast<std::size_t>(o_.leave_player - 1)];
      if (p.final_shown) return Fail(p.name + " was to leave, but the match was over");
      p.child->Send("leave");
      const std::size_t index = static_cast<std::size_t>(o_.leave_player - 1);
      if (!WaitFor(index, "left", 5000)) return Fail(p.name + " could not leave during play");
      std::printf("%s left after %.1f s\n", p.name.c_str(), t);
      p.gone = true;
      p.child->Send("quit");
    }
    if (!killed && t >= o_.kill_host_seconds) {
      killed = true;
      Peer* host = nullptr;
      for (Peer& p : peers_) {
        if (!p.gone && p.host) host = &p;
      }
      if (!host) return Fail("no host to kill");
      if (host->final_shown) return Fail(host->name + " was to be killed, but the match was over");
      host->child->Kill();
      host->gone = true;
      std::printf("%s (host) killed after %.1f s\n", host->name.c_str(), t);
    }
    if (focus == Focus::kKept && t >= o_.unfocus_host_seconds) {
      focus = Focus::kOut;
      unfocused = peers_.size();
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        if (!peers_[i].gone && peers_[i].host) unfocused = i;
      }
      if (unfocused == peers_.size()) return Fail("no host to take the focus from");
      Peer& host = peers_[unfocused];
      if (host.final_shown) return Fail(host.name + " lost the focus after the match");
      frames_before = frames_of(unfocused);
      host.child->Send("focus 0");
      std::printf("%s (host) out of focus after %.1f s\n", host.name.c_str(), t);
    }
    if (focus == Focus::kOut && t >= o_.unfocus_host_seconds + kUnfocusSeconds) {
      focus = Focus::kBack;
      Peer& host = peers_[unfocused];
      host.child->Send("focus 1");
      const int drawn = frames_of(unfocused) - frames_before;
      std::printf("%s drew %d frames out of focus\n", host.name.c_str(), drawn);
      // A game in a match draws on (and spawns, and sends its boat) while another window has
      // the focus: at least half its frames of those seconds.
      if (frames_before < 0 || drawn < kUnfocusSeconds * 30)
        return Fail(host.name + " stopped drawing out of focus");
    }
    for (std::size_t i = 0; i < peers_.size(); ++i) {
      Peer& p = peers_[i];
      if (p.lost && !p.gone && !p.final_shown) {
        if (o_.may_lose.count(static_cast<int>(i) + 1) == 0)
          return Fail(p.name + " lost the session after " + std::to_string(static_cast<int>(t)) +
                      " s");
        p.gone = true;
        std::printf("%s lost the session after %.1f s, as it may\n", p.name.c_str(), t);
      }
    }
    bool all = true;
    for (const Peer& p : peers_) all = all && (p.gone || p.final_shown);
    if (all && left && killed && focus == Focus::kBack) return true;
    if (t > timeout) {
      for (const Peer& p : peers_) {
        if (!p.gone && !p.final_shown) Fail(p.name + " did not reach the final standings");
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Run::Report() {
  // The last score reports are on their way: let them arrive.
  const auto settle = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < settle) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    Peer& p = peers_[i];
    if (p.gone) continue;
    p.child->Send("report");
    for (;;) {
      if (!WaitFor(i, "", 5000)) return Fail(p.name + " did not report its standings");
      const std::string& line = p.lines[p.seen - 1];
      if (line == "end") break;
      if (line.rfind("row ", 0) != 0) continue;
      std::istringstream in(line.substr(4));
      std::string name;
      Row row;
      in >> name >> row.score >> row.penalty >> row.wins;
      p.standings[name] = row;
      p.order.push_back(name);
    }
  }
  const Peer* first = nullptr;
  for (const Peer& p : peers_) {
    if (p.gone) continue;
    std::printf("%s sees:\n", p.name.c_str());
    for (const std::string& name : p.order) {
      const Row& r = p.standings.at(name);
      std::printf("  %s %u %d %d\n", name.c_str(), r.score, r.penalty, r.wins);
    }
    if (!first) {
      first = &p;
      continue;
    }
    bool same = p.standings.size() == first->standings.size();
    for (const auto& [name, r] : p.standings) {
      auto it = first->standings.find(name);
      same = same && it != first->standings.end() && it->second.score == r.score &&
             it->second.penalty == r.penalty;
    }
    if (!same) Fail(p.name + "'s standings differ from " + first->name + "'s");
  }
  return !failed_;
}

int Run::Go() {
  const bool ok = Gather() && Play() && Report();
  for (Peer& p : peers_) {
    if (!p.gone) p.child->Send("quit");
  }
  const auto end = Clock::now() + std::chrono::seconds(5);
  for (Peer& p : peers_) {
    int status = 0;
    while (p.child->Running(status) && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!p.gone && !p.child->Running(status) && status != 0) {
      Fail(p.name + " ended with status " + std::to_string(status));
    }
  }
  if (ok && !failed_) std::printf("match complete\n");
  return ok && !failed_ ? 0 : 1;
}

}  // namespace

int RunMatch(const MatchOptions& options) { return Run(options).Go(); }

}  // namespace match
