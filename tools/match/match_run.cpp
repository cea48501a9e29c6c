#include "tools/match/match_run.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/quit_signals.h"
#include "tools/common/port_block.h"
#include "tools/match/children.h"

namespace match {
namespace {

using Clock = std::chrono::steady_clock;

// The longest any one step of the lobby may take (a search, a join, a start): it only ends a
// run that hangs, so a busy machine never meets it.
constexpr int kStepMs = 60000;

// A row of the final standings as a peer's screen shows it.
struct Row {
  std::string rank, wins, score, missed, net, name;
};

// What the run knows of one peer.
struct Peer {
  std::string name;
  std::filesystem::path scratch;  // its game folder, removed once it has ended
  std::unique_ptr<Child> child;
  std::vector<std::string> lines;  // everything it said
  std::size_t seen = 0;
  bool gone = false;  // left the match or was killed, on purpose
  bool lost = false;  // told "Session Lost!"
  bool final_shown = false;
  bool started = false;
  bool host = false;
  std::vector<Row> rows;  // its last report
};

// "row RANK WINS SCORE MISSED NET NAME": five cells without spaces, then the name as drawn.
bool ParseRow(const std::string& line, Row& row) {
  if (line.rfind("row ", 0) != 0) return false;
  std::string* cells[] = {&row.rank, &row.wins, &row.score, &row.missed, &row.net};
  std::size_t at = 4;
  for (std::string* cell : cells) {
    const std::size_t space = line.find(' ', at);
    if (space == std::string::npos || space == at) return false;
    *cell = line.substr(at, space - at);
    at = space + 1;
  }
  row.name = line.substr(at);
  return true;
}

// The rows as a set: two peers may order rows of equal net score differently (each lists
// itself first), and two players may share a name.
std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> AsSet(
    const std::vector<Row>& rows) {
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> set;
  for (const Row& r : rows) set.emplace_back(r.name, r.wins, r.score, r.missed, r.net);
  std::sort(set.begin(), set.end());
  return set;
}

// Ranked 1, 2, ... with the net score never rising down the table.
bool InOrder(const std::vector<Row>& rows) {
  long long last = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].rank != std::to_string(i + 1)) return false;
    char* end = nullptr;
    const long long net = std::strtoll(rows[i].net.c_str(), &end, 10);
    if (end == rows[i].net.c_str() || *end != '\0' || (i > 0 && net > last)) return false;
    last = net;
  }
  return true;
}

class Run {
 public:
  explicit Run(const MatchOptions& o) : o_(o) {}
  ~Run();

  int Go();

 private:
  void Pump() {
    for (Peer& p : peers_) {
      for (std::string& line : p.child->Poll()) {
        if (line == "started") p.started = true;
        // The final standings a lost session shows are what that peer knew, not the match's.
        if (line == "final" && !p.lost) p.final_shown = true;
        if (line == "host") p.host = true;
        if (line == "message Session Lost!") p.lost = true;
        if (o_.verbose) std::printf("%s: %s\n", p.name.c_str(), line.c_str());
        p.lines.push_back(std::move(line));
      }
    }
  }
  // Waits for a line from peer i that starts with one of `prefixes`; false on time-out or a
  // stop. The line is then LastLine(i).
  bool WaitForAny(std::size_t i, std::initializer_list<std::string> prefixes) {
    const auto end = Clock::now() + std::chrono::milliseconds(kStepMs);
    while (Clock::now() < end && !Stopped()) {
      Pump();
      Peer& p = peers_[i];
      for (; p.seen < p.lines.size(); ++p.seen) {
        for (const std::string& prefix : prefixes) {
          if (p.lines[p.seen].rfind(prefix, 0) == 0) {
            ++p.seen;
            return true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool WaitFor(std::size_t i, const std::string& prefix) { return WaitForAny(i, {prefix}); }
  const std::string& LastLine(std::size_t i) { return peers_[i].lines[peers_[i].seen - 1]; }
  bool Fail(const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
    failed_ = true;
    return false;
  }
  bool Stopped() {
    const int signal = stop_signal_;
    if (signal != 0 && !stop_told_) {
      stop_told_ = true;
      Fail("stopped by signal " + std::to_string(signal));
    }
    return signal != 0;
  }
  bool CheckAlive() {
    for (Peer& p : peers_) {
      int status = 0;
      if (!p.gone && !p.child->Running(status)) {
        return Fail(p.name + " crashed (exit status " + std::to_string(status) + ")");
      }
    }
    return !Stopped();
  }
  // Ends the peer's process at once and removes what it left.
  void KillPeer(Peer& p) {
    p.child->Kill();
    std::error_code ec;
    std::filesystem::remove_all(p.scratch, ec);
  }
  bool Gather();
  bool Play();
  bool Leave(Peer& p, double t);
  // Asks every live peer for what its screen shows; true when each answered in full.
  bool Collect();
  bool Report();

  MatchOptions o_;
  std::filesystem::path run_dir_;  // every peer's game folder, removed at the end
  std::vector<Peer> peers_;
  bool failed_ = false;
  std::atomic<int> stop_signal_{0};
  bool stop_told_ = false;
};

Run::~Run() {
  for (Peer& p : peers_) KillPeer(p);
  std::error_code ec;
  if (!run_dir_.empty()) std::filesystem::remove_all(run_dir_, ec);
}

bool Run::Gather() {
  std::string pattern = (std::filesystem::temp_directory_path() / "klevaria-match-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return Fail("no scratch folder for the peers");
  run_dir_ = pattern;
  if (o_.port == 0) o_.port = tools::ClaimPortBlock();
  for (int i = 0; i < o_.players; ++i) {
    Peer p;
    p.name = "P" + std::to_string(i + 1);
    p.scratch = run_dir_ / p.name;
    std::vector<std::string> argv;
    if (auto it = o_.prefix.find(i + 1); it != o_.prefix.end()) argv = it->second;
    // On loopback with a coordinator every peer searches a port of its own, so that they meet
    // through the coordinator only.
    const int port =
        o_.port + (!o_.coordinator.empty() && o_.provider == 0 && o_.prefix.empty() ? 20 * i : 0);
    for (const std::string& word :
         {o_.program, std::string("peer"), std::string("--port"), std::to_string(port),
          std::string("--seed"), std::to_string(o_.seed * 100 + static_cast<std::uint32_t>(i)),
          std::string("--provider"), std::to_string(o_.provider), std::string("--scratch"),
          p.scratch.string()})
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
    const auto named = o_.names.find(i + 1);
    p.child->Send("names Match " + (named != o_.names.end() ? named->second : p.name));
    p.child->Send("bot " + std::to_string(o_.seed * 1000 + static_cast<std::uint32_t>(i)));
    peers_.push_back(std::move(p));
  }
  Peer& host = peers_[0];
  host.child->Send("lobby");
  host.child->Send("create");
  if (!WaitFor(0, "screen MP2")) return Fail("P1 could not create the game");
  host.child->Send("levels " + std::to_string(o_.levels));
  host.child->Send("ready");
  for (std::size_t i = 1; i < peers_.size(); ++i) {
    // The search first: the join alone is timed.
    peers_[i].child->Send("lobby");
    if (!WaitFor(i, "games ")) return Fail(peers_[i].name + " found no game");
    // An Internet game is listed once its host has reached the coordinator: search again.
    const auto listed_by = Clock::now() + std::chrono::milliseconds(kStepMs);
    while (LastLine(i) == "games 0" && Clock::now() < listed_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      peers_[i].child->Send("search");
      if (!WaitFor(i, "games ")) break;
    }
    const auto asked = Clock::now();
    peers_[i].child->Send("join 0");
    if (!WaitFor(i, "screen MP2")) return Fail(peers_[i].name + " could not join");
    std::printf("%s joined in %.2f s\n", peers_[i].name.c_str(),
                std::chrono::duration<double>(Clock::now() - asked).count());
    peers_[i].child->Send("ready");
  }
  if (!WaitFor(0, "players " + std::to_string(o_.players))) {
    return Fail("P1 does not see every player");
  }
  // How every pair is linked, as each end sees it.
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    peers_[i].child->Send("links");
    if (!WaitFor(i, "links")) return Fail(peers_[i].name + " did not tell its links");
    std::printf("%s %s\n", peers_[i].name.c_str(), LastLine(i).c_str());
  }
  // The host may start only once every ready state has arrived: it tries until it may.
  const auto end = Clock::now() + std::chrono::milliseconds(kStepMs);
  while (!host.started && Clock::now() < end && !Stopped()) {
    host.child->Send("start");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pump();
  }
  if (!host.started) return Fail("P1 could not start the match");
  for (std::size_t i = 1; i < peers_.size(); ++i) {
    const auto until = Clock::now() + std::chrono::milliseconds(kStepMs);
    while (!peers_[i].started && Clock::now() < until && !Stopped()) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!peers_[i].started) return Fail(peers_[i].name + " did not start with the others");
  }
  std::printf("match started\n");
  return true;
}

// A player leaves only during play: during a level's opening pause it is refused, and asks
// again a moment later.
bool Run::Leave(Peer& p, double t) {
  const std::size_t index = static_cast<std::size_t>(&p - peers_.data());
  const auto end = Clock::now() + std::chrono::milliseconds(kStepMs);
  while (Clock::now() < end) {
    if (p.final_shown) return Fail(p.name + " was to leave, but the match was over");
    p.child->Send("leave");
    if (!WaitForAny(index, {"left", "refused"})) break;
    if (LastLine(index) == "left") {
      std::printf("%s left after %.1f s\n", p.name.c_str(), t);
      p.gone = true;
      p.child->Send("quit");
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return Fail(p.name + " could not leave during play");
}

bool Run::Play() {
  const auto start = Clock::now();
  // A bot lands a level's targets in well under a minute on a quiet machine; on a busy one
  // every peer's game falls behind real time, more so the more peers there are.
  const int timeout = o_.timeout_seconds > 0
                          ? o_.timeout_seconds
                          : 60 * (o_.levels + 1) * std::max(1, (o_.players + 1) / 2);
  bool left = o_.leave_player == 0, killed = o_.kill_host_seconds == 0;
  // The host's window out of focus: at first its index and frames drawn, then done.
  enum class Focus { kKept, kOut, kBack } focus = o_.unfocus_host_seconds == 0 ? Focus::kBack
                                                                              : Focus::kKept;
  // Its frames are weighed against those another peer drew meanwhile, in focus.
  std::size_t unfocused = 0, focused = 0;
  int frames_before = 0, focused_before = 0;
  auto frames_of = [&](std::size_t i) {
    peers_[i].child->Send("frames");
    if (!WaitFor(i, "frames ")) return -1;
    return std::atoi(LastLine(i).c_str() + 7);
  };
  for (;;) {
    Pump();
    if (!CheckAlive()) return false;
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (!left && t >= o_.leave_seconds) {
      left = true;
      if (!Leave(peers_[static_cast<std::size_t>(o_.leave_player - 1)], t)) return false;
    }
    if (!killed && t >= o_.kill_host_seconds) {
      killed = true;
      Peer* host = nullptr;
      for (Peer& p : peers_) {
        if (!p.gone && p.host) host = &p;
      }
      if (!host) return Fail("no host to kill");
      if (host->final_shown) return Fail(host->name + " was to be killed, but the match was over");
      KillPeer(*host);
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
      focused = unfocused == 0 ? 1 : 0;
      frames_before = frames_of(unfocused);
      focused_before = frames_of(focused);
      host.child->Send("focus 0");
      std::printf("%s (host) out of focus after %.1f s\n", host.name.c_str(), t);
    }
    if (focus == Focus::kOut && t >= o_.unfocus_host_seconds + kUnfocusSeconds) {
      focus = Focus::kBack;
      Peer& host = peers_[unfocused];
      host.child->Send("focus 1");
      const int drawn = frames_of(unfocused) - frames_before;
      const int drawn_focused = frames_of(focused) - focused_before;
      std::printf("%s drew %d frames out of focus, %s %d in focus\n", host.name.c_str(), drawn,
                  peers_[focused].name.c_str(), drawn_focused);
      // A game in a match draws on (and spawns, and sends its boat) while another window has
      // the focus: about as many frames as a game in focus.
      if (frames_before < 0 || focused_before < 0 || drawn < drawn_focused / 2)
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

bool Run::Collect() {
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    Peer& p = peers_[i];
    if (p.gone) continue;
    p.child->Send("report");
    p.rows.clear();
    bool whole = false;
    while (!whole) {
      if (!WaitFor(i, "")) return Fail(p.name + " did not report its standings");
      const std::string& line = LastLine(i);
      Row row;
      if (ParseRow(line, row)) p.rows.push_back(row);
      whole = line == "end";
    }
  }
  return true;
}

bool Run::Report() {
  // The last score reports are still on their way when the final standings first show: the
  // screens are read again until they all show the same rows.
  const int limit_ms = 1000 * (20 * o_.players + 10 * o_.levels);
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  std::string why;
  for (;;) {
    if (!Collect()) return false;
    why.clear();
    const Peer* first = nullptr;
    for (const Peer& p : peers_) {
      if (p.gone) continue;
      if (p.rows.empty()) {
        why = p.name + " shows no final standings";
      } else if (!InOrder(p.rows)) {
        why = p.name + " shows its standings out of order";
      } else if (first && AsSet(p.rows) != AsSet(first->rows)) {
        why = p.name + "'s standings differ from " + first->name + "'s";
      }
      if (!why.empty()) break;
      if (!first) first = &p;
    }
    if (why.empty() || Clock::now() > end || Stopped()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  for (const Peer& p : peers_) {
    if (p.gone) continue;
    std::printf("%s sees:\n", p.name.c_str());
    for (const Row& r : p.rows) {
      std::printf("  %s %s %s %s %s %s\n", r.rank.c_str(), r.wins.c_str(), r.score.c_str(),
                  r.missed.c_str(), r.net.c_str(), r.name.c_str());
    }
  }
  return why.empty() || Fail(why);
}

int Run::Go() {
  platform::QuitSignals signals([this](int signal) { stop_signal_ = signal; });
  const bool ok = Gather() && Play() && Report();
  for (Peer& p : peers_) {
    if (!p.gone) p.child->Send("quit");
  }
  const auto end = Clock::now() + std::chrono::milliseconds(kStepMs);
  for (Peer& p : peers_) {
    int status = 0;
    while (p.child->Running(status) && Clock::now() < end && !Stopped()) {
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
