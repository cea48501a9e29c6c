/*
 * Runs the game's session component on top of a session::Service made by session::MakeEnetService.
 * SelectProvider builds the service's config from the public fields. EnumSessions fills two
 * row-aligned lists: sessions_ for the game and found_ for the service, and Open indexes both at
 * once to join a game. Open also records the local player, the players already present and the
 * host. Afterwards the network only calls the waker, and HandleWake drains the service's queue on
 * the game thread, passing player messages to OnMessage and system notices to Dispatch. Close
 * tears all of it down, and SelectProvider, the destructor and a lost session all call it.
 */
#include "net/dxplay.h"

#include <algorithm>
#include <iostream>

#include "codecs/coordinator_wire.h"
#include "codecs/session_wire.h"
#include "platform/net/discovery.h"
#include "platform/net/session_service.h"

namespace {

// Index into kProviders of the entry the game picks; the static_assert below keeps it on the
// any-scope entry.
constexpr std::size_t kProviderTcpIp = 3;

struct ProviderInfo {
  const char* name;
  session::Scope scope;
};

// Only the last one is what players use; the others narrow the search for testing and for
// games on one machine or a known address.
constexpr std::array<ProviderInfo, 4> kProviders = {{
    {"Loopback TCP/IP (this computer)", session::Scope::kLoopback},
    {"LAN TCP/IP (broadcast search)", session::Scope::kLan},
    {"Internet TCP/IP (typed address)", session::Scope::kInternet},
    {"TCP/IP", session::Scope::kAny},
}};
static_assert(kProviders[kProviderTcpIp].scope == session::Scope::kAny);

// Replaces only the first "%s"; a pattern without one comes back unchanged, e.g. Format("Provider
// '%s' not found", "X") gives "Provider 'X' not found".
std::string Format(const char* pattern, const std::string& value) {
  std::string out = pattern;
  auto at = out.find("%s");
  return at == std::string::npos ? out : out.replace(at, 2, value);
}

}  // namespace

TDXPlay::TDXPlay(std::function<void()> waker) : waker_(std::move(waker)) {}

// Close may rethrow an exception from OnClose, and letting it leave a destructor would terminate
// the program.
TDXPlay::~TDXPlay() {
  try {
    Close();
  } catch (...) {
    // A handler's error while the component goes away has nobody left to see it.
  }
}

const std::vector<std::string>& TDXPlay::Providers() const {
  // Built once per process in kProviders order, so an index into this list is an index into
  // kProviders.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& p : kProviders) out.emplace_back(p.name);
    return out;
  }();
  return names;
}

void TDXPlay::SelectProvider(const std::string& name) {
  // The previous service and session are closed even when the new name turns out to be unknown; an
  // empty name leaves no provider and no service.
  Close();
  provider_name_ = name;
  if (name.empty()) return;
  auto it = std::find_if(kProviders.begin(), kProviders.end(),
                         [&](const ProviderInfo& p) { return name == p.name; });
  if (it == kProviders.end()) throw EDXPlayError(Format("Provider '%s' not found", name));

  session::Config config;
  auto app = session_wire::ParseGuid(GUID);
  if (!app) throw EDXPlayError(Format("%s cannot be initialized", "DirectPlay"));
  config.app = *app;
  config.scope = it->scope;
  if (TCPIPSetting.Enabled) {
    config.host_name = TCPIPSetting.HostName;
    if (TCPIPSetting.Port != 0) {
      config.discovery_port = TCPIPSetting.Port;
      // Sessions are hosted one port above the search port, capped at 65519; e.g. Port 4000
      // searches on 4000 and hosts on 4001.
      config.session_port = static_cast<std::uint16_t>(std::min(TCPIPSetting.Port + 1, 65535 - 16));
    }
  }
  if (auto coordinator = coordinator_wire::ParseHttpAddress(CoordinatorUrl)) {
    config.coordinator_host = coordinator->host;
    config.coordinator_port = coordinator->port;
  }
  // Bits outside session::kAllWays are dropped before the service sees them.
  config.ways = Ways & session::kAllWays;
  service_ = session::MakeEnetService(config, waker_);
  if (!service_) throw EDXPlayError(Format("%s cannot be initialized", "DirectPlay"));
}

const std::vector<TDXPlaySession>& TDXPlay::Sessions() {
  // The cached list is reused until Close clears sessions_valid_ or EnumSessions runs again.
  if (!sessions_valid_) EnumSessions();
  return sessions_;
}

void TDXPlay::EnumSessions() {
  if (!service_) throw EDXPlayError("TDXPlay component is not connected now.");
  // Both lists are cleared first; if the search fails they stay empty and the cache stays invalid.
  sessions_.clear();
  found_.clear();
  if (!service_->Search(found_)) {
    failure_detail_ = service_->LastError();
    throw EDXPlayError("Session list cannot be acquired");
  }
  // sessions_ and found_ grow in step, so row i of one is row i of the other; OtherVersion marks a
  // found session that is not joinable.
  for (const auto& f : found_) {
    sessions_.push_back({f.name, f.instance, f.players, f.limit,
                         session::FormatIp(f.ip) + ":" + std::to_string(f.port), false,
                         !f.Joinable()});
  }
  AddInternetGames();
  sessions_valid_ = true;
}

void TDXPlay::AddInternetGames() {
  // The games table has room for nine games a player can pick; the network's come first.
  constexpr std::size_t kRows = 9;
  const auto base = coordinator_wire::ParseHttpAddress(CoordinatorUrl);
  // An empty HostName, or one of only spaces and tabs, means a search of the local network; a
  // typed host skips the coordinator.
  const bool network_search = TCPIPSetting.HostName.find_first_not_of(" \t") == std::string::npos;
  // Nothing is added without a coordinator address or fetcher, or once nine games are already
  // listed.
  if (!base || !HttpGet || !network_search || found_.size() >= kRows) return;
  const auto app = session_wire::ParseGuid(GUID);
  if (!app) return;
  const std::string url = "http://" + base->host + ":" + std::to_string(base->port) +
                          coordinator_wire::GameListPath(*app, PreferredGame);
  for (const auto& g : coordinator_wire::ParseGameList(HttpGet(url), 64)) {
    if (found_.size() >= kRows) break;
    // A game found on the network is joined there.
    if (std::any_of(found_.begin(), found_.end(),
                    [&](const session::FoundSession& f) { return f.instance == g.instance; }))
      continue;
    // A coordinator game not already found by instance goes into both lists together, keeping them
    // aligned; its row is marked Internet with the address "internet".
    session::FoundSession f;
    f.name = g.name;
    f.instance = g.instance;
    f.players = g.players;
    f.limit = g.limit;
    f.listing = g.session;
    f.reachable = g.reachable;
    f.version = g.version;
    found_.push_back(f);
    TDXPlaySession row{f.name, f.instance, f.players, f.limit, "internet", true, !f.Joinable()};
    sessions_.push_back(std::move(row));
  }
}

void TDXPlay::Open(bool new_session, const std::string& session_name,
                   const std::string& player_name, int row) {
  if (!service_) throw EDXPlayError("TDXPlay component is not connected now.");
  if (session_name.empty()) throw EDXPlayError("Session name is not specified");
  if (player_name.empty()) throw EDXPlayError("Player name is not specified");
  // The same error object is thrown for every failure of the create or join itself.
  const EDXPlayError cannot_open(Format("Session %s cannot be opened", session_name));
  if (opened_) throw cannot_open;

  session::Member local;
  std::vector<session::Member> present;
  // Reset so that JoinRefusedRunning speaks only of this attempt.
  refused_running_ = false;
  if (new_session) {
    if (!service_->Create(session_name, MaxPlayers, player_name, local)) {
      failure_detail_ = service_->LastError();
      throw cannot_open;
    }
  } else {
    const auto& list = Sessions();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TDXPlaySession& s) { return s.Name == session_name; });
    // The row wins only if it carries the same name; e.g. "Lake" listed at rows 1 and 4 with row 4
    // picks 4, while row 7 holding another name falls back to row 1.
    if (row >= 0 && static_cast<std::size_t>(row) < list.size() && list[row].Name == session_name)
      it = list.begin() + row;
    if (it == list.end()) throw EDXPlayError(Format("Session '%s' not found", session_name));
    // The index into Sessions is used directly in found_, which only holds because the two lists
    // are row-aligned.
    if (!service_->Join(found_[it - list.begin()], player_name, local, present)) {
      failure_detail_ = service_->LastError();
      refused_running_ = service_->LastError() == session::kJoinRefusedRunning;
      throw cannot_open;
    }
  }

  // If OnOpen or OnAddPlayer throws, Close undoes the open (raising OnClose, since open_raised_ is
  // already set) and the exception carries on.
  try {
    opened_ = true;
    session_name_ = session_name;
    players_.clear();
    // The local player is always first, which LocalPlayer relies on; the host starts as the local
    // player and is replaced by any present member flagged as host.
    players_.push_back({local.id, local.name});
    host_id_ = local.id;
    for (const auto& m : present) {
      players_.push_back({m.id, m.name});
      if (m.host) host_id_ = m.id;
    }
    is_host_ = host_id_ == local.id;
    open_raised_ = true;
    if (OnOpen) OnOpen();
    if (OnAddPlayer) OnAddPlayer(TDXPlayPlayer(players_.front()));
  } catch (...) {
    Close();
    throw;
  }
  // Whatever arrived while the join was settling is waiting for the first pass.
  if (waker_) waker_();
}

void TDXPlay::SendMessage(std::uint32_t to, const void* data, std::size_t size) {
  // With no open session a send does nothing; the four-byte minimum matches HandleWake, which
  // drops messages of three bytes or fewer.
  if (!opened_) return;
  // Larger messages would be dropped by every receiver, so they are refused here instead.
  if (size < 4 || size > session_wire::kMaxDataLength)
    throw EDXPlayError("The message form is illegal");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A message to oneself goes straight to OnMessage without touching the network.
  if (to == LocalPlayer().ID) {
    if (OnMessage) OnMessage(TDXPlayPlayer(LocalPlayer()), bytes, size);
    return;
  }
  service_->Send(to, {bytes, size});
}

void TDXPlay::Close() {
  // The flags are cleared before OnClose so that its handler already sees the component closed;
  // OnClose is raised once per open, and its exception is held until teardown ends and then
  // rethrown.
  opened_ = false;
  sessions_valid_ = false;
  std::exception_ptr handler_error;
  if (open_raised_) {
    open_raised_ = false;
    try {
      if (OnClose) OnClose();
    } catch (...) {
      handler_error = std::current_exception();
    }
  }
  if (service_) service_->Leave();
  provider_name_.clear();
  session_name_.clear();
  sessions_.clear();
  found_.clear();
  service_.reset();
  players_.clear();
  is_host_ = false;
  host_id_ = 0;
  if (handler_error) std::rethrow_exception(handler_error);
}

void TDXPlay::SetJoinable(bool joinable) {
  if (service_) service_->SetJoinable(joinable);
}

TDXPlayUsage TDXPlay::BufferUsage() const {
  if (!service_) return {};
  session::Usage usage = service_->BufferUsage();
  return {usage.held, usage.peak};
}

std::vector<std::pair<std::uint32_t, std::string>> TDXPlay::LinkWays() const {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  if (!service_ || !opened_) return out;
  for (const auto& link : service_->Links()) out.emplace_back(link.id, session::WayName(link.way));
  return out;
}

const TDXPlayPlayer& TDXPlay::LocalPlayer() const {
  // With no session open this static empty player, ID 0, stands in so callers always get a
  // reference.
  static const TDXPlayPlayer none;
  return players_.empty() ? none : players_.front();
}

const TDXPlayPlayer* TDXPlay::FindPlayer(std::uint32_t id) const {
  for (const auto& p : players_)
    if (p.ID == id) return &p;
  return nullptr;
}

void TDXPlay::ReportError(const std::string& text) {
  if (OnError) {
    OnError(text);
  } else {
    std::cerr << text << '\n';
  }
}

void TDXPlay::HandleWake() {
  // A handler that runs pending events must not start a second pass inside this one; the
  // running pass takes whatever arrives meanwhile.
  if (in_receive_) return;
  in_receive_ = true;
  // Cleared however the pass ends, an error handler's own exception included.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{in_receive_};
  try {
    session::Incoming m;
    // opened_ and service_ are checked before each message, so the loop stops as soon as a handler
    // closes the session.
    while (opened_ && service_ && service_->Next(m)) {
      if (m.data.size() <= 3) continue;
      // Sender 0 marks a system notice from the service rather than a player's message.
      if (m.from != 0) {
        const TDXPlayPlayer* from = FindPlayer(m.from);
        // A message from a player not in players_ ends the pass with an error.
        if (from == nullptr) throw EDXPlayError("The player of specified ID is not found");
        if (OnMessage) OnMessage(TDXPlayPlayer(*from), m.data.data(), m.data.size());
      } else {
        Dispatch(m.data);
      }
    }
  } catch (const std::exception& e) {
    // The rest of the queue waits for the next pass, which this asks for first.
    if (opened_ && service_ && waker_) waker_();
    ReportError(e.what());
  }
}

void TDXPlay::Dispatch(const std::vector<std::uint8_t>& data) {
  // Notices that do not decode are ignored.
  auto notice = session_wire::DecodeSystem(data);
  if (!notice) return;
  switch (notice->type) {
    case session_wire::kSysCreatePlayer:
      // A create for the local player or for one already listed is ignored, so duplicates raise no
      // second OnAddPlayer.
      if (notice->id != LocalPlayer().ID && FindPlayer(notice->id) == nullptr) {
        players_.push_back({notice->id, notice->name});
        if (OnAddPlayer) OnAddPlayer(TDXPlayPlayer(players_.back()));
      }
      break;
    case session_wire::kSysDestroyPlayer:
      if (notice->id != LocalPlayer().ID) {
        const TDXPlayPlayer* gone = FindPlayer(notice->id);
        if (gone == nullptr) break;
        // OnDeletePlayer sees the player before it leaves players_.
        if (OnDeletePlayer) OnDeletePlayer(TDXPlayPlayer(*gone));
        std::erase_if(players_, [&](const TDXPlayPlayer& p) { return p.ID == notice->id; });
      }
      break;
    case session_wire::kSysSessionLost:
      // OnSessionLost runs before Close, so it still sees the players and the session name.
      if (OnSessionLost) OnSessionLost();
      Close();
      break;
    case session_wire::kSysHost:
      is_host_ = true;
      host_id_ = LocalPlayer().ID;
      break;
    case session_wire::kSysHostChanged:
      // Only a host that lost the session to an older one that reaches it steps down.
      host_id_ = notice->id;
      is_host_ = notice->id == LocalPlayer().ID;
      break;
    case session_wire::kSysLinkDropped:
      ReportError(
          Format("Player %s was disconnected: more data than the session holds", notice->name));
      break;
    case session_wire::kSysSendComplete:
      // Three little-endian words at offsets 4, 8 and 12 give id, result and time; e.g. bytes 01
      // 02 00 00 at offset 4 give id 513. Shorter notices raise nothing.
      if (OnSendComplete && data.size() >= 16) {
        auto word = [&](std::size_t at) {
          return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                            static_cast<std::uint32_t>(data[at + 3]) << 24);
        };
        OnSendComplete(word(4), static_cast<int>(word(8)), word(12));
      }
      break;
    default:
      break;
  }
}
