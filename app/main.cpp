// The program: one window, the game in it, and after the window is gone the two optional
// companion files.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/form.h"
#include "app/replay_viewer.h"
#include "platform/desktop_host.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = HandleCommandLine(args, std::cout)) return *code;
  // A coordinator the game cannot use is the player's typing error: said before any window.
  const CoordinatorChoice coordinator = ChooseCoordinator(args, std::getenv("KV_COORDINATOR"));
  if (!coordinator.error.empty()) {
    std::fprintf(stderr, "klevaria: %s\n", coordinator.error.c_str());
    return 2;
  }
  std::string error;
  const std::optional<ReplayViewRequest> view = ReplayViewArguments(args, error);
  if (!error.empty()) {
    std::fprintf(stderr, "klevaria: %s\n", error.c_str());
    return 2;
  }
  std::optional<replay::Replay> replay;
  if (view) {
    std::ifstream in(view->file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    replay = replay::Read(bytes, &error);
    if (!in || !replay) {
      std::fprintf(stderr, "klevaria: %s is not a replay%s%s\n", view->file.c_str(),
                   error.empty() ? "" : ": ", error.c_str());
      return 1;
    }
    if (replay->header().game_version != GameVersion()) {
      std::fprintf(stderr, "klevaria: %s was recorded by version %s; this is %s\n",
                   view->file.c_str(), replay->header().game_version.c_str(), GameVersion());
    }
  }
  std::unique_ptr<platform::DesktopHost> host;
  std::string shutdown_error;
  try {
    host = platform::DesktopHost::Create();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "klevaria: %s\n", e.what());
    return 1;
  }
  {
    FormOptions options;
    options.log_frame_rate = std::getenv("KLEVARIA_FPS") != nullptr;
    options.coordinator = coordinator.url;
    options.record_games = !view;
    TForm1 form(*host, options);
    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      // Start-up does not go on without its settings and pictures.
      std::fprintf(stderr, "klevaria: %s\n", e.what());
      host->ShowMessage(e.what());
      return 1;
    }
    std::unique_ptr<ReplayViewer> viewer;
    if (view) viewer = std::make_unique<ReplayViewer>(form, *host, *replay, *view);
    host->Run();
    shutdown_error = form.ShutdownError;
    if (viewer) {
      if (!viewer->Failure().empty()) {
        std::fprintf(stderr, "klevaria: the replay stopped: %s\n", viewer->Failure().c_str());
      }
      if (view->shot_frame != 0 && !viewer->ShotSaved()) {
        std::fprintf(stderr, "klevaria: frame %llu was not saved to %s\n",
                     static_cast<unsigned long long>(view->shot_frame), view->shot_path.c_str());
        return 1;
      }
      return 0;
    }
  }
  if (!shutdown_error.empty()) {
    // Ended by a signal with its settings unsaved: whoever sent it must learn that.
    std::fprintf(stderr, "klevaria: %s\n", shutdown_error.c_str());
    return 1;
  }
  // Paths relative to the current folder, as the game always looked for them.
  std::error_code ec;
  if (std::filesystem::exists("fscommand/portex.exe", ec)) host->ShellOpen("fscommand/portex.exe");
  if (std::filesystem::exists("play.url", ec)) host->ShellOpen("play.url");
  return 0;
}
