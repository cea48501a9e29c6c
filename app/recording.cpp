// The recording of single-player games: the state a game starts from, every event and timer run
// it is given, each frame's input states, and the replay kept once the game is over.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/command_line.h"
#include "app/form.h"
#include "engine/input.h"
#include "ui/game_paths.h"
#include "world/player.h"

namespace {

// The standard library the game was built with: its draws must not depend on it, and a replay
// names it so that a difference can be told if they ever do.
std::string StandardLibrary() {
#if defined(_LIBCPP_VERSION)
  return "libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(__GLIBCXX__)
  return "libstdc++ " + std::to_string(__GLIBCXX__);
#else
  return "unknown";
#endif
}

// Every file of Data/, by name, size and contents: sprite sizes come from them.
std::uint64_t DigestOfData(const std::string& app_dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(app_dir + "Data", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  replay::Digest digest;
  std::vector<std::uint8_t> bytes;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    digest.Add(file.filename().string());
    digest.Add(std::to_string(bytes.size()));
    digest.Add(bytes);
  }
  return digest.Value();
}

std::int64_t Offset(std::uint64_t at, std::uint64_t now) {
  return static_cast<std::int64_t>(at) - static_cast<std::int64_t>(now);
}

std::uint64_t At(std::int64_t offset, std::uint64_t now) {
  const std::int64_t at = static_cast<std::int64_t>(now) + offset;
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

}  // namespace

replay::Header TForm1::StartState() const {
  replay::Header h;
  const std::uint64_t now = GameClock();
  h.frame_interval = static_cast<std::uint16_t>(std::min<std::uint32_t>(DXTimer1.Interval(), 65535));
  h.frame_counter = FrameCounter;
  h.mouse_moving_left = MouseMovingLeft;
  h.mouse_moving_right = MouseMovingRight;
  h.mouse_held = MouseHeld;
  h.click_from_mouse = ClickFromMouse;
  h.last_mouse_x = LastMouseX;
  for (std::size_t i = 0; i < HoverFlags.size() && i < 24; ++i) {
    if (HoverFlags[i]) h.hover_flags |= 1u << i;
  }
  h.menu_sel = MenuSel;
  h.last_frame = std::min<std::int64_t>(Offset(DXTimer1.LastTick(), now), 0);
  h.active = DXTimer1.AppActive();
  const engine::TTimer* timers[] = {&Timer1, &Timer2, &Timer3, &Timer4, &Timer5};
  for (std::size_t i = 0; i < h.timers.size(); ++i) {
    h.timers[i].enabled = timers[i]->Enabled();
    if (timers[i]->Enabled()) h.timers[i].due = Offset(timers[i]->DueAt(), now);
  }
  return h;
}

void TForm1::RestoreStartState(const replay::Header& start, std::uint64_t now) {
  FrameCounter = start.frame_counter;
  MouseMovingLeft = start.mouse_moving_left;
  MouseMovingRight = start.mouse_moving_right;
  MouseHeld = start.mouse_held;
  ClickFromMouse = start.click_from_mouse;
  LastMouseX = start.last_mouse_x;
  for (std::size_t i = 0; i < HoverFlags.size(); ++i) {
    HoverFlags[i] = i < 24 && (start.hover_flags >> i & 1) != 0;
  }
  MenuSel = start.menu_sel;
  DXTimer1.SetInterval(start.frame_interval);
  DXTimer1.RestoreFrames(At(start.last_frame, now), start.active);
  engine::TTimer* timers[] = {&Timer1, &Timer2, &Timer3, &Timer4, &Timer5};
  for (std::size_t i = 0; i < start.timers.size(); ++i) {
    timers[i]->Restore(start.timers[i].enabled, At(start.timers[i].due, now));
  }
}

void TForm1::StampIdentity(replay::Header& header) {
  if (data_digest_ == 0) data_digest_ = DigestOfData(AppDir);
  header.game_version = GameVersion();
  header.library = StandardLibrary();
  header.data_digest = data_digest_;
}

void TForm1::BeginRecording() {
  recording_.reset();
  LastGame = {};
  recording_start_ = GameClock();
  // A replay that plays has set the state and the seed its recording started from.
  if (Playback) return;
  const std::uint64_t seed = seeds_.Next();
  Randomize(seed);
  if (!Options.record_games) return;
  replay::Header header = StartState();
  header.seed = seed;
  StampIdentity(header);
  recording_ = std::make_unique<replay::Writer>(std::move(header));
}

void TForm1::Record(replay::Kind kind, int x, int y, unsigned shift, int button,
                    std::uint8_t states) {
  if (!recording_) return;
  replay::Entry e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.shift = static_cast<std::uint8_t>(shift);
  e.button = static_cast<std::uint8_t>(button);
  e.states = states;
  e.at = GameClock() - recording_start_;
  recording_->Add(e);
}

void TForm1::GameFinished() {
  if (Playback) {
    Playback->GameOver();
    return;
  }
  if (const TPlayer* local = PlayerSprites[LocalIndex]) LastGame.score = local->PlainScore();
  LastGame.level = LevelNumber;
  LastGame.time_ms = GameClock() - recording_start_;
  if (!recording_) return;
  LastGame.replay = recording_->Finish();
  recording_.reset();
  // Kept for the player to watch or send; a folder that cannot take it loses only the copy.
  try {
    MakeConfigFolder(ConfigDir);
    std::ofstream out(ConfigDir + "LastGame.kvr", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(LastGame.replay.data()),
              static_cast<std::streamsize>(LastGame.replay.size()));
  } catch (const std::exception&) {
  }
}
