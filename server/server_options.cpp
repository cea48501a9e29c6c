/*
 * Turns command-line arguments into values in the caller's variables, and runs a server until
 * SIGINT or SIGTERM arrives. Each declaration appends an Option whose take callback writes through
 * a reference, so the bound variables must outlive Parse. Usage and Parse walk that same list in
 * declaration order. StopSignals blocks both signals when it is built, and Serve lets one thread
 * wait for them.
 */
#include "server/server_options.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace world {
namespace {

// Accepts only base-10 text that strtoll reads to its end and that lies in [min, max], and leaves
// out untouched on failure. With max 65535, "70000" and "80x" both fail, and overflow fails
// through errno.
bool ParseNumber(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  // strtoll would read an empty string as 0 with nothing left over, so it is refused here.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

OptionParser::OptionParser(std::string program, std::string version)
    : program_(std::move(program)), version_(std::move(version)) {}

void OptionParser::Text(std::string name, std::string value_name, std::string help,
                        std::string& out) {
  // The lambda holds a reference to out, so each later value replaces the earlier one and the last
  // given wins.
  options_.push_back(
      {std::move(name), std::move(value_name), std::move(help), [&out](const std::string& v) {
         out = v;
         return true;
       }});
}

void OptionParser::Texts(std::string name, std::string value_name, std::string help,
                         std::vector<std::string>& out) {
  options_.push_back(
      {std::move(name), std::move(value_name), std::move(help), [&out](const std::string& v) {
         out.push_back(v);
         return true;
       }});
}

void OptionParser::Number(std::string name, std::string help, std::int64_t min, std::int64_t max,
                          std::int64_t& out) {
  help += " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  options_.push_back(
      {std::move(name), "N", std::move(help),
       [&out, min, max](const std::string& v) { return ParseNumber(v, min, max, out); }});
}

std::string OptionParser::Usage() const {
  std::string usage = "usage: " + program_ + " [OPTION]...\n";
  for (const Option& o : options_) {
    std::string head = "  " + o.name + " " + o.value_name;
    // Pads the name column to 28 characters, or to two spaces past a longer head, so "  --port N"
    // (10 characters) gets 18 spaces.
    head.resize(std::max<std::size_t>(head.size() + 2, 28), ' ');
    usage += head + o.help + "\n";
  }
  usage += "  --version                 print the version and exit\n";
  usage += "  --help                    print this help and exit\n";
  return usage;
}

std::optional<int> OptionParser::Parse(int argc, char** argv, std::ostream& out,
                                       std::ostream& err) const {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out << Usage();
      return 0;
    }
    if (arg == "--version") {
      out << program_ << " " << version_ << "\n";
      return 0;
    }
    const Option* option = nullptr;
    // Keeps the last match, so a name declared twice goes to its later declaration.
    for (const Option& o : options_) {
      if (o.name == arg) option = &o;
    }
    if (!option) {
      err << program_ << ": unknown option " << arg << "\n" << Usage();
      return 2;
    }
    // Every declared option takes the next argument as its value, even one that begins with
    // dashes.
    if (i + 1 >= argc) {
      err << program_ << ": missing value for " << arg << "\n" << Usage();
      return 2;
    }
    const std::string value = argv[++i];
    if (!option->take(value)) {
      err << program_ << ": bad value for " << arg << ": " << value << "\n" << Usage();
      return 2;
    }
  }
  return std::nullopt;
}

void ListenOptions::Declare(OptionParser& parser) {
  // The help quotes the field's current value, so Declare must run before Parse changes it.
  parser.Text("--bind", "ADDRESS", "address to listen on (default " + bind + ")", bind);
  parser.Number("--port", "TCP port (default " + std::to_string(port) + ")", 1, 65535, port);
  parser.Texts("--trusted-proxy", "ADDRESS",
               "a reverse proxy whose X-Forwarded-For names the client (repeatable)",
               trusted_proxies);
}

void HttpLimitOptions::Declare(OptionParser& parser) {
  parser.Number("--max-connections",
                "HTTP connections at once; one more closes the oldest still sending its request "
                "(default " +
                    std::to_string(connections) + ")",
                8, 100000, connections);
  parser.Number("--connections-per-address",
                "HTTP connections one address (IPv6: one /64) may hold; trusted proxies are not "
                "counted (default " +
                    std::to_string(per_address) + ")",
                1, 100000, per_address);
}

void HttpLimitOptions::ApplyTo(HttpLimits& limits) const {
  limits.connections = static_cast<std::size_t>(connections);
  limits.per_address = static_cast<std::size_t>(per_address);
}

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  // The block is inherited by threads started later, so the signals stay pending for sigwait
  // instead of ending the process by default.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

bool StopSignals::Serve(const std::function<bool()>& run, const std::function<void()>& stop) {
  std::thread stopper([&] {
    int signal = 0;
    // Returns on the first SIGINT or SIGTERM, including the one sent below after run returns by
    // itself, so stop must also tolerate being called after run has finished.
    sigwait(&signals_, &signal);
    stop();
  });
  const bool ok = run();
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the waiter if run ended by itself
  stopper.join();
  return ok;
}

}  // namespace world
