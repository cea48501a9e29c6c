// klevaria-world: the world-score server the game's "World" table and submissions talk to.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "server/world_server.h"

namespace {

constexpr const char* kUsage =
    "usage: klevaria-world [--db FILE] [--bind ADDRESS] [--port N] [--token-ttl SECONDS]\n"
    "                      [--submit-limit N]\n"
    "  --db            SQLite file of the world table (default klevaria-world.db)\n"
    "  --bind          address to listen on (default 127.0.0.1)\n"
    "  --port          TCP port (default 8080)\n"
    "  --token-ttl     seconds a version-check token stays valid (default 600)\n"
    "  --submit-limit  submissions one address may make per hour (default 30)\n";

bool ParseNumber(const std::string& text, long min, long max, long& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  world::WorldServerOptions options;
  options.db_path = "klevaria-world.db";
  std::string bind = "127.0.0.1";
  long port = 8080;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << "missing value for " << arg << "\n" << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    long number = 0;
    if (arg == "--db") {
      options.db_path = value;
    } else if (arg == "--bind") {
      bind = value;
    } else if (arg == "--port" && ParseNumber(value, 1, 65535, number)) {
      port = number;
    } else if (arg == "--token-ttl" && ParseNumber(value, 1, 86400, number)) {
      options.token_ttl = std::chrono::seconds(number);
    } else if (arg == "--submit-limit" && ParseNumber(value, 1, 100000, number)) {
      options.submissions_per_hour = static_cast<size_t>(number);
    } else {
      std::cerr << "bad option " << arg << " " << value << "\n" << kUsage;
      return 2;
    }
  }
  options.log = [](const std::string& line) { std::cerr << line << std::endl; };

  // Signals are taken by one waiting thread, so stopping never runs inside a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    world::WorldServer server(options);
    if (!server.Bind(bind, static_cast<int>(port))) {
      std::cerr << "cannot listen on " << bind << ":" << port << "\n";
      return 1;
    }
    std::thread stopper([&] {
      int signal = 0;
      sigwait(&stop_signals, &signal);
      server.Stop();
    });
    std::cerr << "klevaria-world: serving http://" << bind << ":" << port
              << "/cgi/version.pl, table in " << options.db_path << "\n";
    const bool ok = server.Run();
    pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the waiter if Run ended by itself
    stopper.join();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "klevaria-world: " << e.what() << "\n";
    return 1;
  }
}
