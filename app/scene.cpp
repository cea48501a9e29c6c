// Everything on screen that is not a sprite: the texts, numbers, tables and frames drawn over
// the sprites of each screen, every frame. State texts are code page 1251; literals are UTF-8.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "app/form.h"
#include "app/text_format.h"
#include "codecs/cp1251.h"
#include "engine/image_list.h"
#include "engine/sprite.h"
#include "ui/menu_controls.h"
#include "ui/menu_widgets.h"
#include "world/level.h"
#include "world/player.h"

namespace {

constexpr platform::TColor kBlack = 0;
constexpr platform::TColor kWhite = platform::RGB(255, 255, 255);
constexpr platform::TColor kRed = platform::RGB(255, 0, 0);
constexpr platform::TColor kListBlue = platform::RGB(40, 100, 230);

// Canvas helpers: the font persists from one group to the next, as on the original canvas.
class Canvas {
 public:
  // Each setter reads the surface's current font, changes one field and writes it back. Chains
  // such as Size(14).Color(kRed) therefore keep the other fields.
  explicit Canvas(platform::DrawSurface& s) : s_(s) {}
  // Replaces all four font fields at once.
  Canvas& Font(const char* name, int size, bool bold, platform::TColor color) {
    platform::FontStyle f{name, size, bold, color};
    s_.SetFont(f);
    return *this;
  }
  Canvas& Size(int size) {
    platform::FontStyle f = s_.Font();
    f.size = size;
    s_.SetFont(f);
    return *this;
  }
  Canvas& Color(platform::TColor c) {
    platform::FontStyle f = s_.Font();
    f.color = c;
    s_.SetFont(f);
    return *this;
  }
  Canvas& Bold(bool b) {
    platform::FontStyle f = s_.Font();
    f.bold = b;
    s_.SetFont(f);
    return *this;
  }
  void Out(int x, int y, const std::string& utf8) { s_.TextOut(x, y, utf8); }
  int Width(const std::string& utf8) { return s_.TextWidth(utf8); }
  // The 1251 variants convert state text to UTF-8 before drawing or measuring it. Out and Width
  // take UTF-8 literals as they are.
  void Out1251(int x, int y, const std::string& text) { s_.TextOut(x, y, cp1251::ToUtf8(text)); }
  int Width1251(const std::string& text) { return s_.TextWidth(cp1251::ToUtf8(text)); }
  void Frame(int l, int t, int r, int b, platform::TColor color, int width) {
    s_.SetPen(color, width);
    s_.Rectangle(l, t, r, b);
  }

 private:
  platform::DrawSurface& s_;
};

constexpr const char* kCS = "Comic Sans MS";

}  // namespace

void TForm1::DrawOptionsTexts() {
  Canvas c(DXDraw1.Surface());
  // The option buttons show the settings.
  auto lit = [this](int slot, bool on) {
    if (MenuButtons[slot]) MenuButtons[slot]->Lit = on;
  };
  // Each setting lights exactly one button of its pair: the odd slot when the value is 1, the even
  // slot otherwise.
  lit(1, Windowed == 1);
  lit(2, Windowed != 1);
  lit(3, MusicOn == 1);
  lit(4, MusicOn != 1);
  lit(5, SoundOn == 1);
  lit(6, SoundOn != 1);

  // Spans from the first button's left edge to the second's right edge, using the first button's
  // top and height, with a 10 px margin. Nothing is drawn if either button is missing.
  auto pair_frame = [&](int a, int b) {
    TMenuB* first = MenuButtons[a];
    TMenuB* second = MenuButtons[b];
    if (!first || !second) return;
    c.Frame(first->X - 10, first->Y - 10, second->X + second->Width + 10,
            first->Y + first->Height + 10, ColorYellow, 3);
  };
  switch (MenuSel) {
    case 1:
      pair_frame(1, 2);
      break;
    case 2:
      pair_frame(3, 4);
      break;
    case 3:
      pair_frame(5, 6);
      break;
    case 4:
      // Frames the fixed text field drawn below at 310, 357.
      c.Frame(287, 357, 602, 410, ColorYellow, 3);
      break;
    default:
      break;
  }
  c.Font(kCS, 25, true, ColorBlue);
  // The field's text is shown with a blinking "|" while it is being edited.
  c.Out1251(310, 357, Blinking(AddText, AddTextEditing, FrameCounter));
}

void TForm1::DrawCreditsLine() {
  Canvas c(DXDraw1.Surface());
  c.Font(kCS, 16, true, ColorYellow);
  if (CreditsKeySum == kCreditsTrigger) c.Out(10, 0, "Programming by Mirodan");
}

void TForm1::DrawHiScoresTable() {
  Canvas c(DXDraw1.Surface());
  c.Font("Courier New", 16, true, kRed);
  for (int r = 1; r <= 10; ++r) {
    const HighScoreEntry& e = HighScores[r - 1];
    // Row 1 lands at 220 and the others at 197 + 23r, e.g. row 2 at 243 and row 10 at 427.
    const int y = r == 1 ? 220 : 197 + 23 * r;
    c.Color(r == 1 ? kRed : kListBlue);
    // The rank is padded to width 2 and the name cut to its first 11 characters.
    c.Out1251(82, y, FormatNumber("%2d", r) + "    " + FormatText("%.11s", e.name));
    // Scores are stored masked and are unmasked only for display.
    c.Out(410, y, FormatNumber("%10d", UnmaskScore(e.score_masked)));
  }
}

void TForm1::DrawGamesScreen() {
  Canvas c(DXDraw1.Surface());
  // Sets only the face and turns bold off. Size and colour stay as the surface's current font has
  // them.
  c.Font(kCS, DXDraw1.Surface().Font().size, false, DXDraw1.Surface().Font().color);
  const int found = static_cast<int>(FoundGameCount());
  // The table is drawn only while the selection is within the first ten rows and at least one game
  // was found.
  if (GamesSel <= 9 && found > 0) {
    auto row = [&](int i) {
      const std::string& name = GamesTable[i];
      const int y = 222 + 24 * i;
      const std::string number = std::to_string(i + 1) + ".  ";
      // A trailing ';' marks a game already in play. It is stripped from the name, and "in Game"
      // replaces the version and Internet tags.
      if (!name.empty() && name.back() == ';') {
        c.Out1251(320, y, number + name.substr(0, name.size() - 1));
        c.Out(620, y, "in Game");
      } else {
        c.Out1251(320, y, number + name);
        if (GamesOtherVersion[i]) {
          c.Out(620, y, "Другая версия");
        } else if (GamesInternet[i]) {
          // An Internet game, listed by the coordinator after the network's.
          c.Out(620, y, "Интернет");
        }
      }
    };
    // The selected row is drawn first, red at size 14, and the rest follow in blue. Each row's y
    // depends only on its index, so drawing order does not move any row.
    c.Size(14).Color(kRed);
    row(GamesSel);
    c.Color(ColorBlue);
    // At most ten rows, indices 0–9.
    for (int i = 0; i < found && i <= 9; ++i) {
      if (i != GamesSel) row(i);
    }
  }
  c.Font(kCS, 18, true, ColorBlue);
  c.Out1251(60, 330, Blinking(GameName, GameNameEditing, FrameCounter));
  c.Out1251(60, 400, Blinking(PlayerName, PlayerNameEditing, FrameCounter));
  if (MenuSel == 3) c.Frame(50, 335, 280, 365, ColorYellow, 3);
  if (MenuSel == 4) c.Frame(50, 405, 280, 435, ColorYellow, 3);
  if (HoverFlags[1]) {
    // Outlines the pointed row: 27 px tall on the 24 px row pitch.
    c.Frame(310, 222 + 24 * PointedGame, 780, 249 + 24 * PointedGame, ColorYellow, 3);
  }
  // Slot 0 is empty, so HintIndex 0 shows no hint.
  static const char* const kHints[] = {nullptr,
                                       "Нажмите \"Новая Игра\".",
                                       "Присоедениться к созданной игре из таблицы.",
                                       "Создать игру. Вы становитесь сервером.",
                                       "Имя новой игры.",
                                       "Имя игрока.",
                                       "Обновить таблицу игр.",
                                       "Ввести прямой IP сервера игры (для опотных ).",
                                       "Назад в главное меню.",
                                       "Выберете игру в таблице и введите имя вашего игрока!",
                                       "Введите название новой игры и имя игрока!",
                                       "Игры.",
                                       "Эта игра другой версии: присоединиться нельзя."};
  c.Font("Arial", 12, true, kBlack);
  // Any HintIndex outside 1..12 draws nothing.
  if (HintIndex >= 1 && HintIndex < std::size(kHints)) c.Out(45, 540, kHints[HintIndex]);
}

void TForm1::DrawReadyRoom() {
  Canvas c(DXDraw1.Surface());
  const int n = SessionPlayerCount();
  // Up to six players; empty slots are skipped.
  for (int p = 0; p < n && p < 6; ++p) {
    const TPlayer* player = PlayerSprites[p];
    if (!player) continue;
    c.Font(kCS, 16, false, ColorBlue);
    c.Out1251(320, 210 + 25 * p, player->DisplayName);
    // Ready values 0, 1 and 2 have labels. Any other value draws no label.
    switch (player->Ready) {
      case 0:
        c.Out(640, 210 + 25 * p, "Не Готов");
        break;
      case 1:
        c.Out(640, 210 + 25 * p, "  Готов");
        break;
      case 2:
        c.Out(640, 210 + 25 * p, " в Игре");
        break;
      default:
        break;
    }
  }
  c.Font("Arial", 12, true, kBlack);
  switch (HintIndex) {
    case 1:
      c.Out(45, 540, "Нажмите Готов.");
      c.Out(45, 560, "Необходимо дождаться, когда все игру будут готовы и нажать Старт.");
      break;
    case 2:
      c.Out(45, 540, "Установить количество уровней.");
      break;
    case 3:
      c.Out(45, 540, "Назад в предыдущее меню.");
      break;
    default:
      break;
  }
  c.Font(kCS, 20, true, ColorYellow);
  // While the level count is being edited, the typed input blinks; otherwise the stored text is
  // shown.
  c.Out1251(550, 450,
            LevelCountEditing ? Blinking(LevelCountInput, true, FrameCounter) : LevelCountText);
}

void TForm1::DrawEnterIP() {
  Canvas c(DXDraw1.Surface());
  c.Font(kCS, 14, false, ColorYellow);
  c.Out(280, 260, "Введите IP сервера");
  c.Out(280, 290, "И нажмите \"ENTER\"");
  c.Size(22);
  // Centred on x = 380 by the width of the bare address. The blinking "|" is appended after
  // measuring, so the text does not shift when it appears.
  const int x = 380 - c.Width1251(ServerIP) / 2;
  c.Out1251(x, 320, AddressBlinking(ServerIP, FrameCounter));
}

void TForm1::DrawEnterName() {
  Canvas c(DXDraw1.Surface());
  // While submitting, only the wait message is drawn, in whatever font is current.
  if (Submitting) {
    c.Out(300, 285, "Пожалуйста ждите...");
    return;
  }
  const TPlayer* local = PlayerSprites[LocalIndex];
  // With no local player the score shown is 0.
  const std::uint32_t score = local ? UnmaskScore(static_cast<std::uint32_t>(local->Score)) : 0;
  c.Font("Arial", 14, false, kWhite);
  // "%.10d" zero-pads the score to ten digits.
  c.Out(685, 569, FormatNumber("%.10d", DisplayedScore(score)));
  c.Size(20);
  c.Out(90, 560, FormatNumber("%3d", LevelNumber));
  c.Font("Arial", 13, true, kBlack);
  c.Out(300, 255, "Введите ваше имя");
  c.Out(300, 275, "И нажмите \"Enter\"");
  c.Size(16).Color(ColorYellow);
  c.Out1251(264, 295, EnteredName + "|");
  c.Size(12).Color(kBlack);
  c.Out(270, 325, "Отправить очки на мировую");
  c.Out(300, 345, "таблицу рекордов?");
}

void TForm1::DrawCatchText() {
  Canvas c(DXDraw1.Surface());
  const TPlayer* local = PlayerSprites[LocalIndex];
  // Nothing is drawn without a local player and its float.
  if (!local || !local->Float) return;
  c.Font(kCS, 16, false, ColorYellow);
  // The points follow the float's x at the popup's own y, left-aligned to width 3.
  c.Out(local->Float->X, CatchPopupY, FormatNumber("%-3d", CatchPopupPoints));
}

void TForm1::DrawHud() {
  Canvas c(DXDraw1.Surface());
  const int n = SessionPlayerCount();
  // Names over boats appear only in an open multiplayer session, during a level intro or while
  // Timer2 is stopped.
  if (SinglePlayer == 0 && SessionOpen() && (LevelIntro || !Timer2.Enabled())) {
    c.Font(kCS, 12, false, kRed);
    for (int p = 0; p < n && p < 6; ++p) {
      const TPlayer* player = PlayerSprites[p];
      if (player && player->Visible) {
        c.Out1251(player->X + player->NameOffsetX, player->Y - 20, player->DisplayName);
      }
    }
  }
  c.Font("Arial", 12, true, ColorBlue);
  for (int t = 1; t <= TargetCount && t <= 10; ++t) {
    const CatchTarget& target = CatchTargets[t];
    // Kind must be 1..10 because it indexes CatchTargets to find where the count is drawn.
    if (target.Kind < 1 || target.Kind > 10) continue;
    c.Out(CatchTargets[target.Kind].CountX + 2, 40, std::to_string(target.Count));
  }
  const TPlayer* local = PlayerSprites[LocalIndex];
  const std::uint32_t score = local ? UnmaskScore(static_cast<std::uint32_t>(local->Score)) : 0;
  c.Font("Arial", 14, false, kWhite);
  c.Out(700, 567, FormatNumber("%.8d", DisplayedScore(score)));
  c.Size(20);
  c.Out(80, 560, FormatNumber("%4d", LevelNumber));
  // The finish text appears in single play only, while Timer4 runs and time remains.
  if (Timer4.Enabled() && SinglePlayer == 1 && TimeLeft > 0) {
    c.Font(kCS, 20, false, ColorYellow);
    c.Out(325, 300, "Готово!");
  }
  if (SinglePlayer == 0) {
    if (ResultsTable && ResultsTable->Visible) {
      // The standings are rebuilt only when flagged and only while the table is visible. The flag
      // is then cleared, so the rebuild happens once per change.
      if (StandingsChanged) {
        RebuildStandings();
        StandingsChanged = false;
      }
      c.Font(kCS, 22, false, HoverFlags[0] ? ColorYellow : kBlack);
      c.Out(380, 400, "OK");
      c.Size(16).Color(kWhite);
      for (int i = 0; i < StandingsCount && i < 6; ++i) {
        const StandingsRow& row = Standings[i];
        const int y = 140 + 30 * i;
        const std::int64_t net = static_cast<std::int64_t>(row.Score) - row.Penalty;
        c.Out(70, y, std::to_string(i + 1));
        c.Out1251(120, y, FormatText("%.8s", row.Name));
        c.Out(320, y, FormatNumber("%3d", row.Wins));
        c.Out(390, y, FormatNumber("%8d", row.Score));
        // The penalty is printed negated and left-aligned to width 5.
        c.Out(520, y, FormatNumber("%-5d", -static_cast<std::int64_t>(row.Penalty)));
        c.Out(620, y, FormatNumber("%8d", net > 0 ? net : 0));
      }
    } else {
      // Without the results table, a compact list at size 8 and a 15 px pitch sits in the corner.
      c.Font(kCS, 8, false, kBlack);
      for (int i = 0; i < StandingsCount && i < 6; ++i) {
        const StandingsRow& row = Standings[i];
        const int y = 70 + 15 * i;
        c.Out(10, y, std::to_string(i + 1));
        c.Out1251(20, y, FormatText("%.8s", row.Name));
        c.Out(70, y, FormatNumber("%8d", row.Score));
      }
    }
  }
  // "Pause" and the level number show only while Timer2 runs and Timer4 does not.
  if (Timer2.Enabled() && !Timer4.Enabled()) {
    c.Font(kCS, 25, true, kWhite);
    if (Paused && SinglePlayer == 1) {
      c.Out(360, 285, "Пауза");
    } else if (LevelIntro) {
      c.Font(kCS, 20, false, ColorYellow);
      c.Out(330, 300, "Уровень " + std::to_string(LevelNumber));
    }
  }
}

void TForm1::DrawGameOver() {
  Canvas c(DXDraw1.Surface());
  c.Font(kCS, 25, true, ColorYellow);
  c.Out(270, 280, "КОНЕЦ ИГРЫ");
}

void TForm1::DrawQuestion() {
  Canvas c(DXDraw1.Surface());
  c.Font(kCS, 25, true, kBlack);
  c.Out(280, 200, "Выйти из игры?");
  // The Yes/No choice is drawn only when MenuSel is 1 or 2. The question itself is always drawn.
  if (MenuSel != 1 && MenuSel != 2) return;
  c.Color(MenuSel == 1 ? ColorYellow : kBlack);
  c.Out(320, 243, "Да");
  c.Color(kBlack);
  c.Out(385, 243, "/");
  c.Color(MenuSel == 2 ? ColorYellow : kBlack);
  c.Out(420, 243, "Нет");
}

void TForm1::DrawNotice() {
  // Nothing is drawn without a pending notice or the image list.
  if (Notices.empty() || !DXImageList1) return;
  platform::DrawSurface& surface = DXDraw1.Surface();
  // The board is drawn first so the text lies over it. Only the front notice is shown.
  DXImageList1->Find("Qtns").Draw(surface, notice_box::kX, notice_box::kY, 0);
  Canvas c(surface);
  c.Font(kCS, 16, true, kWhite);
  // Word by word into lines that fit the board, each centred on it.
  std::vector<std::string> lines(1);
  const std::string& text = Notices.front();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = text.find(' ', at);
    const std::string word = text.substr(at, space == std::string::npos ? space : space - at);
    at = space == std::string::npos ? text.size() : space + 1;
    const std::string longer = lines.back().empty() ? word : lines.back() + " " + word;
    // The first word of a line is always taken, even if wider than kTextWidth, so no line stays
    // empty. Example: when "a b" no longer fits, "b" starts a new line.
    if (lines.back().empty() || c.Width(longer) <= notice_box::kTextWidth) {
      lines.back() = longer;
    } else {
      lines.push_back(word);
    }
  }
  int y = notice_box::kTextTop;
  for (const std::string& line : lines) {
    // Each line is centred on x = 400.
    c.Out(400 - c.Width(line) / 2, y, line);
    y += notice_box::kLineHeight;
  }
  // OK turns yellow while hovered.
  c.Font(kCS, 22, false, HoverFlags[hover::kNoticeOk] ? ColorYellow : kBlack);
  c.Out(notice_box::kOkX, notice_box::kOkY, "OK");
}
