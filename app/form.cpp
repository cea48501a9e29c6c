// TForm1's construction, start-up and window handlers, and the routing of platform events to
// the game's handlers.
#include "app/form.h"

#include <chrono>
#include <random>
#include <stdexcept>

#include "app/command_line.h"
#include "codecs/cp1251.h"
#include "engine/image_list.h"
#include "engine/input.h"
#include "engine/music.h"
#include "engine/sounds.h"
#include "engine/sprite.h"
#include "engine/wave_list.h"
#include "net/dxplay.h"
#include "platform/audio/audio_device.h"
#include "platform/http/http_client.h"
#include "platform/keys.h"
#include "ui/game_paths.h"
#include "ui/menu_widgets.h"
#include "ui/world_score.h"
#include "world/level.h"
#include "world/scenery.h"

namespace {

// Start-up positions of the catch-target icons and of their counters.
constexpr int kIconX[11] = {0, 99, 169, 235, 282, 346, 396, 482, 524, 588, 706};
constexpr int kIconY[11] = {0, 5, 3, 10, 8, 10, 5, 5, 8, 3, 12};
constexpr int kCountX[11] = {0, 112, 180, 240, 296, 354, 418, 484, 541, 622, 733};

}  // namespace

// Holds the game's clock at one time while a handler runs; a handler nested in it (a blocking
// wait that lets events run) holds its own and gives the outer one back.
class HeldClock {
 public:
  HeldClock(TForm1& form, std::uint64_t now) : form_(form), saved_(form.held_clock_) {
    form.held_clock_ = now;
    ++form.clock_holds_;
  }
  ~HeldClock() {
    --form_.clock_holds_;
    form_.held_clock_ = saved_;
  }
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;

 private:
  TForm1& form_;
  std::uint64_t saved_;
};

TForm1::TForm1(platform::Host& host, FormOptions options)
    : Host(host),
      Options(std::move(options)),
      Timers([this] { return GameClock(); }),
      DXTimer1(Timers, 16),
      Timer1(Timers, 10),
      Timer2(Timers, 2000),
      Timer3(Timers, 2000),
      Timer4(Timers, 128),
      Timer5(Timers, 1000),
      DXDraw1(host) {
  const GamePaths paths = LocateGame(Options.app_dir.empty() ? ProgramFolder() : Options.app_dir);
  AppDir = paths.DataDir;
  ConfigDir = paths.ConfigDir;
  DXSpriteEngine1 = std::make_unique<TDXSpriteEngine>();
  DXImageList1 = std::make_unique<TDXImageList>();
  GameImgs = std::make_unique<TDXImageList>();
  DXInput1 = std::make_unique<TDXInput>(host);

  platform::AudioDevice* audio = Options.audio;
  if (!audio) {
    OwnedAudio = platform::CreateSdlAudioDevice();
    audio = OwnedAudio.get();
  }
  audio->Open();
  DXWaveList1 = std::make_unique<TDXWaveList>(*audio);
  AddGameSounds(*DXWaveList1);
  Music = std::make_unique<MusicLibrary>(*audio);
  DXPlay1 = std::make_unique<TDXPlay>(host.Waker());
  DXPlay1->OnAddPlayer = [this](const TDXPlayPlayer& p) { DXPlay1AddPlayer(p); };
  DXPlay1->OnDeletePlayer = [this](const TDXPlayPlayer& p) { DXPlay1DeletePlayer(p); };
  DXPlay1->OnMessage = [this](const TDXPlayPlayer& from, const std::uint8_t* data,
                              std::size_t size) { DXPlay1Message(from, data, size); };
  DXPlay1->OnSessionLost = [this] { DXPlay1SessionLost(); };
  DXPlay1->OnOpen = [this] {
    // The others see our boat and, when we spawn, our fish: with a session open the frames go
    // on while another window has the focus.
    DXTimer1.ActiveOnly = false;
  };
  DXPlay1->OnClose = [this] { DXPlay1Close(); };
  DXPlay1->OnError = [this](const std::string& text) { ShowMessageBox(text); };
  IdHTTP1 = Options.http;
  if (!IdHTTP1) {
    OwnedHttp = platform::CreateCurlHttpClient();
    IdHTTP1 = OwnedHttp.get();
  }
  UploadHttp = Options.upload_http ? Options.upload_http : Options.http;
  if (!UploadHttp) {
    // Up to 256 KiB on a slow line, yet a dead server costs the player only moments.
    OwnedUploadHttp = platform::CreateCurlHttpClient({3000, 30000});
    UploadHttp = OwnedUploadHttp.get();
  }
  if (Options.world_server.empty()) Options.world_server = WorldServerBase();
  CoordinatorHttp = Options.coordinator_http;
  if (!CoordinatorHttp) {
    OwnedCoordinatorHttp = platform::CreateCurlHttpClient({1500, 3000});
    CoordinatorHttp = OwnedCoordinatorHttp.get();
  }
  if (!Options.coordinator)
    Options.coordinator = Options.session_provider == 3 ? BuiltInCoordinator() : "";
  DXPlay1->CoordinatorUrl = *Options.coordinator;
  DXPlay1->HttpGet = [this](const std::string& url) { return CoordinatorHttp->Get(url); };

  DXTimer1.OnTimerLag = [this](int lag) { DXTimer1Timer(lag); };
  DXTimer1.OnActivate = [this] { DXTimer1Activate(); };
  DXTimer1.OnDeactivate = [this] { DXTimer1Deactivate(); };
  Timer1.OnTimer = [this] { Timer1Timer(); };
  Timer2.OnTimer = [this] { Timer2Timer(); };
  Timer3.OnTimer = [this] { Timer3Timer(); };
  Timer4.OnTimer = [this] { Timer4Timer(); };
  Timer5.OnTimer = [this] { Timer5Timer(); };

  // The surface initialises with the window; the engine and the image lists follow it.
  DXDraw1.Initialize();
  DXSpriteEngine1->SetSurface(&DXDraw1.Surface());
  DXImageList1->SurfaceInitialized(DXDraw1.Surface());
  GameImgs->SurfaceInitialized(DXDraw1.Surface());
  Host.SetSink(this);
}

TForm1::~TForm1() {
  // The session's last events (its close) must still find the whole game; only then go the
  // sprites, before the image lists they refer to. The host outlives the form.
  try {
    DXPlay1->Close();
  } catch (const std::exception&) {
  }
  DXPlay1.reset();
  Host.SetSink(nullptr);
  DXSpriteEngine1.reset();
}

TSpriteEngine& TForm1::Engine() { return DXSpriteEngine1->Engine(); }

std::uint64_t TForm1::GameClock() const {
  if (Playback) return Playback->Now();
  return clock_holds_ > 0 ? held_clock_ : Host.NowMs();
}

int TForm1::Random(int n) {
  if (n <= 0) return 0;
  if (Options.random) return Options.random(n);
  return rng_.Below(n);
}

TPictureCollectionItem& TForm1::GameImage(std::string_view name) { return GameImgs->Find(name); }

TPictureCollectionItem& TForm1::GameImage(int index) { return GameImgs->Items.Items(index); }

TPictureCollectionItem& TForm1::MenuImage(std::string_view name) {
  return DXImageList1->Find(name);
}

TPictureCollectionItem& TForm1::MenuImage(int index) { return DXImageList1->Items.Items(index); }

platform::DrawSurface& TForm1::Surface() { return DXDraw1.Surface(); }

const TDXInput& TForm1::Input() const { return *DXInput1; }

bool TForm1::WorldHeld() const { return Timer2.Enabled(); }

void TForm1::HoldWorld() {
  Timer1.SetEnabled(false);
  Timer2.SetEnabled(true);
}

void TForm1::ReleaseWorld() {
  Timer2.SetEnabled(false);
  if (SinglePlayer == 1) Timer1.SetEnabled(true);
}

void TForm1::CountTimeBonus() {
  HoldWorld();
  Timer4.SetEnabled(true);
}

void TForm1::FormCreate() {
  LoadSettings();
  if (MusicOn == 1) LoadAndPlaySong("Sound/1.xm", "Can't load music.");
  if (Options.seed_given) {
    Randomize(Options.seed);
    seeds_.Seed(~Options.seed);
  } else {
    std::random_device system;
    const auto clock =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    Randomize(clock);
    seeds_.Seed((static_cast<std::uint64_t>(system()) << 32 ^ system()) ^ clock);
  }
  DXImageList1->Items.MakeColorTable();

  // Down is bound to Ctrl and Space besides the arrow.
  auto& down = DXInput1->Keyboard.Assigns[static_cast<int>(TDXInputState::isDown)];
  down[0] = vk::kControl;
  down[2] = vk::kSpace;

  DXImageList1->LoadFromFile(AppDir + "Data/MenuImgs.dxg");
  GameImgs->LoadFromFile(AppDir + "Data/GameImgs.dxg");

  for (int k = 1; k <= 10; ++k) CatchTargets[k].CountX = kCountX[k];
  for (int k = 1; k <= 10; ++k) {
    ToDoIcons[k] = Engine().Spawn<TToDoFish>(*this, k + 20);
    ToDoIcons[k]->X = kIconX[k];
    ToDoIcons[k]->Y = kIconY[k];
  }
  Paused = 0;
  CheckBox = Engine().Spawn<TChk>(*this);
  Background = Engine().Spawn<TFon>(*this, 0);
  MenuSel = 7;
  MenuSelSaved = 7;
  ColorYellow = platform::RGB(255, 210, 0);
  ColorBlue = platform::RGB(40, 125, 255);
  BuildMainMenu();
}

void TForm1::FormCloseQuery() {
  // The close box never closes the window; outside a game it asks "Exit?", once: a request
  // while the question is open (the desktop may report one click twice) changes nothing.
  if (Screen == "Game" || Screen == "ExitGame?" || Screen == "GameOver" || Screen == "GameOver2" ||
      Screen == "EnterName" || Screen == "Exit?") {
    return;
  }
  if (Screen != "Menu") BuildMainMenu();
  MenuSel = 1;
  Screen = "Exit?";
  OpenQuestion();
}

void TForm1::FormDeactivate() {
  // Only a running game has anything to pause. Elsewhere the pause timer, once started, would
  // end its "pause" by turning the menu into a game.
  if (Screen != "Game" || SinglePlayer != 1) return;
  Paused = 1;
  HoldWorld();
}

void TForm1::DXTimer1Deactivate() {
  DXWaveList1->StopAll();
  Music->SongStop(SongHandle);
  if (Screen == "Game" && SinglePlayer == 1) {
    Paused = 1;
    HoldWorld();
  }
}

void TForm1::DXTimer1Activate() {
  if (MusicOn == 1) ResumeMusic("Не могу загрузить музыку");
}

void TForm1::CptClk() {
  Windowed = 0;
  ApplyDisplayMode();
}

void TForm1::WMGetSysCommand(unsigned code) {
  if (code == 0xF030) {
    Windowed = 0;
    ApplyDisplayMode();
  } else if (code == 0xF020 && Screen == "Game" && SinglePlayer == 1) {
    Paused = 1;
    HoldWorld();
  }
}

void TForm1::ShowMessageBox(const std::string& utf8_text) {
  if (SessionOpen()) {
    // Others play with us: a box of the desktop would hold our frames, our boat and, when we
    // spawn, their fish. The game draws its own, and plays on under it.
    Notices.push_back(utf8_text);
    if (Options.notice_shown) Options.notice_shown(utf8_text);
    return;
  }
  // The box is another window of the program: it takes the focus, which pauses the game.
  FormDeactivate();
  if (Playback) {
    Playback->BoxShown();
    return;
  }
  Host.ShowMessage(utf8_text);
  // The handler goes on after the box, later.
  if (clock_holds_ > 0) held_clock_ = Host.NowMs();
  Record(replay::Kind::kBoxClosed);
}

void TForm1::CloseNotice() {
  if (!Notices.empty()) Notices.pop_front();
}

// ---- Sounds and music -----------------------------------------------------------------------

void TForm1::PlayWave(const char* name) {
  if (SoundOn == 1) DXWaveList1->PlayWave(name, false);
}

void TForm1::StopWave(const char* name) { DXWaveList1->StopWave(name); }

void TForm1::StopAllWaves() { DXWaveList1->StopAll(); }

void TForm1::LoadAndPlaySong(const char* relative_path, const char* failure_text) {
  SongHandle = Music->SongLoadFromFile(AppDir + relative_path);
  if (SongHandle == 0) {
    ShowMessageBox(failure_text);
    MusicOn = 0;
  } else {
    Music->SongPlay(SongHandle);
  }
}

void TForm1::ResumeMusic(const char* failure_text) {
  if (SongHandle == 0) {
    LoadAndPlaySong("Sound/1.xm", failure_text);
  } else {
    Music->SongPlay(SongHandle);
  }
}

void TForm1::StopMusic() { Music->SongStop(SongHandle); }

// ---- Platform events ------------------------------------------------------------------------
//
// Every event that reaches the game holds the clock at its time and is recorded while a
// single-player game is (a key press down does nothing, and is not).

namespace {

std::uint64_t EventTime(const TForm1& form) {
  return form.Playback ? form.Playback->Now() : form.Host.NowMs();
}

}  // namespace

void TForm1::OnKeyDown(int, unsigned) {}

void TForm1::OnKeyUp(int key, unsigned shift) {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kKeyUp, key, 0, shift);
  FormKeyUp(key, shift);
}

void TForm1::OnKeyPress(char32_t ch) {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kKeyPress, static_cast<int>(ch));
  char c;
  if (ch == 8) {
    FormKeyPress(8);
  } else if (ch >= 32 && cp1251::Encode(ch, c)) {
    FormKeyPress(c);
  }
}

void TForm1::OnMouseMove(unsigned shift, int x, int y) {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kMouseMove, x, y, shift);
  DXDraw1MouseMove(shift, x, y);
}

void TForm1::OnMouseDown(int b, unsigned s, int x, int y) {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kMouseDown, x, y, s, b);
  DXDraw1MouseDown(b, s, x, y);
}

void TForm1::OnMouseUp(int b, unsigned s, int x, int y) {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kMouseUp, x, y, s, b);
  DXDraw1MouseUp(b, s, x, y);
}

void TForm1::OnClick() {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kClick);
  DXDraw1Click();
}

void TForm1::OnCloseRequest() {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kCloseRequest);
  FormCloseQuery();
}

void TForm1::OnActivate() {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kActivate);
  DXTimer1.SetAppActive(true);
}

void TForm1::OnDeactivate() {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kDeactivate);
  DXTimer1.SetAppActive(false);
}

void TForm1::OnMinimize() {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kMinimize);
  WMGetSysCommand(0xF020);
}

void TForm1::OnMaximize() {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kMaximize);
  WMGetSysCommand(0xF030);
}

void TForm1::OnCaptionDoubleClick() {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kCaptionDoubleClick);
  CptClk();
}

void TForm1::OnHandlerError(const std::string& text) {
  HeldClock hold(*this, EventTime(*this));
  Record(replay::Kind::kHandlerError);
  ShowMessageBox(text);
}

void TForm1::OnQuitSignal(int /*signo*/) {
  // A logout, a service manager or Ctrl+C wants the game gone, not a question: it ends as a
  // confirmed "Exit?" does, from any screen. An open session closes with the form.
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    ShutdownError = e.what();
  }
  Host.Terminate();
}

std::uint64_t TForm1::NextDueMs() { return Timers.NextDue(); }

void TForm1::RunTimers(std::uint64_t now_ms) {
  HeldClock hold(*this, now_ms);
  if (Timers.NextDue() <= now_ms) Record(replay::Kind::kRun);
  Timers.RunDue(now_ms);
}
