// The screenshot walker: one headless game in a scratch copy of the game folder, driven by
// scenarios that press keys, move the pointer and take a picture of what a player would see.
// Scenarios register themselves in one table, one source file per part of the game.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/headless_host.h"

namespace screens {

class Shooter {
 public:
  // A fresh game (defaults, main menu) in a scratch folder that links to `game_dir`'s Data/ and
  // Sound/, so the real Config.cfg is never touched.
  Shooter(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir);
  ~Shooter();
  Shooter(const Shooter&) = delete;
  Shooter& operator=(const Shooter&) = delete;

  TForm1& Form() { return *form_; }
  platform::HeadlessHost& Host() { return host_; }

  // Another player's game beside this one, on the same loopback sessions. Peers run whenever
  // this game does, and while it waits for the network.
  Shooter& AddPeer();

  void Press(int vk, unsigned shift = 0) { host_.Press(vk, shift); }
  void Type(const std::string& utf8) { host_.Type(utf8); }
  void Point(int x, int y) { host_.MouseMove(x, y); }
  void Click(int x, int y) { host_.Click(x, y); }
  // Lets the frame timer draw n frames.
  void Frames(int n);
  // Draws one frame in the first phase of the blinking cursors and writes it as <name>.png.
  void Shot(const std::string& name);

  const std::vector<std::string>& Written() const { return written_; }

 private:
  std::filesystem::path scratch_;
  std::filesystem::path out_dir_;
  platform::HeadlessHost host_;
  platform::RecordingAudioDevice audio_;
  std::unique_ptr<TForm1> form_;
  std::vector<std::string> written_;
  std::filesystem::path game_dir_;
  std::vector<std::unique_ptr<Shooter>> peers_;
  void StepAll(Shooter* except);
};

struct Scenario {
  std::string name;
  std::function<void(Shooter&)> run;
};

// Every scenario, in registration order (by source file, then by order in the file).
std::vector<Scenario>& Table();

struct Register {
  Register(std::string name, std::function<void(Shooter&)> run) {
    Table().push_back({std::move(name), std::move(run)});
  }
};

}  // namespace screens
