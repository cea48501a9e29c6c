/*
 * Answers the program's own options and picks the coordinator address for the run.
 * HandleCommandLine and ChooseCoordinator both walk the arguments through CoordinatorValue. A
 * `--coordinator` value taken as the next argument is therefore skipped by both, and never read as
 * an option. The address comes from the last `--coordinator`, else a non-empty environment value,
 * else the built-in one.
 */
#include "app/command_line.h"

#include "codecs/coordinator_wire.h"
#include "ui/game_paths.h"

#ifndef KV_VERSION
#define KV_VERSION "0"
#endif
#ifndef KV_COORDINATOR
#define KV_COORDINATOR "http://127.0.0.1:8090"
#endif

namespace {

constexpr std::string_view kCoordinatorOption = "--coordinator";

std::string WithoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The value of `--coordinator` at `args[i]`, in either spelling; nothing when `args[i]` is
// another argument. `i` moves past a value given as the next argument.
std::optional<std::string> CoordinatorValue(const std::vector<std::string>& args,
                                            std::size_t& i, bool& missing) {
  const std::string& arg = args[i];
  if (arg == kCoordinatorOption) {
    // A bare `--coordinator` at the end still counts as the option: an engaged empty string is
    // returned and `missing` tells the caller why it is empty.
    if (i + 1 == args.size()) {
      missing = true;
      return std::string();
    }
    return args[++i];
  }
  // The length check keeps `arg[13]` in range. "--coordinator=" gives an empty value, while
  // "--coordinatorX" is another argument and yields nullopt.
  if (arg.size() > kCoordinatorOption.size() && arg.compare(0, kCoordinatorOption.size(),
                                                            kCoordinatorOption) == 0 &&
      arg[kCoordinatorOption.size()] == '=')
    return arg.substr(kCoordinatorOption.size() + 1);
  return std::nullopt;
}

}  // namespace

const char* GameVersion() { return KV_VERSION; }

std::string BuiltInCoordinator() { return WithoutTrailingSlashes(KV_COORDINATOR); }

std::optional<int> HandleCommandLine(const std::vector<std::string>& args, std::ostream& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool missing = false;
    // With "--coordinator --help", the index moves past "--help", so no help is printed.
    if (CoordinatorValue(args, i, missing)) continue;
    if (args[i] == "--version") {
      out << "klevaria " << GameVersion() << "\n";
      return 0;
    }
    if (args[i] == "--help") {
      const GamePaths paths = LocateGame(ProgramFolder());
      out << "Клевария мультиплейер " << GameVersion() << ": a fishing game for Linux.\n"
          << "Usage: klevaria [--help | --version | --replay FILE [--shot FRAME PNG]]"
             " [--coordinator URL]\n"
          << "Without options the game opens its window; other arguments are ignored.\n"
          << "--replay plays a recorded game (the last one is LastGame.kvr beside Config.cfg)\n"
          << "  at normal speed: Space speeds it up, Escape leaves. --shot saves a frame.\n"
          << "--coordinator URL: the coordinator of Internet games, http://HOST[:PORT];\n"
          << "  without it KV_COORDINATOR, else " << BuiltInCoordinator() << "\n"
          << "Pictures and music: " << paths.DataDir << "\n"
          << "Settings and high scores: " << paths.ConfigDir << "Config.cfg\n";
      return 0;
    }
  }
  return std::nullopt;
}

CoordinatorChoice ChooseCoordinator(const std::vector<std::string>& args, const char* environment) {
  std::optional<std::string> given;
  std::string source;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool missing = false;
    if (auto value = CoordinatorValue(args, i, missing)) {
      // A trailing `--coordinator` fails the whole choice, even when an earlier one gave an
      // address.
      if (missing) return {"", "--coordinator needs an address, http://HOST[:PORT]"};
      given = std::move(value);  // the last one given counts, as with most programs
      source = "--coordinator";
    }
  }
  // An empty environment value counts as not set.
  if (!given && environment && *environment) {
    given = environment;
    source = "KV_COORDINATOR";
  }
  // The built-in address is returned without being checked by ParseHttpAddress.
  if (!given) return {BuiltInCoordinator(), ""};
  // The check sees the address before its trailing slashes are trimmed.
  if (!coordinator_wire::ParseHttpAddress(*given))
    return {"", "the coordinator address '" + *given + "' (" + source +
                    ") is not a URL of the form http://HOST[:PORT]"};
  return {WithoutTrailingSlashes(*given), ""};
}
