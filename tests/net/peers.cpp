/*
 * Sets up the networks, connections and processes that the networking tests run against. Namespace
 * pairs and a switched lab with NAT routers are built by running `ip` and `nft` commands. Each
 * namespace name ends in this process's pid, so a later run can delete ones whose process is gone.
 * Peers' wake callbacks set a flag and signal a shared condition variable, and `PumpUntil` handles
 * those wakes on the test thread. `RawPeer` speaks ENet directly, `StandInResponder` answers UDP
 * requests on a thread of its own, and `ToolProcess` drives the session tool through pipes and
 * reads its output line by line.
 */
#include "tests/net/peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace testnet {
namespace {

// Shared by every Peer: a waker notifies under this lock, and PumpUntil checks the woken flags
// under it, so no wake-up falls between the check and the wait.
std::mutex g_mu;
std::condition_variable g_cv;

using Clock = std::chrono::steady_clock;

}  // namespace

// The path comes from the KV_SESSION_TOOL macro.
std::string ToolPath() { return KV_SESSION_TOOL; }

// For pid 4321 this gives "-4321", and SweepNamespaces parses those digits after the last dash
// back into a pid.
std::string NamespaceTag() { return "-" + std::to_string(getpid()); }

// Deletes namespaces left by test processes that no longer exist, so that names made with this
// process's tag cannot collide with them.
void SweepNamespaces() {
  FILE* list = popen("ip netns list 2>/dev/null", "r");
  if (list == nullptr) return;
  std::vector<std::string> orphans;
  char line[256];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    // Only the first word of each listed line is taken as the name.
    const std::string name = std::string(line).substr(0, std::strcspn(line, " \n"));
    const auto dash = name.rfind('-');
    // Skipped: names not starting with "kv", and names with no dash or with an empty or non-digit
    // tail. "kvA-4321" passes.
    if (name.rfind("kv", 0) != 0 || dash == std::string::npos || dash + 1 == name.size() ||
        name.find_first_not_of("0123456789", dash + 1) != std::string::npos)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(name.substr(dash + 1)));
    // Only ESRCH, meaning no such process, marks a namespace as orphaned. A live process owned by
    // another user gives EPERM, so its namespaces are kept.
    if (kill(pid, 0) != 0 && errno == ESRCH) orphans.push_back(name);
  }
  pclose(list);
  for (const std::string& name : orphans)
    std::system(("ip netns del " + name + " 2>/dev/null").c_str());
}

VethPair::VethPair(const std::string& prefix, int subnet) {
  // A non-root caller gets a reason in why_ and leaves a_ empty, so nothing is swept, built or
  // deleted.
  if (geteuid() != 0) {
    why_ = "needs root for network namespaces";
    return;
  }
  SweepNamespaces();
  const std::string suffix = NamespaceTag();
  a_ = prefix + "A" + suffix;
  b_ = prefix + "B" + suffix;
  veth_a_ = prefix + "a" + suffix;
  veth_b_ = prefix + "b" + suffix;
  const std::string net = "10." + std::to_string(subnet) + ".0.";
  const std::vector<std::string> steps = {
      "ip netns add " + a_,
      "ip netns add " + b_,
      "ip link add " + veth_a_ + " type veth peer name " + veth_b_,
      "ip link set " + veth_a_ + " netns " + a_,
      "ip link set " + veth_b_ + " netns " + b_,
      "ip -n " + a_ + " addr add " + net + "1/24 broadcast " + net + "255 dev " + veth_a_,
      "ip -n " + b_ + " addr add " + net + "2/24 broadcast " + net + "255 dev " + veth_b_,
      "ip -n " + a_ + " link set " + veth_a_ + " up",
      "ip -n " + b_ + " link set " + veth_b_ + " up",
      "ip -n " + a_ + " link set lo up",
      "ip -n " + b_ + " link set lo up",
  };
  // Each step needs the ones before it, so the first failure stops the build and records that
  // step.
  for (const auto& step : steps) {
    if (std::system((step + " 2>/dev/null").c_str()) != 0) {
      why_ = "network namespaces not possible here (" + step + ")";
      return;
    }
  }
}

VethPair::~VethPair() {
  // a_ stays empty only when the root check failed.
  if (a_.empty()) return;
  std::system(("ip netns del " + a_ + " 2>/dev/null").c_str());
  std::system(("ip netns del " + b_ + " 2>/dev/null").c_str());
}

InternetLab::InternetLab(const std::string& prefix, const std::vector<Nat>& homes) {
  if (geteuid() != 0) {
    why_ = "needs root for network namespaces";
    return;
  }
  if (std::system("nft --version >/dev/null 2>&1") != 0) {
    why_ = "needs nftables for the routers (scripts/deps.sh installs it)";
    return;
  }
  SweepNamespaces();
  const std::string tag = NamespaceTag();
  // The name is recorded before creation, so the destructor also removes a namespace that failed
  // halfway. An empty result means failure.
  auto make = [&](const std::string& name) {
    const std::string ns = prefix + name + tag;
    namespaces_.push_back(ns);
    return Run("ip netns add " + ns) && Run("ip -n " + ns + " link set lo up") ? ns : std::string();
  };
  const std::string net = make("n");
  if (net.empty() || !Run("ip -n " + net + " link add sw type bridge") ||
      !Run("ip -n " + net + " link set sw up"))
    return;
  // A host on the switch: its end of a cable is `dev` in `ns`, the other end `port` on the switch.
  auto cable = [&](const std::string& ns, const std::string& dev, const std::string& port,
                   const std::string& address) {
    return Run("ip -n " + ns + " link add " + dev + " type veth peer name " + port + " netns " +
               net) &&
           Run("ip -n " + net + " link set " + port + " master sw up") &&
           Run("ip -n " + ns + " addr add " + address + " dev " + dev) &&
           Run("ip -n " + ns + " link set " + dev + " up");
  };
  coordinator_ = make("c");
  public_ = make("p");
  if (coordinator_.empty() || public_.empty() ||
      !cable(coordinator_, "eth0", "pc", std::string(kCoordinatorIp) + "/24") ||
      !cable(public_, "eth0", "pp", "198.18.0.20/24"))
    return;
  // k counts from 1 because it numbers names, ports and addresses.
  for (std::size_t k = 1; k <= homes.size(); ++k) {
    const std::string n = std::to_string(k);
    if (homes[k - 1] == Nat::kPublic) {
      const std::string home = make("h" + n);
      // Adding 100 keeps public homes clear of router wan addresses 198.18.0.k.
      if (home.empty() || !cable(home, "eth0", "p" + n, "198.18.0." + std::to_string(100 + k) + "/24"))
        return;
      homes_.push_back(home);
      routers_.emplace_back();
      continue;
    }
    const std::string router = make("r" + n), home = make("h" + n);
    if (router.empty() || home.empty() || !cable(router, "wan", "p" + n, "198.18.0." + n + "/24") ||
        !Run("ip -n " + home + " link add eth0 type veth peer name lan netns " + router) ||
        !Run("ip -n " + router + " addr add 10." + n + ".0.1/24 dev lan") ||
        !Run("ip -n " + router + " link set lan up") ||
        !Run("ip -n " + home + " addr add 10." + n + ".0.2/24 broadcast 10." + n +
             ".0.255 dev eth0") ||
        !Run("ip -n " + home + " link set eth0 up") ||
        !Run("ip -n " + home + " route add default via 10." + n + ".0.1") ||
        !Run("ip netns exec " + router + " sysctl -qw net.ipv4.ip_forward=1"))
      return;
    // kSymmetric randomizes the source port chosen for each new mapping. Other NAT kinds use plain
    // masquerade, which keeps the original port when it is free.
    const std::string mapping =
        homes[k - 1] == Nat::kSymmetric ? " masquerade random,fully-random" : " masquerade";
    // The input chain drops packets arriving on wan that are addressed to the router itself, so an
    // unsolicited packet that no mapping translates goes unanswered.
    if (!Run("ip netns exec " + router + " nft 'add table ip nat'") ||
        !Run("ip netns exec " + router +
             " nft 'add chain ip nat post { type nat hook postrouting priority 100 ; }'") ||
        !Run("ip netns exec " + router + " nft 'add rule ip nat post oifname wan" + mapping +
             "'") ||
        !Run("ip netns exec " + router + " nft 'add table ip filter'") ||
        !Run("ip netns exec " + router +
             " nft 'add chain ip filter input { type filter hook input priority 0 ; }'") ||
        !Run("ip netns exec " + router + " nft 'add rule ip filter input iifname wan drop'"))
      return;
    homes_.push_back(home);
    routers_.push_back(router);
  }
}

// Deleted in reverse order of creation.
InternetLab::~InternetLab() {
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it)
    std::system(("ip netns del " + *it + " 2>/dev/null").c_str());
}

// The first failure is recorded and every later call returns false without running, so the
// constructor's && chains stop and why_ names the command that failed.
bool InternetLab::Run(const std::string& command) {
  if (!why_.empty()) return false;
  if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
  why_ = "network namespaces with routers not possible here (" + command + ")";
  return false;
}

// ip is in host byte order. Port 0 leaves the port choice to the system, and the host uses one
// channel with no bandwidth limits.
RawPeer::RawPeer(std::uint32_t ip, std::size_t peers) {
  enet_initialize();
  ENetAddress any{};
  any.host = htonl(ip);
  host_ = enet_host_create(&any, peers, 1, 0, 0);
}

RawPeer::~RawPeer() {
  enet_host_destroy(host_);
  enet_deinitialize();
}

// Connects to 127.0.0.1. Returns null if no connect event arrives within Await's default timeout.
ENetPeer* RawPeer::Connect(std::uint16_t port) {
  ENetAddress to{};
  to.host = htonl(0x7F000001);
  to.port = port;
  ENetPeer* peer = enet_host_connect(host_, &to, 1, 0);
  return Await(ENET_EVENT_TYPE_CONNECT) ? peer : nullptr;
}

void RawPeer::Send(ENetPeer* peer, const session_wire::Bytes& bytes, std::uint32_t flags) {
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
  // A packet that was not queued is still ours to free.
  if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
  // Flushing sends the packet now rather than at the next service call.
  enet_host_flush(host_);
}

std::optional<session_wire::Packet> RawPeer::Receive() {
  // Returns nullopt if no receive event arrives in time.
  return Await(ENET_EVENT_TYPE_RECEIVE) ? session_wire::DecodePacket(last_) : std::nullopt;
}

// Services in 10 ms slices. Events of other types are consumed and dropped, but a received
// packet's bytes stay in last_ until the next packet arrives. Time spent on events that arrive
// does not count toward the timeout.
bool RawPeer::Await(ENetEventType type, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    while (enet_host_service(host_, &event_, 10) > 0) {
      if (event_.type == ENET_EVENT_TYPE_RECEIVE) {
        last_.assign(event_.packet->data, event_.packet->data + event_.packet->dataLength);
        enet_packet_destroy(event_.packet);
        event_.packet = nullptr;
      }
      if (event_.type == type) return true;
    }
  }
  return false;
}

// The session port is always the discovery port plus one, so 47624 gives 47625.
session::Config ServiceConfig(session::Scope scope, std::uint16_t discovery_port) {
  session::Config config;
  config.app = *session_wire::ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  config.scope = scope;
  if (scope == session::Scope::kInternet) config.host_name = "127.0.0.1";
  config.discovery_port = discovery_port;
  config.session_port = static_cast<std::uint16_t>(discovery_port + 1);
  return config;
}

StandInResponder::StandInResponder(std::uint16_t port, Answer answer) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(0x7F000001);
  at.sin_port = htons(port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this, answer = std::move(answer)] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      session_wire::Bytes in(512);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      auto request = session_wire::DecodeRequest(
          {in.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))});
      if (!request) continue;
      ++requests_;
      const session_wire::Bytes out = answer(*request);
      if (!out.empty())
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
}

// The thread is joined before the socket is closed, so it never polls a closed descriptor.
StandInResponder::~StandInResponder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::uint16_t SessionPort(Peer& seeker, const std::string& name) {
  seeker.Select();
  seeker.play.EnumSessions();
  for (const auto& s : seeker.play.Sessions())
    if (s.Name == name) {
      return static_cast<std::uint16_t>(std::stoi(s.Address.substr(s.Address.find(':') + 1)));
    }
  return 0;
}

// The wake callback may run on another thread, so it only sets woken and notifies. HandleWake runs
// later, on whichever thread pumps. The events and messages lists keep arrival order for the tests
// to check.
Peer::Peer(std::uint16_t port, std::size_t provider_index, const std::string& host)
    : play([this] {
        woken = true;
        std::lock_guard lock(g_mu);
        g_cv.notify_all();
      }),
      provider(provider_index) {
  play.TCPIPSetting.Port = port;
  play.TCPIPSetting.HostName = host;
  play.MaxPlayers = 6;
  play.OnAddPlayer = [this](const TDXPlayPlayer& p) {
    events.push_back("add " + std::to_string(p.ID));
  };
  play.OnDeletePlayer = [this](const TDXPlayPlayer& p) {
    events.push_back("delete " + std::to_string(p.ID));
  };
  play.OnMessage = [this](const TDXPlayPlayer& from, const std::uint8_t* data, std::size_t size) {
    messages.push_back({from.ID, std::vector<std::uint8_t>(data, data + size)});
  };
  play.OnSessionLost = [this] { events.push_back("lost"); };
  play.OnOpen = [this] { events.push_back("open"); };
  play.OnClose = [this] { events.push_back("close"); };
  Select();
}

// provider indexes into Providers(). It is selected again before each host, join or enumeration.
void Peer::Select() { play.SelectProvider(play.Providers()[provider]); }

void Peer::Host(const std::string& session, const std::string& player) {
  Select();
  play.Open(true, session, player);
}

void Peer::Join(const std::string& session, const std::string& player) {
  Select();
  play.EnumSessions();
  play.Open(false, session, player);
}

std::vector<std::uint32_t> Peer::PlayerIds() const {
  std::vector<std::uint32_t> out;
  for (const auto& p : play.Players()) out.push_back(p.ID);
  return out;
}

// Each round handles pending wakes, checks done, then waits up to 10 ms or until some peer is
// woken. done is checked before the deadline, so a condition met in the last round still returns
// true.
bool PumpUntil(const std::vector<Peer*>& peers, const std::function<bool()>& done, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (Peer* p : peers)
      if (p->woken.exchange(false)) p->play.HandleWake();
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // The flags are looked at again under the lock the waker takes: a wake-up between the
    // look above and the wait would otherwise be lost for the whole 10 ms.
    std::unique_lock lock(g_mu);
    g_cv.wait_for(lock, std::chrono::milliseconds(10), [&] {
      return std::any_of(peers.begin(), peers.end(), [](Peer* p) { return p->woken.load(); });
    });
  }
}

// done is never true, so this drives wakes for the full ms.
void PumpFor(const std::vector<Peer*>& peers, int ms) {
  PumpUntil(
      peers, [] { return false; }, ms);
}

// Pipe in carries the parent's writes to the child's stdin, and pipe out carries the child's
// stdout back to the parent. If a pipe cannot be made, no child is started.
ToolProcess::ToolProcess(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // A test that dies leaves no tool running: the tool is asked to stop as at the test's end.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit skips the atexit handlers and stdio buffers copied from the parent. Wait then reports
    // 127.
    _exit(127);
  }
  // Unused ends are closed so that closing in_ gives the child EOF, and reads on out_ return 0
  // once the child exits.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

ToolProcess::~ToolProcess() {
  // Closing stdin first lets the child see EOF before any signal is sent.
  if (in_ >= 0) close(in_);
  // Asked to stop, the tools end as on a command of their own and remove what they made; only
  // one that does not is killed.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGTERM);
    // Wait keeps reading output, so a child blocked on a full pipe can still finish within the 10
    // seconds.
    if (Wait(10000) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

// Does one read of up to 1024 bytes. Complete lines move to lines_ and a partial tail stays in
// buffer_. Returns false on timeout, EOF or error.
bool ToolProcess::ReadSome(int timeout_ms) {
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char chunk[1024];
  ssize_t n = read(out_, chunk, sizeof chunk);
  if (n <= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // closed: do not spin
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
    lines_.push_back(buffer_.substr(0, end));
    buffer_.erase(0, end + 1);
  }
  return true;
}

// scanned_ persists across calls, so each line matches at most once, and lines passed over while
// seeking one prefix are not seen by later calls. Returns an empty string on timeout.
std::string ToolProcess::WaitLine(const std::string& prefix, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (; scanned_ < lines_.size(); ++scanned_)
      if (lines_[scanned_].rfind(prefix, 0) == 0) return lines_[scanned_++];
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
      if (Clock::now() >= deadline) return {};
    }
  }
}

void ToolProcess::Type(const std::string& line) {
  std::string text = line + "\n";
  (void)!write(in_, text.data(), text.size());
}

// Both commands are typed without waiting for any reply.
void EnterLobby(ToolProcess& peer, const std::string& names) {
  peer.Type("names " + names);
  peer.Type("lobby");
}

std::string CreateGame(ToolProcess& peer, const std::string& names) {
  EnterLobby(peer, names);
  peer.Type("create");
  // Returns the first unscanned line starting with "screen MP2", or an empty string on timeout.
  return peer.WaitLine("screen MP2");
}

void ToolProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Returns the exit code, 128 plus the signal for a killed child (SIGTERM gives 143), or a negative
// status_ if the child is still running at the deadline. Once recorded, the status is returned at
// once by later calls.
int ToolProcess::Wait(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (status_ < 0 && Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    ReadSome(20);
  }
  return status_;
}

}  // namespace testnet
