// The multiplayer lobby: the games screen with games found (one of them already running), its
// two hints, the address dialog, and the ready room with three players and the level count
// being edited. Other players' games run beside this one on loopback sessions.
#include "codecs/coordinator_wire.h"
#include "codecs/cp1251.h"
#include "net/dxplay.h"
#include "platform/keys.h"
#include "tools/screens/screens.h"
#include "world/player.h"
#include "world/scenery.h"

namespace screens {
namespace {

// Walks the selection down to a control, as a player with the arrow keys, and confirms it.
void Select(Shooter& s, int sel) {
  for (int i = 0; i < 8 && s.Form().MenuSel != sel; ++i) s.Press(vk::kDown);
}

void Choose(Shooter& s, int sel) {
  Select(s, sel);
  s.Press(vk::kReturn);
  s.Frames(2);
}

// A peer that hosts a game of this name as this player, waiting in its ready room.
Shooter& HostGame(Shooter& s, const char* game, const char* player) {
  Shooter& peer = s.AddPeer();
  peer.Form().GameName = game;
  peer.Form().PlayerName = player;
  Choose(peer, 7);
  Choose(peer, 2);
  return peer;
}

void Names(Shooter& s, const char* game, const char* player) {
  s.Form().GameName = game;
  s.Form().PlayerName = player;
}

Register games("mp_games", [](Shooter& s) {
  HostGame(s, "Pond", "Ann");
  HostGame(s, "Lake", "Bob");
  // A third game whose host, alone, has already started its match.
  Shooter& creek = HostGame(s, "Creek", "Cat");
  Choose(creek, 2);
  Choose(creek, 1);
  Names(s, "Sea", "Dan");
  Choose(s, 7);
  // Joining the running game is refused: its row is marked "in Game".
  for (int row = 0; row < static_cast<int>(s.Form().FoundGameCount()); ++row) {
    if (s.Form().GamesTable[row] == "Creek") s.Form().GamesSel = static_cast<std::uint8_t>(row);
  }
  Choose(s, 1);
  s.Form().GamesSel = 0;
  s.Point(400, 250);  // over the second row: its frame and the hint "Игры."
  s.Shot("mp_games");
});

// Two games on the network and three listed by the coordinator of Internet games, the last of
// them from a coordinator of another version of the game.
void InternetGames(Shooter& s) {
  HostGame(s, "Pond", "Ann");
  HostGame(s, "Lake", "Bob");
  std::vector<coordinator_wire::ListedGame> listed;
  for (const char* name : {"Ладога", "Байкал", "Fishers"}) {
    coordinator_wire::ListedGame g;
    g.session = 0x1000 + listed.size();
    g.instance.fill(static_cast<std::uint8_t>(0x40 + listed.size()));
    g.name = cp1251::FromUtf8(name);
    g.players = 2;
    g.limit = 6;
    listed.push_back(std::move(g));
  }
  listed.back().version = static_cast<std::uint8_t>(wire_version::kCurrent + 1);
  TDXPlay& play = *s.Form().DXPlay1;
  // Only the list is asked for: no coordinator needs to run.
  play.CoordinatorUrl = "http://127.0.0.1:8090";
  play.HttpGet = [listed](const std::string&) { return coordinator_wire::FormatGameList(listed); };
  Names(s, "Sea", "Dan");
  Choose(s, 7);
}

// One of them picked.
Register internet("mp_internet", [](Shooter& s) {
  InternetGames(s);
  s.Form().GamesSel = 3;
  s.Point(400, 226);  // over the first row: its frame and the hint "Игры."
  s.Shot("mp_internet");
});

// Joining the game of another version: a hint says why, and the games screen stays.
Register other_version("mp_other_version", [](Shooter& s) {
  InternetGames(s);
  s.Form().GamesSel = 4;
  Choose(s, 1);
  s.Shot("mp_other_version");
});

Register hint9("mp_hint9", [](Shooter& s) {
  Names(s, "Sea", "");
  Choose(s, 7);
  Choose(s, 1);
  s.Shot("mp_hint9");
});

Register hint10("mp_hint10", [](Shooter& s) {
  Names(s, "", "Dan");
  Choose(s, 7);
  s.Form().MenuSel = 4;
  s.Press(vk::kReturn);  // editing the player's name
  s.Press(vk::kReturn);
  Choose(s, 2);
  s.Shot("mp_hint10");
});

Register enter_ip("mp_enterip", [](Shooter& s) {
  Choose(s, 7);
  Select(s, 6);
  s.Press(vk::kReturn);
  for (char c : std::string("192.168.1.25")) s.Press(c == '.' ? vk::kOemPeriod : c);
  s.Shot("mp_enterip");
});

Register ready_room("mp_ready_room", [](Shooter& s) {
  // This game hosts; Bob gets ready, Cat has just come in.
  Names(s, "Pond", "Ann");
  Choose(s, 7);
  Choose(s, 2);
  Shooter& bob = s.AddPeer();
  Names(bob, "Pond", "Bob");
  Choose(bob, 7);
  Choose(bob, 1);
  Choose(bob, 2);
  Shooter& cat = s.AddPeer();
  Names(cat, "Pond", "Cat");
  Choose(cat, 7);
  Choose(cat, 1);
  s.Frames(20);
  // The third state shows for a player already playing: one player in each state.
  TForm1& f = s.Form();
  if (f.PlayerSprites[2]) f.PlayerSprites[2]->Ready = 2;
  Choose(s, 3);
  s.Press(vk::kBack);
  s.Press('1');
  s.Press('2');
  s.Form().HintIndex = 2;
  s.Shot("mp_ready_room");
});

// Six fishers in a match: this game hosts, five others join, everybody gets ready, it starts.
std::vector<Shooter*> SixInAMatch(Shooter& s) {
  static const char* kNames[] = {"Ann", "Bob", "Cat", "Dan", "Eve", "Fedor"};
  std::vector<Shooter*> all{&s};
  Names(s, "Pond", kNames[0]);
  Choose(s, 7);
  Choose(s, 2);
  for (int i = 1; i < 6; ++i) {
    Shooter& peer = s.AddPeer();
    all.push_back(&peer);
    Names(peer, "Pond", kNames[i]);
    Choose(peer, 7);
    Choose(peer, 1);
    Choose(peer, 2);
  }
  s.Frames(30);
  Choose(s, 2);
  Choose(s, 1);
  s.Frames(2000 / 16 + 20);  // the first level's opening pause, everywhere
  return all;
}

// Every fisher in its own stretch of the lake, each with some score and missed points; the
// games tell each other as they would in play.
void SpreadTheBoats(Shooter& s, const std::vector<Shooter*>& all) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    TForm1& f = all[i]->Form();
    TPlayer& me = *f.PlayerSprites[f.LocalIndex];
    me.X = 40 + static_cast<int>(i) * 120;
    me.Hook->Y = 250 + static_cast<int>(i) * 40;
    me.AttachTackle();
    me.SetPlainScore(static_cast<int>(i) * 70 + 30);
    me.Penalty = static_cast<std::uint16_t>(i * 25);
  }
  s.Frames(70);  // positions at once, scores with the next report
}

// The final standings over one of the three skies.
void FinalOver(Shooter& s, int sky) {
  const auto all = SixInAMatch(s);
  SpreadTheBoats(s, all);
  TForm1& f = s.Form();
  f.LevelsLeft = 1;
  f.NextLevel(5);
  s.Frames(60);
  if (f.Background) f.Background->KillWithWeeds();
  f.Background = f.Engine().Spawn<TFon>(f, sky);
  f.StandingsChanged = true;
  s.Shot("mp_final_" + std::to_string(sky));
}

Register match_in_play("mp_match", [](Shooter& s) {
  SpreadTheBoats(s, SixInAMatch(s));
  s.Form().Timer5Timer();  // the standings of this second
  s.Shot("mp_match");
});

// A message in the game's own box over a running match (a match never waits for a desktop's).
Register notice("mp_notice", [](Shooter& s) {
  SpreadTheBoats(s, SixInAMatch(s));
  s.Form().ShowMessageBox("Player Fay was disconnected: more data than the session holds");
  s.Frames(2);
  s.Point(400, 365);  // over its "OK"
  s.Shot("mp_notice");
});

Register final1("mp_final_1", [](Shooter& s) { FinalOver(s, 1); });
Register final2("mp_final_2", [](Shooter& s) { FinalOver(s, 2); });
Register final3("mp_final_3", [](Shooter& s) { FinalOver(s, 3); });

}  // namespace
}  // namespace screens
