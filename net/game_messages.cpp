// The receiving side of the game's messages. Every type the game understands has its handler in
// the one table below; the types, their shapes and their layouts are declared once, in
// codecs/game_message.h, and whatever that decoder drops never gets here.
#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>

#include "app/form.h"
#include "codecs/game_message.h"
#include "net/dxplay.h"
#include "world/fish.h"
#include "world/level.h"
#include "world/objects.h"
#include "world/player.h"

namespace {

using game_message::Type;

// One typed message as it arrived (a short one's value is its first byte), with the sprite and
// position of the player who sent it.
struct Message {
  game_message::Long fields;
  TPlayer& sender;
  std::uint8_t position;
  std::uint32_t sender_id;
  std::uint8_t Value() const { return fields.byte1; }
  std::uint8_t Byte1() const { return fields.byte1; }
  std::uint8_t Byte2() const { return fields.byte2; }
  std::uint16_t Word() const { return fields.word; }
  std::uint32_t Dword() const { return fields.dword; }
  // A spawn's speed: a signed byte widened to 32 bits; anything else is not a speed.
  bool Speed(int& out) const {
    const auto speed = static_cast<std::int32_t>(Dword());
    if (speed < -128 || speed > 127 || speed == 0) return false;
    out = speed;
    return true;
  }
};

using Handler = void (*)(TForm1& form, const Message& m);

// The outer width of the game's window (800 pixels and its fixed single border), which the
// position rule measures against.
constexpr int kWindowOuterWidth = 806;

// Two hooks can take one catch in the same frame on two machines. Every peer gives it to the
// player with the lower identifier, so all agree and nobody lands it twice.
bool TakesOver(const TForm1& form, std::uint8_t holder, const Message& m) {
  const TPlayer* current =
      holder < form.PlayerSprites.size() ? form.PlayerSprites[holder] : nullptr;
  if (current == nullptr) return true;
  if (current == &m.sender) return false;
  return m.sender_id < current->PlayerId;
}

// The local player lost a catch to another hook: its points no longer rise, and the rod shows
// a catch only while something else still hangs from the hook.
void LoseLocalCatch(TForm1& form, int points) {
  form.CatchPopupPoints -= points;
  TPlayer* local = form.PlayerSprites[form.LocalIndex];
  if (!local) return;
  bool holds = false;
  for (int i = 1; i <= form.FishCount && i <= 10; ++i) {
    const TFish* f = form.FishTable[i];
    holds = holds || (f && f->Hooked && f->Catcher == form.LocalIndex);
  }
  for (int i = 1; i <= form.ObjCount && i <= 10; ++i) {
    const TObjcts* o = form.ObjTable[i];
    holds = holds || (o && o->Hooked && o->Catcher == form.LocalIndex);
  }
  local->HasCatch = holds;
}

// The level-end bonus of the player who met every target: 50 points a level, and a win.
void LevelBonus(TPlayer& player, int level) {
  player.AddScore(level * 50);
  ++player.Wins;
}

// ---- Handlers, in type order ------------------------------------------------------------------

// 1 BackgroundRequest: a member asks for the match's background. Only a peer whose match runs
// knows it, so only such a peer answers.
void BackgroundRequest(TForm1& form, const Message&) {
  if (form.InMatch) form.SendShort(Type::kBackgroundReply, form.BackgroundNumber);
}

// 3 ScoreRequest.
void ScoreRequest(TForm1& form, const Message&) {
  if (const TPlayer* local = form.PlayerSprites[form.LocalIndex]) {
    form.SendLong(Type::kScoreReport, 0, 0, local->Penalty,
                  static_cast<std::uint32_t>(local->Score));
  }
}

// 4 JoinHello: a newcomer asks whether the game runs (our ready state) and for the count. A
// peer still waiting in its own join knows neither; the count is the host's alone.
void JoinHello(TForm1& form, const Message& m) {
  if (form.JoinWaiting) return;
  const TPlayer* local = form.PlayerSprites[form.LocalIndex];
  form.SendShort(Type::kReadyReply, local ? local->Ready : 0);
  if (m.Value() == 1 && form.IsHost()) form.SendShort(Type::kLevelCountSet, form.LevelCount);
}

// 20 BackgroundReply: the first acceptable answer to our request starts our match.
void BackgroundReply(TForm1& form, const Message& m) {
  if (form.LastSentType != Type::kBackgroundRequest || form.Screen == "Game") return;
  if (m.Value() < 1 || m.Value() > 3) return;
  form.StartAsMember(m.Value());
}

// 22 ScoreReport: the sender's own word on its score, as held (masked).
void ScoreReport(TForm1& form, const Message& m) {
  m.sender.Score = static_cast<std::int32_t>(m.Dword());
  m.sender.Penalty = m.Word();
  form.StandingsChanged = true;
  // It answers a score request; a report that comes by itself must not end another wait.
  if (form.LastSentType == Type::kScoreRequest) form.LastSentType = {};
}

// 23 ReadyReply: every member answers a newcomer's request with its ready state, which whoever
// lists the players (in a join wait or in the ready room) takes; the first answer ends our wait.
void ReadyReply(TForm1& form, const Message& m) {
  if (!form.JoinWaiting && form.Screen != "MP2") return;
  m.sender.Ready = m.Value();
  if (form.JoinWaiting && form.JoinAnswer < 0) {
    form.JoinAnswer = m.Value();
    if (form.LastSentType == Type::kJoinHello) form.LastSentType = {};
  }
}

// 24 LevelCountSet: the host's number of levels, shown as every peer shows it. Nobody else sets
// it, and a count no match can have is not taken.
void LevelCountSet(TForm1& form, const Message& m) {
  if (m.sender_id != form.DXPlay1->HostId() || m.Value() < 2 || m.Value() > 16) return;
  form.LevelCount = m.Value();
  form.LevelCountText = std::to_string(m.Value()).substr(0, 2);
}

// 31 Pause: holds this match still and shows the standings. Outside a match it ends the
// session (a ready room whose game went on without us).
void Pause(TForm1& form, const Message&) {
  if (form.Screen == "Game") {
    if (form.Timer2.Enabled() || !form.InMatch) return;
    form.Paused = 1;
    if (form.ResultsTable) form.ResultsTable->Visible = true;
    form.Timer5.SetEnabled(false);
    form.Timer2.SetEnabled(true);
  } else if (!form.InMatch && form.SessionOpen()) {
    form.DXPlay1->Close();
  }
}

// A spawn counts only from the player whose duty it is now, and never under an identifier a
// live sprite of the table already holds.
template <class T>
bool TakesSpawn(const TForm1& form, const Message& m, const std::array<T*, 11>& table,
                std::uint8_t count) {
  if (form.SpawnerId() != m.sender_id) return false;
  for (int i = 1; i <= count && i <= 10; ++i) {
    if (table[i] && table[i]->NetId == m.Byte1()) return false;
  }
  return true;
}

// 32 ObjectSpawn, from the spawner only.
void ObjectSpawn(TForm1& form, const Message& m) {
  int speed = 0;
  if (!TakesSpawn(form, m, form.ObjTable, form.ObjCount) || !m.Speed(speed)) return;
  if (m.Byte2() < 1 || m.Byte2() > 5 || form.ObjCount >= 10) return;
  if (TObjcts* obj = TObjcts::Create(form, speed, m.Word(), m.Byte2(), m.Byte1())) {
    form.ObjTable[++form.ObjCount] = obj;
  }
}

// 33 FishHooked: the sender's hook took a fish.
void FishHooked(TForm1& form, const Message& m) {
  for (int i = 1; i <= form.FishCount && i <= 10; ++i) {
    TFish* fish = form.FishTable[i];
    if (!fish || fish->NetId != m.Value()) continue;
    if (fish->Hooked && !TakesOver(form, fish->Catcher, m)) return;
    const bool ours = fish->Hooked && fish->Catcher == form.LocalIndex;
    const int points = fish->PenaltyCatch ? -50 : fish->Points;
    m.sender.HasCatch = true;
    fish->Hooked = true;
    fish->PenaltyCatch = false;
    fish->Catcher = m.position;
    const int pull = fish->Kind == 9 ? form.Random(10) : form.Random(10) + 60;
    fish->Angle = static_cast<std::int8_t>(-pull);
    if (ours) LoseLocalCatch(form, points);
    return;
  }
}

// 34 ObjectHooked: the sender's hook took an object.
void ObjectHooked(TForm1& form, const Message& m) {
  for (int i = 1; i <= form.ObjCount && i <= 10; ++i) {
    TObjcts* obj = form.ObjTable[i];
    if (!obj || obj->NetId != m.Value()) continue;
    if (obj->Hooked && !TakesOver(form, obj->Catcher, m)) return;
    const bool ours = obj->Hooked && obj->Catcher == form.LocalIndex;
    m.sender.HasCatch = true;
    obj->Hooked = true;
    obj->Catcher = m.position;
    if (ours) LoseLocalCatch(form, obj->Points);
    return;
  }
}

// 36 MatchStart: the host has started; ask the running peers for the background.
void MatchStart(TForm1& form, const Message&) { form.SendShort(Type::kBackgroundRequest, 0); }

// 37 ReadyChanged.
void ReadyChanged(TForm1&, const Message& m) { m.sender.Ready = m.Value(); }

// 38 MatchOver: the sender's level end finished the match.
void MatchOver(TForm1& form, const Message& m) {
  // The sender gave itself the bonus whatever the reason; so does every peer, so that all
  // show the same standings.
  if (!form.InMatch) {
    // Our own level end finished the match at the same moment: only the sender's bonus is new.
    if (form.ResultsTable && form.ResultsTable->Visible) LevelBonus(m.sender, form.LevelNumber);
    return;
  }
  if (form.Screen != "Game" && form.Screen != "ExitGame?") return;
  LevelBonus(m.sender, form.LevelIntro ? form.LevelNumber - 1 : form.LevelNumber);
  form.ShowFinalStandings();
}

// 39 FishSpawn, from the spawner only.
void FishSpawn(TForm1& form, const Message& m) {
  int speed = 0;
  if (!TakesSpawn(form, m, form.FishTable, form.FishCount) || !m.Speed(speed)) return;
  if (m.Byte2() < 1 || m.Byte2() > 10 || form.FishCount >= 10) return;
  if (TFish* fish = TFish::Create(form, speed, m.Word(), m.Byte2(), m.Byte1())) {
    form.FishTable[++form.FishCount] = fish;
  }
}

// 40 Resume: ends a pause that a 31 began. Outside a match it ends the session, as 31 does.
void Resume(TForm1& form, const Message&) {
  if (form.Screen == "Game") {
    // Only a match held by a pause: the level's opening pause and the final standings stay.
    if (!form.Timer2.Enabled() || !form.InMatch || form.Paused != 1 || form.LevelIntro) return;
    form.Paused = 0;
    form.Timer2.SetEnabled(false);
    if (form.ResultsTable) form.ResultsTable->Visible = false;
    form.Timer5.SetEnabled(true);
  } else if (!form.InMatch && form.SessionOpen()) {
    form.DXPlay1->Close();
  }
}

// 43 PlayState: the sender plays now (1), or stopped playing (0): a question, its final
// standings, or not yet in the match. The spawning duty follows (TForm1::SpawnerId).
void PlayState(TForm1&, const Message& m) { m.sender.Playing = m.Value() != 0; }

// 42 LevelOver: the sender's level end starts the next level here too.
void LevelOver(TForm1& form, const Message& m) {
  if (!form.InMatch) return;
  if (form.LevelIntro) {
    // We ended the same level ourselves a moment ago: this one is not a further level.
    if (m.Value() == 5) LevelBonus(m.sender, form.LevelNumber - 1);
    return;
  }
  if (form.LevelsLeft > 1) --form.LevelsLeft;
  if (m.Value() == 5) LevelBonus(m.sender, form.LevelNumber);
  if (TPlayer* local = form.PlayerSprites[form.LocalIndex]) {
    local->Penalty = static_cast<std::uint16_t>(local->Penalty + MissedPoints(form));
  }
  form.NextLevel(0);
  // A question open meanwhile ends the banner when it would have ended (ReturnToGame).
  form.LevelIntroAt = form.Host.NowMs();
}

struct Entry {
  Type type;
  Handler handler;
};

// The protocol: requests below 20, replies and settings 20 to 29, events from 30.
constexpr Entry kMessages[] = {
    {Type::kBackgroundRequest, BackgroundRequest},  //
    {Type::kScoreRequest, ScoreRequest},            //
    {Type::kJoinHello, JoinHello},                  //
    {Type::kBackgroundReply, BackgroundReply},      //
    {Type::kScoreReport, ScoreReport},              //
    {Type::kReadyReply, ReadyReply},                //
    {Type::kLevelCountSet, LevelCountSet},          //
    {Type::kPause, Pause},                          //
    {Type::kObjectSpawn, ObjectSpawn},              //
    {Type::kFishHooked, FishHooked},                //
    {Type::kObjectHooked, ObjectHooked},            //
    {Type::kMatchStart, MatchStart},                //
    {Type::kReadyChanged, ReadyChanged},            //
    {Type::kMatchOver, MatchOver},                  //
    {Type::kFishSpawn, FishSpawn},                  //
    {Type::kResume, Resume},                        //
    {Type::kLevelOver, LevelOver},                  //
    {Type::kPlayState, PlayState},                  //
};

// Every type the decoder lets through has its handler here.
static_assert(std::ranges::equal(kMessages, game_message::kTypes, {}, &Entry::type));

// The position message: the sender's boat and hook, while the world runs.
void Position(TForm1& form, TPlayer& sender, const game_message::Position& position) {
  if (form.Timer2.Enabled()) return;
  int x = position.x;
  const int depth = position.depth;
  if (x != sender.SentX) {
    if (x < sender.SentX && x > 50) x -= 6;
    if (x > sender.SentX && x < 770 - kWindowOuterWidth / 2) x -= 6;
    sender.X = x;
    sender.SentX = x;
  }
  sender.Hook->Y = depth;
  sender.AttachTackle();
}

}  // namespace

void TForm1::DXPlay1Message(const TDXPlayPlayer& from, const std::uint8_t* data, std::size_t size) {
  if (size > 12 || data == nullptr) return;
  if (SessionOpen() && from.ID == DXPlay1->LocalPlayer().ID) return;
  // A player whose sprite is gone (or never came) has nobody to speak for here.
  const int position = PlayerPosition(from.ID);
  if (position < 0 || position >= static_cast<int>(PlayerSprites.size())) return;
  TPlayer* sender = PlayerSprites[position];
  if (sender == nullptr || sender->Dying()) return;

  const std::optional<game_message::Message> message = game_message::Decode({data, size});
  if (!message) return;
  if (const auto* at = std::get_if<game_message::Position>(&*message)) {
    Position(*this, *sender, *at);
    return;
  }
  game_message::Long fields;
  if (const auto* m = std::get_if<game_message::Short>(&*message)) {
    fields = {m->type, m->value};
  } else {
    fields = std::get<game_message::Long>(*message);
  }
  const auto entry = std::ranges::find(kMessages, fields.type, &Entry::type);
  entry->handler(*this, Message{fields, *sender, static_cast<std::uint8_t>(position), from.ID});
}
