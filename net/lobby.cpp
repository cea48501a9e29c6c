// The lobby: the games screen ("MP") with its searches, creating and joining a game, the ready
// room ("MP2") with the ready toggle and the level count, and the session's player events. The
// match starts from here (the host's StartGame, a member's StartAsMember).
#include <algorithm>
#include <charconv>
#include <exception>
#include <string>

#include "app/form.h"
#include "codecs/game_message.h"
#include "engine/sprite.h"
#include "net/dxplay.h"
#include "world/fish.h"
#include "world/objects.h"
#include "world/player.h"

namespace {

// The number parser's way with a text that is not a whole number.
int ParseNumber(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  return value;
}

// A level count typed in the ready room: its value when it is a number, else -1. Leading
// zeros are allowed ("016" is 16); a number too long for any count is simply out of range.
int TypedLevelCount(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  return text.empty() || ec != std::errc() || at != end ? -1 : value;
}

}  // namespace

void TForm1::ShowError(const std::exception& error) { ShowMessageBox(error.what()); }

// ---- The games screen -----------------------------------------------------------------------

namespace {

// Selects the lobby's provider with the host name given, closing any open session first.
void SelectProvider(TForm1& form, const std::string& host_name) {
  TDXPlay& play = *form.DXPlay1;
  play.TCPIPSetting.HostName = host_name;
  play.TCPIPSetting.Port = form.Options.session_port;
  // A friend's Internet game of the name typed comes first among many.
  play.PreferredGame = form.GameName;
  const auto& providers = play.Providers();
  const std::size_t index = form.Options.session_provider;
  play.SelectProvider(index < providers.size() ? providers[index] : std::string("?"));
}

// The end of every search: the table shows what was found, or nothing (255). Each row is the
// game of the same row of the list a join picks from; a game found running keeps its ";".
void TakeSearchResult(TForm1& form) {
  const auto& found = form.DXPlay1->Sessions();
  form.FoundGames = found.size();
  if (found.empty()) {
    form.GamesSel = 255;
    return;
  }
  for (std::size_t i = 0; i < found.size() && i < form.GamesTable.size(); ++i) {
    const auto& running = form.RunningGames;
    const bool runs = std::find(running.begin(), running.end(), found[i].Instance) != running.end();
    form.GamesTable[i] = found[i].Name + (runs ? ";" : "");
    form.GamesInternet[i] = found[i].Internet;
    form.GamesOtherVersion[i] = found[i].OtherVersion;
  }
}

// A search that failed leaves a whole games screen with no games.
void SearchFailed(TForm1& form, const std::exception& error) {
  form.FoundGames = 0;
  form.GamesSel = 255;
  form.Screen = "MP";
  form.ShowError(error);
}

// The provider selected anew with `host_name` (which closes any open session), and a search.
void SearchFresh(TForm1& form, const std::string& host_name) {
  form.ShowPleaseWait();
  try {
    SelectProvider(form, host_name);
    form.DXPlay1->EnumSessions();
    TakeSearchResult(form);
  } catch (const std::exception& e) {
    SearchFailed(form, e);
  }
}

// A lost session took the provider with it: a search where the last one looked.
void SearchAfterLoss(TForm1& form) {
  const std::string host_name = form.DXPlay1->TCPIPSetting.HostName;
  form.GamesSel = 0;
  SearchFresh(form, host_name.empty() ? " " : host_name);
}

// A join found the game running: it is left at once, and its row shows "in Game" from now on.
void RefusedAsRunning(TForm1& form, const std::array<std::uint8_t, 16>& instance) {
  auto& running = form.RunningGames;
  if (std::find(running.begin(), running.end(), instance) == running.end()) {
    if (running.size() >= 16) running.erase(running.begin());
    running.push_back(instance);
  }
  SearchFresh(form, " ");
}

}  // namespace

void TForm1::SearchLan() {
  // "Пожалуйста ждите..." is the one frame the player sees during the search.
  SearchFresh(*this, " ");
  Screen = "MP";
}

void TForm1::SearchAgain() {
  if (DXPlay1->ProviderName().empty()) {
    SearchAfterLoss(*this);
    return;
  }
  ShowPleaseWait();
  try {
    DXPlay1->EnumSessions();
    GamesSel = 0;
    TakeSearchResult(*this);
  } catch (const std::exception& e) {
    SearchFailed(*this, e);
  }
}

void TForm1::ConnectToAddress() {
  FreeQuestion();
  Screen = "MP";
  ShowPleaseWait();
  try {
    SelectProvider(*this, ServerIP);
    DXPlay1->EnumSessions();
    IpDigits = IpDots = 0;
    GamesSel = 0;
    // The table shows the games at that address, so "BJoin" joins the game shown.
    TakeSearchResult(*this);
  } catch (const std::exception& e) {
    IpDigits = IpDots = 0;
    SearchFailed(*this, e);
  }
}

// ---- Creating and joining ---------------------------------------------------------------------

void TForm1::CreateGame() {
  if (PlayerName.empty() || GameName.empty()) {
    HintIndex = 10;
    return;
  }
  try {
    // A count no match can have (a Config.cfg spoiled by a stray count) is the default.
    const int count = ParseNumber(LevelCountText);
    if (count < 2 || count > 16) LevelCountText = "5";
    LevelCountInput = LevelCountText;
    LevelCount = static_cast<std::uint8_t>(count < 2 || count > 16 ? 5 : count);
    if (DXPlay1->ProviderName().empty()) SelectProvider(*this, " ");
    DXPlay1->MaxPlayers = static_cast<int>(PlayerSprites.size());
    DXPlay1->Open(true, GameName, PlayerName);
  } catch (const std::exception& e) {
    ShowError(e);
    return;
  }
  BuildReadyRoom();
}

void TForm1::JoinGame() {
  if (FoundGames == 0 || PlayerName.empty() || GamesSel > 9 || GamesSel >= FoundGames) {
    HintIndex = 9;
    return;
  }
  if (DXPlay1->ProviderName().empty()) {
    // A lost session took the list with it: the table shows the games of a new search first.
    SearchAfterLoss(*this);
    HintIndex = 9;
    return;
  }
  std::array<std::uint8_t, 16> instance{};
  bool opening = false;
  try {
    const TDXPlaySession row = DXPlay1->Sessions().at(GamesSel);
    // Its packets would not be understood: the player is told why instead of being shown an error.
    if (row.OtherVersion) {
      HintIndex = 12;
      return;
    }
    instance = row.Instance;
    // Reaching an Internet game's players may take a few seconds: the player is told to wait.
    if (row.Internet) ShowPleaseWait();
    opening = true;
    DXPlay1->Open(false, row.Name, PlayerName, GamesSel);
  } catch (const std::exception& e) {
    if (opening && DXPlay1->JoinRefusedRunning()) {
      RefusedAsRunning(*this, instance);
    } else {
      ShowError(e);
    }
    return;
  }
  JoinAnswer = -1;
  JoinWaiting = true;
  SendShort(game_message::Type::kJoinHello, 1);
  const auto& players = DXPlay1->Players();
  for (std::size_t p = 0; p < players.size() && p < PlayerSprites.size(); ++p) {
    if (players[p].ID == DXPlay1->LocalPlayer().ID) {
      LocalIndex = static_cast<std::uint8_t>(p);
    } else {
      AddedPlayerIndex = static_cast<std::uint8_t>(p);
      if (PlayerSprites[p]) PlayerSprites[p]->KillAll();
      PlayerSprites[p] = Engine().Spawn<TPlayer>(*this, static_cast<int>(p), players[p].Name);
      PlayerSprites[p]->PlayerId = players[p].ID;
    }
  }

  // The first member to answer tells whether the game is already running. Only the network is
  // listened to meanwhile: no key or click is handled inside the wait.
  const std::uint64_t start = Host.NowMs();
  while (JoinAnswer < 0 && SessionOpen() &&
         Host.NowMs() - start < static_cast<std::uint64_t>(Options.join_wait_ms)) {
    if (Host.WaitForWake(Options.join_wait_ms)) OnWake();
  }
  JoinWaiting = false;

  if (JoinAnswer == 2) {
    KillPlayerSprites();
    RefusedAsRunning(*this, instance);
    return;
  }
  if (!SessionOpen()) {
    // The session went away during the wait ("Session Lost!" has been shown), and the provider
    // with it: a new search leaves a games screen to search, create and join from.
    KillPlayerSprites();
    SearchAfterLoss(*this);
    return;
  }
  BuildReadyRoom();
}

// ---- The ready room ---------------------------------------------------------------------------

bool TForm1::ToggleReady() {
  TPlayer* local = PlayerSprites[LocalIndex];
  if (!local) return false;
  local->Ready = local->Ready == 0 ? 1 : 0;
  SendShort(game_message::Type::kReadyChanged, local->Ready);
  return true;
}

void TForm1::LevelCountStep() {
  if (LevelCountEditing) {
    const int n = TypedLevelCount(LevelCountInput);
    // Only the host sets the count, should it have stopped hosting while the field was open.
    if (n > 1 && n < 17 && IsHost()) {
      // The count as every peer will show it: "016" is 16.
      LevelCount = static_cast<std::uint8_t>(n);
      LevelCountText = std::to_string(n);
      SendShort(game_message::Type::kLevelCountSet, LevelCount);
    }
    LevelCountEditing = false;
  } else if (IsHost()) {
    LevelCountInput = LevelCountText;
    LevelCountEditing = true;
  }
}

// ---- Players arriving and leaving -------------------------------------------------------------

int TForm1::PlayerPosition(std::uint32_t id) const {
  if (!SessionOpen()) return -1;
  const auto& players = DXPlay1->Players();
  for (std::size_t p = 0; p < players.size(); ++p) {
    if (players[p].ID == id) return static_cast<int>(p);
  }
  return -1;
}

void TForm1::DXPlay1AddPlayer(const TDXPlayPlayer& player) {
  SinglePlayer = 0;
  const int p = PlayerPosition(player.ID);
  if (p < 0 || p >= static_cast<int>(PlayerSprites.size())) return;
  AddedPlayerIndex = static_cast<std::uint8_t>(p);
  if (PlayerSprites[p]) PlayerSprites[p]->KillAll();
  PlayerSprites[p] = Engine().Spawn<TPlayer>(*this, p, player.Name);
  PlayerSprites[p]->PlayerId = player.ID;
}

void TForm1::DXPlay1DeletePlayer(const TDXPlayPlayer& player) {
  RemovePlayerAt(PlayerPosition(player.ID));
}

void TForm1::RemovePlayerAt(int position) {
  const int n = static_cast<int>(PlayerSprites.size());
  if (position < 0 || position >= n) return;
  if (PlayerSprites[position]) PlayerSprites[position]->KillAll();
  // The session's list closes up behind a departure; the table follows it, so a position
  // always names the same player in both. Everything that refers to a player by position
  // moves with it; what the leaver held drops free.
  for (int p = position; p + 1 < n; ++p) PlayerSprites[p] = PlayerSprites[p + 1];
  PlayerSprites[n - 1] = nullptr;
  auto renumber = [position](std::uint8_t& ref) {
    if (ref > position) --ref;
  };
  for (int p = position; p < n; ++p) {
    if (TPlayer* s = PlayerSprites[p]) {
      s->Number = static_cast<std::uint8_t>(p);
      if (s->Hook) s->Hook->Owner = static_cast<std::uint8_t>(p);
    }
  }
  if (LocalIndex > position) --LocalIndex;
  for (int i = 0; i < Engine().Count(); ++i) {
    TSprite* s = Engine().Items(i);
    if (s->Dying()) continue;
    if (auto* fish = dynamic_cast<TFish*>(s)) {
      if (fish->Hooked && fish->Catcher == position) fish->Hooked = false;
      renumber(fish->Catcher);
    } else if (auto* obj = dynamic_cast<TObjcts*>(s)) {
      if (obj->Hooked && obj->Catcher == position) obj->Hooked = false;
      renumber(obj->Catcher);
    }
  }
  // The tables lose the leaver's row now, not at the next report.
  StandingsChanged = true;
  RebuildStandings();
}

void TForm1::KillPlayerSprites() {
  for (TPlayer*& p : PlayerSprites) {
    if (p) p->KillAll();
    p = nullptr;
  }
  LocalIndex = 0;
}

void TForm1::DXPlay1SessionLost() {
  ShowMessageBox("Session Lost!");
  // Nobody is left to play with: the match ends here, with the standings as this peer knows
  // them, and "OK" leads to the main menu.
  if (InMatch) ShowFinalStandings();
}

void TForm1::DXPlay1Close() {
  // Alone again: the frames stop while another window has the focus, as ever.
  DXTimer1.ActiveOnly = true;
  ShowPleaseWait();
}
