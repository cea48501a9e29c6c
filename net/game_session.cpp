// The form's side of the session component: what the game asks of the open session, and the
// senders of the game's messages, to every other player.
#include <cstdint>
#include <exception>

#include "app/form.h"
#include "codecs/game_message.h"
#include "net/dxplay.h"
#include "world/player.h"

namespace {

// Encodes the message into a buffer and sends only its first size bytes, with 0 as the recipient.
void SendToAll(TForm1& form, const game_message::Message& message) {
  const game_message::Bytes bytes = game_message::Encode(message);
  form.DXPlay1->SendMessage(0, bytes.data.data(), bytes.size);
}

}  // namespace

bool TForm1::SessionOpen() const { return DXPlay1 && DXPlay1->Opened(); }

void TForm1::LeaveSession() {
  if (!SessionOpen()) return;
  // Any std::exception from Close is swallowed, so leaving never throws.
  try {
    DXPlay1->Close();
  } catch (const std::exception&) {
  }
}

bool TForm1::IsHost() const { return SessionOpen() && DXPlay1->IsHost(); }

int TForm1::SessionPlayerCount() const {
  return SessionOpen() ? static_cast<int>(DXPlay1->Players().size()) : 0;
}

std::size_t TForm1::FoundGameCount() const { return FoundGames; }

bool TForm1::PlayingNow() const { return InMatch && Screen == "Game"; }

// Returns 0 when no session is open or nobody plays; otherwise the identifier of the playing peer
// that ranks first.
std::uint32_t TForm1::SpawnerId() const {
  if (!SessionOpen()) return 0;
  const auto& players = DXPlay1->Players();
  const std::uint32_t local = DXPlay1->LocalPlayer().ID;
  const std::uint32_t host = DXPlay1->HostId();
  // The host first, then by identifier: every peer ranks the players alike.
  auto before = [host](std::uint32_t a, std::uint32_t b) {
    // The host ranks before everyone, and the rest rank by lower identifier: with host 7 and
    // players 3 and 9, a playing 7 wins, else 3.
    if (a == host || b == host) return a == host && b != host;
    return a < b;
  };
  std::uint32_t spawner = 0;
  for (std::size_t p = 0; p < players.size() && p < PlayerSprites.size(); ++p) {
    const std::uint32_t id = players[p].ID;
    const TPlayer* sprite = PlayerSprites[p];
    // The local player's state comes from PlayingNow, the others' from their sprite's Playing
    // flag, which PlayState messages set.
    const bool playing = id == local ? PlayingNow() : sprite && sprite->Playing;
    if (playing && (spawner == 0 || before(id, spawner))) spawner = id;
  }
  return spawner;
}

bool TForm1::Spawns() const {
  // A single-player game always spawns, with or without a session.
  return SinglePlayer == 1 || (SessionOpen() && SpawnerId() == DXPlay1->LocalPlayer().ID);
}

void TForm1::AnnouncePlayState() {
  TPlayer* local = PlayerSprites[LocalIndex];
  // Sends only on a change, so calling this every frame sends nothing while the state holds.
  if (!SessionOpen() || local == nullptr || local->Playing == PlayingNow()) return;
  local->Playing = PlayingNow();
  SendShort(game_message::Type::kPlayState, local->Playing ? 1 : 0);
}

void TForm1::OnWake() {
  if (DXPlay1) DXPlay1->HandleWake();
}

void TForm1::SendShort(game_message::ShortType type, std::uint8_t value) {
  if (!SessionOpen()) return;
  // Recording requests lets reply handlers tell an answer to our own request from a stray one;
  // with no session open, nothing is recorded.
  if (game_message::IsRequest(type)) LastSentType = type;
  SendToAll(*this, game_message::Short{type, value});
}

void TForm1::SendLong(game_message::LongType type, std::uint8_t b1, std::uint8_t b2,
                      std::uint16_t word, std::uint32_t dword) {
  if (!SessionOpen()) return;
  if (game_message::IsRequest(type)) LastSentType = type;
  SendToAll(*this, game_message::Long{type, b1, b2, word, dword});
}

void TForm1::SendPosition(std::uint16_t x, std::uint16_t depth) {
  if (!SessionOpen()) return;
  SendToAll(*this, game_message::Position{x, depth});
}
