// The builders of the menu screens: each frees the sprites of the screen it replaces, puts up
// its own and names the screen last, so nothing reads a half-built screen.
#include <algorithm>
#include <string_view>

#include "app/form.h"
#include "engine/sprite.h"
#include "ui/menu_controls.h"
#include "ui/menu_widgets.h"

namespace {

struct ButtonLayout {
  int slot;
  const char* image;
  int x, y;
};

void CreateButtons(TForm1& form, std::initializer_list<ButtonLayout> buttons) {
  for (const ButtonLayout& b : buttons) {
    form.MenuButtons[b.slot] = form.Engine().Spawn<TMenuB>(form, b.image, b.x, b.y);
  }
}

void KillSprite(auto*& sprite) {
  if (sprite) sprite->Kill();
  sprite = nullptr;
}

// What each menu screen and dialog puts up, so that whoever leaves it frees exactly that. The
// game's screens ("Game" and its end) are not here: the game's teardown frees their sprites.
struct ScreenSprites {
  std::string_view screen;
  int buttons;               // MenuButtons slots 1 .. buttons
  TFonB* GameState::*panel;  // its background, if any
  bool help_page;            // HelpSprite
  bool dialog;               // AskSprite, over the screen below it
};

constexpr ScreenSprites kScreenSprites[] = {
    {"Menu", 7, nullptr, false, false},
    {"Exit?", 7, nullptr, false, true},
    {"Options", 7, &GameState::OptionsBack, false, false},
    {"HiScores", 3, &GameState::HiScoresBack, false, false},
    {"Help", 3, &GameState::HelpBack, true, false},
    {"MP", 7, &GameState::LobbyBack, false, false},
    {"MP2", 4, &GameState::LobbyBack, false, false},
    {"EnterIP", 7, &GameState::LobbyBack, false, true},
};

}  // namespace

void TForm1::FreeScreenSprites() {
  for (const ScreenSprites& s : kScreenSprites) {
    if (Screen != s.screen) continue;
    if (s.dialog) FreeQuestion();
    FreeMenuButtons(*this, s.buttons);
    if (s.panel) KillSprite(this->*s.panel);
    if (s.help_page) KillSprite(HelpSprite);
    return;
  }
}

void TForm1::BuildMainMenu() {
  // Back in the main menu nobody plays with us any more.
  LeaveSession();
  // The other fishers' boats (and ours) leave with the session.
  KillPlayerSprites();
  AddTextEditing = GameNameEditing = PlayerNameEditing = LevelCountEditing = false;
  for (std::size_t f : {hover::Slot(3), hover::Slot(4), hover::kWin, hover::kFull, hover::kMusicOn,
                        hover::kMusicOff, hover::kSoundOn, hover::kSoundOff, hover::kTextBox,
                        hover::kOptBack, hover::kYes, hover::kNo}) {
    HoverFlags[f] = false;
  }
  FreeScreenSprites();
  CreateButtons(*this, {{7, "MP", 261, 177},
                        {1, "Start", 261, 226},
                        {2, "Opt", 261, 272},
                        {3, "HScores", 261, 322},
                        {4, "Help", 261, 370},
                        {5, "Visit", 261, 419},
                        {6, "Exit", 261, 468}});
  CreditsKeySum = 0;
  ClickFromMouse = true;
  SinglePlayer = 1;
  MenuSel = MenuSelSaved;
  SetLit(*this, MenuSel, true);
  Screen = "Menu";
}

void TForm1::BuildOptionsScreen() {
  FreeMenuButtons(*this, 7);
  OptionsBack = Engine().Spawn<TFonB>(*this, "FonOpt");
  CreateButtons(*this, {{1, "Win", 301, 230},
                        {2, "Full", 447, 230},
                        {3, "On", 301, 278},
                        {4, "Off", 391, 278},
                        {5, "On", 301, 326},
                        {6, "Off", 391, 326},
                        {7, "OptBack", 33, 462}});
  SetLit(*this, 7, true);
  MenuSelSaved = MenuSel;
  MenuSel = 5;
  Screen = "Options";
}

void TForm1::BuildHiScoresScreen() {
  FreeMenuButtons(*this, 7);
  HiScoresBack = Engine().Spawn<TFonB>(*this, "FonHScr");
  CreateButtons(*this, {{1, "Clear", 41, 465}, {2, "World", 373, 465}, {3, "HScrBack", 30, 504}});
  SetLit(*this, 3, true);
  MenuSelSaved = MenuSel;
  MenuSel = 3;
  Screen = "HiScores";
}

void TForm1::BuildHelpScreen() {
  FreeMenuButtons(*this, 7);
  HelpBack = Engine().Spawn<TFonB>(*this, "FonHelp");
  CreateButtons(*this, {{1, "Previos", 40, 465}, {2, "Next", 501, 465}, {3, "HScrBack", 37, 505}});
  HelpPage = 1;
  HelpSprite = Engine().Spawn<THlp>(*this);
  SetLit(*this, 3, true);
  MenuSelSaved = MenuSel;
  MenuSel = 3;
  Screen = "Help";
}

int TForm1::LastHelpPage() const {
  // Config.cfg may hold any count; a page the game does not ship cannot be shown.
  return std::clamp<int>(HelpPageCount, 1, kHelpPagesShipped);
}

void TForm1::BuildGamesScreen() {
  FreeScreenSprites();
  // Whoever we played with is gone once the provider is selected anew.
  KillPlayerSprites();
  LobbyBack = Engine().Spawn<TFonB>(*this, "FonMP");
  CreateButtons(*this, {{1, "BJoin", 50, 233},
                        {2, "BCreate", 50, 186},
                        {3, "BUpdate", 321, 459},
                        {4, "BDirect", 638, 457},
                        {5, "BUpdate", 321, 459},
                        {6, "BDirect", 638, 457},
                        {7, "BackMP", 68, 498}});
  MenuSelSaved = MenuSel;
  MenuSel = 2;
  LightOnly(*this, 1, 7, 2);
  // A count left open in another game's ready room is not this one's to set.
  LevelCountEditing = false;
  GamesSel = 0;
  PointedGame = 0;
  HintIndex = 1;
  SinglePlayer = 0;
  SearchLan();
}

void TForm1::BuildReadyRoom() {
  FreeScreenSprites();
  LobbyBack = Engine().Spawn<TFonB>(*this, "FonMP2");
  CreateButtons(*this, {{1, "BStart", 51, 185},
                        {2, "BReady", 51, 235},
                        {3, "BRndCnt", 321, 456},
                        {4, "BackMP", 68, 498}});
  MenuSelSaved = MenuSel;
  MenuSel = 2;
  LightOnly(*this, 1, 4, 2);
  LevelCountEditing = false;
  HintIndex = 1;
  // The host's spawn numbering restarts: the next fish is 1, the next object 2.
  FishIdCounter = 0;
  ObjIdCounter = 1;
  Screen = "MP2";
}

void TForm1::ShowHelpPage(int page) {
  HelpPage = static_cast<std::uint8_t>(page);
  KillSprite(HelpSprite);
  HelpSprite = Engine().Spawn<THlp>(*this);
}

void TForm1::SetCursorVisible(bool show) {
  if (show) {
    while (Host.ShowCursor(true) < 0) {
    }
  } else {
    while (Host.ShowCursor(false) >= 0) {
    }
  }
}

void TForm1::ShowPleaseWait() {
  // The frames stop during the blocking call that follows: this one frame must say why.
  if (!DXDraw1.CanDraw()) return;
  platform::DrawSurface& surface = DXDraw1.Surface();
  surface.Fill(0);
  DXSpriteEngine1->Purge();
  DXSpriteEngine1->Render();
  surface.SetFont({"Comic Sans MS", 20, false, platform::RGB(255, 0, 0)});
  const char* text = "Пожалуйста ждите...";
  surface.TextOut(400 - surface.TextWidth(text) / 2, 110, text);
  surface.Flip();
}

void TForm1::OpenQuestion() { AskSprite = Engine().Spawn<TAsk>(*this, kQuestionImage); }

void TForm1::FreeQuestion() { KillSprite(AskSprite); }
