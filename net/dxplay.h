// TDXPlay: the game's session component. It lists providers, searches for games, opens or
// joins one, keeps the player list and hands every arrival to the game on the game thread:
// the network only calls the waker, and the game thread then runs HandleWake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace session {
class Service;
struct FoundSession;
}  // namespace session

// Every failure of the component carries one of its fixed texts.
class EDXPlayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDXPlayPlayer {
  std::uint32_t ID = 0;
  std::string Name;  // code page 1251
};

struct TDXPlaySession {
  std::string Name;  // code page 1251
  std::array<std::uint8_t, 16> Instance{};
  int Players = 0;
  int MaxPlayers = 0;
  std::string Address;    // "a.b.c.d:port", for people reading a list
  bool Internet = false;  // listed by the coordinator of Internet games, not found on the network
  // A game of another version of this game: listed so that players see it, but not joinable.
  bool OtherVersion = false;
};

struct TDXPlayTCPIPSetting {
  bool Enabled = true;
  // The search port; sessions are hosted from the next port up. 0: the default pair.
  std::uint16_t Port = 0;
  // A single space searches the local network; otherwise a host name or address.
  std::string HostName;
};

// Bytes the open session holds for other players now, and the most it has held.
struct TDXPlayUsage {
  std::size_t Held = 0;
  std::size_t Peak = 0;
};

class TDXPlay {
 public:
  explicit TDXPlay(std::function<void()> waker);
  ~TDXPlay();
  TDXPlay(const TDXPlay&) = delete;
  TDXPlay& operator=(const TDXPlay&) = delete;

  std::string GUID = "{B32EC6C6-E98A-42AC-833C-054165599DFD}";
  int MaxPlayers = 7;
  bool Async = false;  // sends are always synchronous here
  TDXPlayTCPIPSetting TCPIPSetting;
  // Internet games: the coordinator's HTTP address ("http://HOST:PORT"; empty: none), and how a
  // page is fetched from it (its body, or "" when the request failed). A search of the local
  // network also lists the coordinator's games after those found, nine games at most in all.
  std::string CoordinatorUrl;
  std::function<std::string(const std::string& url)> HttpGet;
  // A game of this name comes first in the coordinator's list.
  std::string PreferredGame;
  // The ways links may take (bits: 1 direct, 2 through both routers, 4 relayed); tests narrow it.
  unsigned Ways = 7;

  // The game selects index 3, the TCP/IP provider.
  const std::vector<std::string>& Providers() const;
  void SelectProvider(const std::string& name);
  const std::string& ProviderName() const { return provider_name_; }

  const std::vector<TDXPlaySession>& Sessions();
  void EnumSessions();

  // A join takes the session at `row` of Sessions when its name is `session_name` (two games of
  // one name may be listed, one on the network and one on the Internet), else the first of that
  // name.
  void Open(bool new_session, const std::string& session_name, const std::string& player_name,
            int row = -1);
  // to == 0 sends to every other player.
  void SendMessage(std::uint32_t to, const void* data, std::size_t size);
  void Close();

  const std::vector<TDXPlayPlayer>& Players() const { return players_; }
  const TDXPlayPlayer& LocalPlayer() const;
  bool IsHost() const { return is_host_; }
  // The player who hosts the session now (spawns are taken only from it); 0 when none is open.
  std::uint32_t HostId() const { return host_id_; }
  bool Opened() const { return opened_; }
  const std::string& SessionName() const { return session_name_; }
  // Why the service failed the last search or open (the errors keep their fixed texts).
  const std::string& FailureDetail() const { return failure_detail_; }
  // The last join failed because the game there is running and takes nobody new.
  bool JoinRefusedRunning() const { return refused_running_; }
  // While false, this peer, when it hosts, refuses newcomers before anybody hears of them.
  void SetJoinable(bool joinable);
  TDXPlayUsage BufferUsage() const;
  // How the link to each player this peer reaches was made: "direct", "punched" or "relayed".
  std::vector<std::pair<std::uint32_t, std::string>> LinkWays() const;

  // The receive pass; every event below is raised from inside it (or from Open and Close).
  void HandleWake();

  std::function<void(const TDXPlayPlayer&)> OnAddPlayer;
  std::function<void(const TDXPlayPlayer&)> OnDeletePlayer;
  std::function<void(const TDXPlayPlayer&, const std::uint8_t*, std::size_t)> OnMessage;
  std::function<void()> OnSessionLost;
  std::function<void()> OnClose;
  std::function<void()> OnOpen;
  std::function<void(std::uint32_t msg_id, int result, std::uint32_t time)> OnSendComplete;
  // The application's standard error message for failures inside the receive pass (and for a
  // player disconnected because its traffic went past what the session holds); without one
  // they go to standard error.
  std::function<void(const std::string&)> OnError;

 private:
  const TDXPlayPlayer* FindPlayer(std::uint32_t id) const;
  void AddInternetGames();
  void Dispatch(const std::vector<std::uint8_t>& data);
  void ReportError(const std::string& text);

  std::function<void()> waker_;
  std::unique_ptr<session::Service> service_;
  std::string provider_name_;
  std::vector<TDXPlaySession> sessions_;
  std::vector<session::FoundSession> found_;
  bool sessions_valid_ = false;
  std::string session_name_;
  std::string failure_detail_;
  bool refused_running_ = false;
  std::vector<TDXPlayPlayer> players_;
  bool opened_ = false;
  bool open_raised_ = false;
  bool is_host_ = false;
  std::uint32_t host_id_ = 0;
  bool in_receive_ = false;
};
