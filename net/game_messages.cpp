// The receiving side of the game's messages. Every type the game understands is in the one
// table below, with its shape and its handler; anything else is dropped.
//
//   short message, 5 bytes:  type, value, 3 zero bytes
//   long message, 12 bytes:  type, byte1, byte2, 0, word (LE), 2 zero bytes, dword (LE)
//   position, 4 or 6 bytes:  X (LE word), hook depth (LE word) -- no type code
#include <cstdint>

#include "app/form.h"
#include "net/dxplay.h"
#include "world/player.h"

namespace {

enum class Shape : std::size_t { kShort = 5, kLong = 12 };

// One typed message as it arrived, with the sprite of the player who sent it.
struct Message {
  const std::uint8_t* bytes;
  TPlayer& sender;
  std::uint8_t Value() const { return bytes[1]; }
  std::uint8_t Byte1() const { return bytes[1]; }
  std::uint8_t Byte2() const { return bytes[2]; }
  std::uint16_t Word() const { return static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8); }
  std::uint32_t Dword() const {
    return static_cast<std::uint32_t>(bytes[8] | bytes[9] << 8 | bytes[10] << 16) |
           static_cast<std::uint32_t>(bytes[11]) << 24;
  }
};

using Handler = void (*)(TForm1& form, const Message& m);

// ---- Handlers, in type order ------------------------------------------------------------------

// 1 BackgroundRequest: a member asks for the match's background. Only a peer whose match runs
// knows it, so only such a peer answers.
void BackgroundRequest(TForm1& form, const Message&) {
  if (form.InMatch) form.SendShort(20, form.BackgroundNumber);
}

// 4 JoinHello: a newcomer asks whether the game runs (our ready state) and for the count.
void JoinHello(TForm1& form, const Message& m) {
  const TPlayer* local = form.PlayerSprites[form.LocalIndex];
  form.SendShort(23, local ? local->Ready : 0);
  if (m.Value() == 1) form.SendShort(24, form.LevelCount);
}

// 20 BackgroundReply: the first acceptable answer to our request starts our match.
void BackgroundReply(TForm1& form, const Message& m) {
  if (form.LastSentType != 1 || form.Screen == "Game") return;
  if (m.Value() < 1 || m.Value() > 3) return;
  form.StartAsMember(m.Value());
}

// 23 ReadyReply: only the first answer to our join request counts.
void ReadyReply(TForm1& form, const Message& m) {
  if (form.LastSentType != 4) return;
  m.sender.Ready = m.Value();
  form.LastSentType = 0;
  form.JoinAnswer = m.Value();
}

// 24 LevelCountSet: the host's number of levels, shown as every peer shows it.
void LevelCountSet(TForm1& form, const Message& m) {
  form.LevelCount = m.Value();
  form.LevelCountText = std::to_string(m.Value()).substr(0, 2);
}

// 36 MatchStart: the host has started; ask the running peers for the background.
void MatchStart(TForm1& form, const Message&) { form.SendShort(1, 0); }

// 37 ReadyChanged.
void ReadyChanged(TForm1&, const Message& m) { m.sender.Ready = m.Value(); }

struct Entry {
  std::uint8_t type;
  Shape shape;
  Handler handler;
};

// The protocol: requests below 20, replies and settings 20 to 29, events from 30.
constexpr Entry kMessages[] = {
    {1, Shape::kShort, BackgroundRequest},  //
    {4, Shape::kShort, JoinHello},          //
    {20, Shape::kShort, BackgroundReply},   //
    {23, Shape::kShort, ReadyReply},        //
    {24, Shape::kShort, LevelCountSet},     //
    {36, Shape::kShort, MatchStart},        //
    {37, Shape::kShort, ReadyChanged},      //
};

}  // namespace

void TForm1::DXPlay1Message(const TDXPlayPlayer& from, const std::uint8_t* data, std::size_t size) {
  if (size > 12 || data == nullptr) return;
  if (SessionOpen() && from.ID == DXPlay1->LocalPlayer().ID) return;
  // A player whose sprite is gone (or never came) has nobody to speak for here.
  const int position = PlayerPosition(from.ID);
  if (position < 0 || position >= static_cast<int>(PlayerSprites.size())) return;
  TPlayer* sender = PlayerSprites[position];
  if (sender == nullptr || sender->Dying()) return;

  if (size == 5 || size >= 7) {
    for (const Entry& e : kMessages) {
      if (e.type != data[0]) continue;
      // Each type has one shape; any other size is not that message.
      if (size == static_cast<std::size_t>(e.shape)) e.handler(*this, Message{data, *sender});
      return;
    }
    return;
  }
  // Positions are the next issue's; until then they change nothing.
}
