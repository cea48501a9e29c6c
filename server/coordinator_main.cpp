// klevaria-coordinator: lists Internet games, introduces their players to each other and relays
// the pairs whose routers let nothing through.

#include <iostream>
#include <string>

#include "server/coordinator.h"
#include "server/server_options.h"

#ifndef KV_VERSION
// Builds without KV_VERSION report version "0".
#define KV_VERSION "0"
#endif

namespace {

// "FIRST-LAST"
bool ParseRange(const std::string& text, std::uint16_t& first, std::uint16_t& last) {
  // Text without a dash is no range.
  const auto dash = text.find('-');
  if (dash == std::string::npos) return false;
  try {
    // stoi throws on text that is no number or is out of int range, and that is caught below. For
    // example, "-5-10" splits at its first dash into an empty first part, which throws.
    const int a = std::stoi(text.substr(0, dash)), b = std::stoi(text.substr(dash + 1));
    // Writing the numbers back and comparing rejects whatever stoi tolerated: leading zeros,
    // signs, spaces or trailing characters. So "05000-5010" and "5000-5010x" fail while
    // "5000-5010" passes. a < 1 keeps port 0 out, so a given range never reads as the any-port
    // case.
    if (a < 1 || b > 65535 || b < a || std::to_string(a) + "-" + std::to_string(b) != text)
      return false;
    first = static_cast<std::uint16_t>(a);
    last = static_cast<std::uint16_t>(b);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  coordinator::CoordinatorOptions options;
  std::string bind = "127.0.0.1";
  std::int64_t port = 8090;
  std::string relay_ports;
  std::int64_t expire = 10;
  // These values start from CoordinatorOptions' own defaults, so an option left out keeps that
  // default.
  auto max_sessions = static_cast<std::int64_t>(options.max_sessions);
  auto max_relays = static_cast<std::int64_t>(options.max_relays);
  auto relay_bytes = static_cast<std::int64_t>(options.relay_bytes_per_second);
  auto relay_packets = static_cast<std::int64_t>(options.relay_packets_per_second);
  auto relay_total = static_cast<std::int64_t>(options.relay_total_bytes_per_second);
  auto per_address = static_cast<std::int64_t>(options.sessions_per_address);
  world::HttpLimitOptions http;

  world::OptionParser parser("klevaria-coordinator", KV_VERSION);
  parser.Text("--bind", "ADDRESS", "IPv4 address to listen on (default " + bind + ")", bind);
  parser.Number("--port",
                "HTTP on this TCP port, games on this UDP port and checks on the next (default " +
                    std::to_string(port) + ")",
                1, 65534, port);
  parser.Texts("--trusted-proxy", "ADDRESS",
               "a reverse proxy whose X-Forwarded-For names the HTTP client (repeatable)",
               options.trusted_proxies);
  parser.Text("--relay-ports", "FIRST-LAST",
              "UDP ports the relay may use, two per relayed pair (default: any free port)",
              relay_ports);
  parser.Number("--expire", "seconds a silent player stays listed (default 10)", 2, 3600, expire);
  parser.Number("--max-sessions", "games listed at once (default 10000)", 1, 1000000, max_sessions);
  // The parser's bounds keep every number non-negative (only max relays may be 0), so the casts to
  // size_t below cannot wrap.
  parser.Number("--max-relays", "relayed pairs at once (default 256)", 0, 30000, max_relays);
  parser.Number("--relay-bytes", "bytes a second the relay forwards for one game (default 524288)",
                1024, 1 << 30, relay_bytes);
  parser.Number("--relay-packets",
                "packets a second the relay forwards for one game (default 4000)", 10, 1000000,
                relay_packets);
  parser.Number("--relay-total-bytes",
                "bytes a second the relay forwards for all games together (default " +
                    std::to_string(relay_total) + ")",
                1024, std::int64_t{1} << 40, relay_total);
  parser.Number(
      "--games-per-address",
      "games one public address may list at once (default " + std::to_string(per_address) + ")", 1,
      1000, per_address);
  http.Declare(parser);
  // A returned exit code ends the program at once; no value means go on and serve.
  if (const auto exit_code = parser.Parse(argc, argv, std::cout, std::cerr)) return *exit_code;
  // The relay range is checked only after parsing; a bad one exits with 2 and the usage text.
  if (!relay_ports.empty() && !ParseRange(relay_ports, options.relay_first, options.relay_last)) {
    std::cerr << "klevaria-coordinator: bad value for --relay-ports: " << relay_ports << "\n"
              << parser.Usage();
    return 2;
  }
  options.expire = std::chrono::seconds(expire);
  options.max_sessions = static_cast<std::size_t>(max_sessions);
  options.max_relays = static_cast<std::size_t>(max_relays);
  options.relay_bytes_per_second = static_cast<std::size_t>(relay_bytes);
  options.relay_packets_per_second = static_cast<std::size_t>(relay_packets);
  options.relay_total_bytes_per_second = static_cast<std::size_t>(relay_total);
  options.sessions_per_address = static_cast<std::size_t>(per_address);
  http.ApplyTo(options.http);
  // std::endl flushes each log line to stderr as it is written.
  options.log = [](const std::string& line) { std::cerr << line << std::endl; };

  // Done before the server opens any socket; each relayed pair holds two descriptors.
  world::RaiseOpenFileLimit();
  world::StopSignals stop_signals;

  // The constructor throws std::invalid_argument for a bad --trusted-proxy address, which ends
  // here with exit 1.
  try {
    coordinator::Coordinator server(options);
    // --port is at least 1 here, so Bind makes one attempt at that TCP and UDP port and at UDP
    // port + 1.
    if (!server.Bind(bind, static_cast<int>(port))) {
      std::cerr << "klevaria-coordinator: cannot listen on " << bind << " TCP " << port << ", UDP "
                << port << " and " << port + 1 << "\n";
      return 1;
    }
    std::cerr << "klevaria-coordinator: serving http://" << bind << ":" << server.Port()
              << "/games, UDP " << server.Port() << " and " << server.Port() + 1 << std::endl;
    // What Serve returns from Run picks exit 0 or 1; Stop is handed over as the way to end Run.
    return stop_signals.Serve([&] { return server.Run(); }, [&] { server.Stop(); }) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "klevaria-coordinator: " << e.what() << "\n";
    return 1;
  }
}
