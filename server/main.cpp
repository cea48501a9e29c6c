// klevaria-world: the world-score server the game's "World" table and submissions talk to.
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "codecs/cp1251.h"
#include "server/client_address.h"
#include "server/score_store.h"
#include "server/server_options.h"
#include "server/world_server.h"

#ifndef KV_VERSION
// A build that does not define KV_VERSION reports the version as "0".
#define KV_VERSION "0"
#endif

namespace {

// Started by a service manager or a terminal, the server must not hand its key to others.
void WarnIfKeyShared(const std::string& path) {
  struct stat st {};
  // 077 selects the group and other permission bits, so any access by them, not only reading,
  // draws the warning; a path that stat cannot reach gives none.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    std::cerr << "klevaria-world: warning: key file " << path
              << " can be read by others; chmod 600 it\n";
  }
}

// A network as the table writes it, named by any address in it or by itself; empty when the
// text is neither.
std::string NetworkArgument(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::string network = world::NetworkOf(text.substr(0, slash));
  if (network.empty()) return {};
  if (slash != std::string::npos && text.substr(slash) != network.substr(network.find('/')))
    return {};
  return network;
}

// The operator's clean-up: the rows of one name, or of one network. Returns the exit code.
int Remove(const std::string& db, const std::string& name, const std::string& network) {
  // Exit code 2 marks a mistake in the arguments, 1 a failure of the store.
  if (!name.empty() && !network.empty()) {
    std::cerr << "klevaria-world: give --remove-name or --remove-network, not both\n";
    return 2;
  }
  // Names are stored as the game sends them, in code page 1251.
  const std::string name1251 = cp1251::FromUtf8(name);
  // If a round trip through code page 1251 changes the text, the name holds characters 1251 lacks.
  // An empty name survives the round trip, so a network-only removal passes here.
  if (cp1251::ToUtf8(name1251) != name) {
    std::cerr << "klevaria-world: the name has characters the game cannot send: " << name << "\n";
    return 2;
  }
  const std::string net = NetworkArgument(network);
  // Only a network that was given and did not parse is an error; an empty one means the name is
  // what gets removed.
  if (!network.empty() && net.empty()) {
    std::cerr << "klevaria-world: not an address or a /24 or /48 network: " << network << "\n";
    return 2;
  }
  try {
    const auto store = world::OpenWorldStore(db);
    // An empty name chooses the network; main calls this only when at least one of the two is set.
    const std::int64_t removed =
        name.empty() ? store->RemoveNetwork(net) : store->RemoveName(name1251);
    std::cout << removed << " rows removed (" << (name.empty() ? "network " + net : "name " + name)
              << ")\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "klevaria-world: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

// Parses the options, then either runs one task that ends the program (removal, reverify or purge,
// backup) or serves until stopped.
int main(int argc, char** argv) {
  world::WorldServerOptions options;
  options.db_path = "klevaria-world.db";
  world::ListenOptions listen;
  // The limits are parsed into int64 locals, bounded by the ranges declared below, and copied into
  // the option fields after Parse.
  std::int64_t ttl = options.token_ttl.count();
  std::int64_t submit_limit = static_cast<std::int64_t>(options.submissions_per_hour);
  std::int64_t network_limit = static_cast<std::int64_t>(options.network_submissions_per_hour);
  world::HttpLimitOptions http;
  std::string backup, remove_name, remove_network;
  std::int64_t verified_only = 0, reverify = 0, purge_rejected = 0;

  world::OptionParser parser("klevaria-world", KV_VERSION);
  parser.Text("--db", "FILE|URL",
              "SQLite file of the world table, or a postgresql:// address (default " +
                  options.db_path + ")",
              options.db_path);
  parser.Text("--key-file", "FILE",
              "secret that signs tokens, created when missing (default: FILE.key beside a "
              "SQLite file, else klevaria-world.key)",
              options.key_file);
  listen.Declare(parser);
  parser.Number("--token-ttl", "seconds a version-check token stays valid (default 600)", 1, 86400,
                ttl);
  parser.Number("--submit-limit",
                "submissions one client may make at once; one more each hour/N (default 30)", 1,
                100000, submit_limit);
  parser.Number(
      "--submit-limit-network",
      "the same for a whole IPv4 /24 or IPv6 /48 (default " + std::to_string(network_limit) + ")",
      1, 1000000, network_limit);
  http.Declare(parser);
  parser.Text("--backup", "FILE",
              "write a consistent copy of the SQLite file to FILE and exit (safe while it serves)",
              backup);
  parser.Text("--remove-name", "NAME", "remove every row of this player name and exit",
              remove_name);
  parser.Text("--remove-network", "NETWORK",
              "remove every row from this network (an address, or a /24 or /48) and exit",
              remove_network);
  parser.Number("--verified-only", "1: the table page lists verified rows only (default 0)", 0, 1,
                verified_only);
  parser.Number("--reverify", "1: put every settled replay back in the verifiers' queue and exit",
                0, 1, reverify);
  parser.Number("--purge-rejected", "1: remove the rejected rows and their replays and exit", 0,
                1, purge_rejected);
  // An exit code from Parse ends the program with it, before any option is applied.
  if (const auto exit_code = parser.Parse(argc, argv, std::cout, std::cerr)) return *exit_code;
  options.token_ttl = std::chrono::seconds(ttl);
  options.submissions_per_hour = static_cast<std::size_t>(submit_limit);
  options.network_submissions_per_hour = static_cast<std::size_t>(network_limit);
  http.ApplyTo(options.http);
  options.trusted_proxies = listen.trusted_proxies;

  // The tasks that exit are checked in this order, so when several are given only the first runs:
  // removal, then reverify and purge, then backup.
  if (!remove_name.empty() || !remove_network.empty())
    return Remove(options.db_path, remove_name, remove_network);
  // Both may run in one call, reverify first, and their counts print in that order.
  if (reverify || purge_rejected) {
    try {
      const auto store = world::OpenWorldStore(options.db_path);
      if (reverify) std::cout << store->Reverify() << " replays queued again\n";
      if (purge_rejected) std::cout << store->PurgeRejected() << " rejected rows removed\n";
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "klevaria-world: " << e.what() << "\n";
      return 1;
    }
  }
  // Set only after the one-shot tasks, none of which reads it.
  options.verified_only = verified_only != 0;

  if (!backup.empty()) {
    if (world::IsPostgresUrl(options.db_path)) {
      std::cerr << "klevaria-world: --backup copies a SQLite file; back up PostgreSQL with "
                   "pg_dump\n";
      return 2;
    }
    try {
      world::BackupSqlite(options.db_path, backup);
    } catch (const std::exception& e) {
      std::cerr << "klevaria-world: " << e.what() << "\n";
      return 1;
    }
    std::cerr << "klevaria-world: " << options.db_path << " copied to " << backup << "\n";
    return 0;
  }

  // std::endl flushes each line, so every log line is written out as soon as it is logged.
  options.log = [](const std::string& line) { std::cerr << line << std::endl; };

  world::RaiseOpenFileLimit();
  world::StopSignals stop_signals;

  try {
    // The path the warning checks: the one given, else the default derived from the database path.
    const std::string key_file =
        options.key_file.empty() ? world::DefaultKeyFile(options.db_path) : options.key_file;
    world::WorldServer server(options);
    // Checked only once the server exists; the --key-file help says the key is created when
    // missing, so the file may only now be there.
    WarnIfKeyShared(key_file);
    const int port = static_cast<int>(listen.port);
    if (!server.Bind(listen.bind, port)) {
      std::cerr << "klevaria-world: cannot listen on " << listen.bind << ":" << port << "\n";
      return 1;
    }
    std::cerr << "klevaria-world: serving http://" << listen.bind << ":" << port
              << "/cgi/version.pl, table in " << world::DescribeDb(options.db_path) << "\n";
    // Serve gets the server loop and a way to stop it; its result becomes exit code 0 or 1.
    return stop_signals.Serve([&] { return server.Run(); }, [&] { server.Stop(); }) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "klevaria-world: " << e.what() << "\n";
    return 1;
  }
}
