// klevaria-match [--players N] [--levels L] [--seed S] [--port P] [--leave K@SECONDS]
//                [--kill-host@SECONDS] [--unfocus-host@SECONDS] [--timeout SECONDS]
//                [--provider N] [--coordinator URL] [--prefix K "WORDS"] [--ways K@N]
//                [--may-lose K] [--name K "NAME"]
//   A whole match of N real game processes (2 to 6), on loopback unless told otherwise, each
//   played by a bot; prints how every pair is linked and the final standings every peer's screen
//   shows, and fails when a peer crashed, did not reach the final standings, a departure fell
//   outside play, or the screens still disagree once the last score reports had ample time to
//   arrive. Without --port it takes ports no other test or match uses.
// klevaria-match peer [--provider N] [--port P] [--seed S] [--game DIR] [--coordinator URL]
//                     [--ways N] [--scratch DIR]
//   One headless game on standard input and output: each input line is a command (see
//   tools/match/peer.h), each output line something that changed. Ends on "quit", at the end
//   of its input, or on SIGTERM, SIGINT or SIGHUP. The game folder defaults to the program's own
//   folder; what the game writes goes to the scratch folder, removed at the end.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/quit_signals.h"
#include "tools/match/match_run.h"
#include "tools/match/peer.h"

namespace {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out <= max;
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--players N] [--levels L] [--seed S] [--port P] [--leave K@SECONDS]\n"
               "          [--kill-host@SECONDS] [--unfocus-host@SECONDS] [--timeout SECONDS]\n"
               "          [--verbose] [--provider N] [--coordinator URL] [--prefix K \"WORDS\"]\n"
               "          [--ways K@N] [--may-lose K] [--name K \"NAME\"]\n"
               "       %s peer [--provider N] [--port P] [--seed S] [--game DIR]\n"
               "          [--coordinator URL] [--ways N] [--scratch DIR]\n"
               "  --prefix K WORDS  run player K's game after these words (ip netns exec NS)\n"
               "  --ways N          the ways links may take: 1 direct, 2 punched, 4 relayed\n"
               "  --may-lose K      player K may lose the session during play\n"
               "  --name K NAME     player K plays as NAME (at most 8 characters)\n"
               "  --scratch DIR     the folder the game writes in (made, and removed at the end)\n"
               "  --unfocus-host@S  the host's window loses the focus for 10 s, S s into play\n",
               program, program);
  return 2;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// "K@SECONDS"
bool ParseAt(const std::string& text, unsigned long& k, unsigned long& seconds) {
  const auto at = text.find('@');
  return at != std::string::npos && ParseNumber(text.substr(0, at).c_str(), 6, k) && k >= 1 &&
         ParseNumber(text.c_str() + at + 1, 3600, seconds);
}

int RunMatchCommand(int argc, char** argv) {
  // Whoever reads the verdict may act on a line as soon as it is written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  match::MatchOptions o;
  o.program = (ProgramFolder() / "klevaria-match").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    unsigned long n = 0, k = 0;
    if (arg.rfind("--kill-host@", 0) == 0 && ParseNumber(arg.c_str() + 12, 3600, n) && n > 0) {
      o.kill_host_seconds = static_cast<int>(n);
      continue;
    }
    if (arg.rfind("--unfocus-host@", 0) == 0 && ParseNumber(arg.c_str() + 15, 3600, n) && n > 0) {
      o.unfocus_host_seconds = static_cast<int>(n);
      continue;
    }
    if (arg == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(argv[0]);
    const char* value = argv[++i];
    if (arg == "--players" && ParseNumber(value, 6, n) && n >= 2) {
      o.players = static_cast<int>(n);
    } else if (arg == "--levels" && ParseNumber(value, 16, n) && n >= 2) {
      o.levels = static_cast<int>(n);
    } else if (arg == "--seed" && ParseNumber(value, 0xFFFFFFul, n)) {
      o.seed = static_cast<std::uint32_t>(n);
    } else if (arg == "--port" && ParseNumber(value, 65535 - 17, n) && n > 0) {
      o.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--timeout" && ParseNumber(value, 86400, n) && n > 0) {
      o.timeout_seconds = static_cast<int>(n);
    } else if (arg == "--leave" && ParseAt(value, k, n) && n > 0) {
      o.leave_player = static_cast<int>(k);
      o.leave_seconds = static_cast<int>(n);
    } else if (arg == "--provider" && ParseNumber(value, 3, n)) {
      o.provider = n;
    } else if (arg == "--coordinator") {
      o.coordinator = value;
    } else if (arg == "--prefix" && ParseNumber(value, 6, k) && k >= 1 && i + 1 < argc) {
      o.prefix[static_cast<int>(k)] = Words(argv[++i]);
    } else if (arg == "--ways" && ParseAt(value, k, n) && n >= 1 && n <= 7) {
      o.ways[static_cast<int>(k)] = static_cast<unsigned>(n);
    } else if (arg == "--may-lose" && ParseNumber(value, 6, k) && k >= 1) {
      o.may_lose.insert(static_cast<int>(k));
    } else if (arg == "--name" && ParseNumber(value, 6, k) && k >= 1 && i + 1 < argc) {
      o.names[static_cast<int>(k)] = argv[++i];
    } else {
      return Usage(argv[0]);
    }
  }
  if (o.leave_player > o.players) return Usage(argv[0]);
  return match::RunMatch(o);
}

// Reads whatever complete lines are waiting on standard input, without blocking.
bool ReadLines(std::string& buffer, std::vector<std::string>& lines) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  while (poll(&p, 1, 0) > 0) {
    char chunk[512];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
    lines.push_back(buffer.substr(0, end));
    buffer.erase(0, end + 1);
  }
  return true;
}

int RunPeer(const match::PeerOptions& options) {
  match::PeerGame game(options);
  // Asked to stop, it ends as on "quit", so its scratch folder goes with it.
  std::atomic<bool> stop{false};
  platform::QuitSignals signals([&stop](int) { stop = true; });
  std::string buffer;
  while (!stop) {
    std::vector<std::string> lines;
    const bool open = ReadLines(buffer, lines);
    for (const std::string& line : lines) {
      if (line == "quit") return 0;
      if (!game.Command(line)) std::printf("unknown %s\n", line.c_str());
    }
    const bool behind = game.CatchUp();
    for (const std::string& change : game.Changes()) std::printf("%s\n", change.c_str());
    std::fflush(stdout);
    if (!open) return 0;
    if (!behind) usleep(4000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2 || std::strcmp(argv[1], "peer") != 0) {
    try {
      return RunMatchCommand(argc, argv);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "klevaria-match: %s\n", e.what());
      return 1;
    }
  }
  match::PeerOptions options;
  options.game_dir = ProgramFolder();
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    unsigned long n = 0;
    if (i + 1 >= argc) return Usage(argv[0]);
    const char* value = argv[++i];
    if (arg == "--provider" && ParseNumber(value, 3, n)) {
      options.provider = n;
    } else if (arg == "--port" && ParseNumber(value, 65535 - 17, n) && n > 0) {
      options.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--seed" && ParseNumber(value, 0xFFFFFFFFul, n)) {
      options.seed = static_cast<std::uint32_t>(n);
    } else if (arg == "--game") {
      options.game_dir = value;
    } else if (arg == "--coordinator") {
      options.coordinator = value;
    } else if (arg == "--ways" && ParseNumber(value, 7, n) && n >= 1) {
      options.ways = static_cast<unsigned>(n);
    } else if (arg == "--scratch") {
      options.scratch = value;
    } else {
      return Usage(argv[0]);
    }
  }
  try {
    return RunPeer(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "klevaria-match: %s\n", e.what());
    return 1;
  }
}
