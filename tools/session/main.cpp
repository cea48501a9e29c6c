// klevaria-session: the session component on a console. `list` prints the games found; `host`
// and `join` open a session, print every event as one line and send each typed line to all;
// the typed line "/state" prints the host and the player list instead, "/links" how each
// player is reached. With a coordinator, Internet games are listed and joined too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "codecs/cp1251.h"
#include "net/dxplay.h"
#include "platform/http/http_client.h"

namespace {

// Both ends stay at -1 until main opens the pipe with pipe2. RunSession polls the read end. Wake
// fills the write end; TDXPlay is constructed with Wake as its callback, and the signal handler
// also calls it.
int g_wake_pipe[2] = {-1, -1};
std::atomic<bool> g_stop{false};

void Wake() {
  char byte = 1;
  // A full pipe already holds a wake-up; losing this one changes nothing.
  (void)!write(g_wake_pipe[1], &byte, 1);
}

// This runs as a signal handler, so it only sets the atomic flag and writes one byte. That lets
// poll in RunSession return, after which the loop sees g_stop.
void OnSignal(int) {
  g_stop = true;
  Wake();
}

// Names come from other peers: shown as UTF-8 with control characters made harmless.
std::string Show(const std::string& name1251) {
  // Each byte below 0x20, or equal to 0x7F, becomes '?'. Every byte of a multi-byte UTF-8 sequence
  // is 0x80 or above, so letters pass through unchanged, while "A\tB" shows as "A?B".
  std::string out = cp1251::ToUtf8(name1251);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Each byte becomes two lowercase digits, high nibble first: the bytes 0x0A 0xFF give "0aff", and
// an empty buffer gives an empty string.
std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// The flush after every line lets a reader on a pipe see each event as soon as it happens.
void Say(const std::string& line) { std::cout << line << '\n' << std::flush; }

// Only a whole unsigned decimal string passes, with no sign, space or trailing text, and then only
// if it is at most max. For the port, "65535" passes while "65536" and "12x" fail; on failure out
// is left unchanged.
template <typename T>
bool ParseNumber(const std::string& text, T max, T& out) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
  out = static_cast<T>(value);
  return true;
}

// This gives one line such as "state host 3 players 3 5 8", with ids in the order Players returns
// them.
std::string State(const TDXPlay& play) {
  std::string out = "state host " + std::to_string(play.HostId()) + " players";
  for (const auto& p : play.Players()) out += " " + std::to_string(p.ID);
  return out;
}

std::string Links(const TDXPlay& play) {
  std::string out = "links";
  for (const auto& [id, way] : play.LinkWays()) out += " " + std::to_string(id) + ":" + way;
  return out;
}

// It returns 2, which main passes on as the exit code for every bad command line.
int Usage() {
  std::cerr << "usage: klevaria-session [OPTION]... list [ADDRESS]\n"
               "       klevaria-session [OPTION]... host NAME PLAYER\n"
               "       klevaria-session [OPTION]... join NAME PLAYER [ADDRESS]\n"
               "  --port N             search port N, sessions from N+1 (default 47701/47702)\n"
               "  --provider I         provider index (default 3, TCP/IP)\n"
               "  --coordinator URL    coordinator of Internet games, http://HOST:PORT\n"
               "  --ways N             ways links may take: 1 direct, 2 punched, 4 relayed\n"
               "                       (default 7, all)\n";
  return 2;
}

// The loop ends when stdin ends or a signal arrives, and both close the session and return 0. A
// lost session returns 3 without Close. A poll failure other than an interruption returns 1.
int RunSession(TDXPlay& play) {
  bool was_host = play.IsHost();
  bool lost = false;
  // lost is checked right after each HandleWake, so a lost session leaves the loop before any host
  // change is reported.
  play.OnSessionLost = [&] {
    lost = true;
    Say("session lost");
  };
  // This holds bytes from stdin that have no newline yet, so a line split across several reads is
  // sent whole once its newline arrives.
  std::string pending;
  for (;;) {
    // The timeout is infinite, so only a wake-pipe byte or stdin input returns; when a signal
    // interrupts poll with EINTR, the code falls through to the g_stop check.
    pollfd fds[2] = {{g_wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
    if (fds[0].revents & POLLIN) {
      // One read of up to 64 bytes folds several wake-ups into a single HandleWake; any bytes left
      // over make the next poll return at once.
      char drain[64];
      (void)!read(g_wake_pipe[0], drain, sizeof drain);
      play.HandleWake();
      if (lost) return 3;
      // This is printed once, when this player turns from joiner into host, as tracked by was_host
      // across wake-ups.
      if (!was_host && play.IsHost()) Say("became host");
      was_host = play.IsHost();
    }
    // The check comes after the wake is handled, so pending network events are processed first,
    // and input typed after a signal is never sent.
    if (g_stop) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      // End of input or a read error ends the session the same way a signal does, and a final line
      // without a newline is dropped.
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line == "/state") {
          Say(State(play));
          continue;
        }
        if (line == "/links") {
          Say(Links(play));
          continue;
        }
        try {
          // Every other line goes out as raw bytes without its newline; a failed send prints an
          // error line and the loop goes on.
          play.SendMessage(0, line.data(), line.size());
        } catch (const EDXPlayError& e) {
          Say(std::string("error ") + e.what());
        }
      }
    }
  }
  play.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::uint16_t port = 0;
  std::size_t provider = 3;
  std::string coordinator;
  unsigned ways = 7;
  // Options come first, each as a pair of words. Parsing stops at the first word that does not
  // start with "--", and an option given without a value is a usage error.
  while (!args.empty() && args[0].rfind("--", 0) == 0) {
    if (args.size() < 2) return Usage();
    if (args[0] == "--port") {
      if (!ParseNumber<std::uint16_t>(args[1], 65535, port)) return Usage();
    } else if (args[0] == "--provider") {
      if (!ParseNumber<std::size_t>(args[1], 255, provider)) return Usage();
    } else if (args[0] == "--coordinator") {
      coordinator = args[1];
    } else if (args[0] == "--ways") {
      // ways is a bit set of 1, 2 and 4, so 1 to 7 are accepted; 0 would allow no way at all and
      // is refused.
      if (!ParseNumber<unsigned>(args[1], 7, ways) || ways == 0) return Usage();
    } else {
      return Usage();
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  const std::string command = args[0];
  // list takes an optional address, host takes exactly a game name and a player name, and join
  // takes those two plus an optional address.
  bool list = command == "list" && args.size() <= 2;
  bool host = command == "host" && args.size() == 3;
  bool join = command == "join" && (args.size() == 3 || args.size() == 4);
  if (!list && !host && !join) return Usage();

  // Non-blocking: the network thread never waits on a full pipe (it already holds a wake-up).
  if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
  // The struct is zero-initialized, so there are no flags and an empty mask. SIGPIPE is ignored,
  // so a write to a closed peer fails with an error instead of ending the process.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TDXPlay play(Wake);
  play.OnAddPlayer = [](const TDXPlayPlayer& p) {
    Say("joined " + std::to_string(p.ID) + " " + Show(p.Name));
  };
  play.OnDeletePlayer = [](const TDXPlayPlayer& p) {
    Say("left " + std::to_string(p.ID) + " " + Show(p.Name));
  };
  play.OnMessage = [](const TDXPlayPlayer& from, const std::uint8_t* data, std::size_t size) {
    Say("message " + std::to_string(from.ID) + " " + Hex(data, size));
  };
  play.OnError = [](const std::string& text) { Say("error " + text); };
  play.TCPIPSetting.Port = port;
  // HttpGet captures http by reference; http lives until main returns, which comes after listing
  // and RunSession have finished.
  const auto http = platform::CreateCurlHttpClient({1500, 3000});
  play.CoordinatorUrl = coordinator;
  play.HttpGet = [&](const std::string& url) { return http->Get(url); };
  play.Ways = ways;
  // host takes no address argument, so it always gets the one-space string, as do list and join
  // when no address is given.
  std::string address =
      list ? (args.size() == 2 ? args[1] : " ") : (args.size() == 4 ? args[3] : " ");
  play.TCPIPSetting.HostName = address;
  try {
    // provider was bounded to 255 while parsing; here it must also index one of the providers
    // actually present, otherwise the usage text is printed.
    if (provider >= play.Providers().size()) return Usage();
    play.SelectProvider(play.Providers()[provider]);
    if (list) {
      // A game of another version is listed without what only its own version can read.
      for (const auto& s : play.Sessions())
        Say(s.Address + " " +
            (s.OtherVersion ? std::string("other-version")
                            : std::to_string(s.Players) + "/" + std::to_string(s.MaxPlayers)) +
            " " + Show(s.Name));
      return 0;
    }
    play.MaxPlayers = 6;
    // Names are converted from UTF-8 to CP1251 before Open, and Show converts received names back
    // for printing.
    play.Open(host, cp1251::FromUtf8(args[1]), cp1251::FromUtf8(args[2]));
    // The loop starts at index 1, so the first entry of Players is not printed as a member.
    for (std::size_t i = 1; i < play.Players().size(); ++i)
      Say("member " + std::to_string(play.Players()[i].ID) + " " + Show(play.Players()[i].Name));
    return RunSession(play);
  } catch (const EDXPlayError& e) {
    // The detail is appended in parentheses only when FailureDetail returns a non-empty string.
    std::string detail = play.FailureDetail();
    std::cerr << "error: " << e.what() << (detail.empty() ? "" : " (" + detail + ")") << '\n';
    return 1;
  }
}
