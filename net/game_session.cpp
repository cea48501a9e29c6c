// The form's side of the session component: what the game asks of the open session, and the
// senders of its three message shapes (all little-endian, to every other player).
#include <array>
#include <cstdint>

#include "app/form.h"
#include "net/dxplay.h"
#include "world/player.h"

bool TForm1::SessionOpen() const { return DXPlay1 && DXPlay1->Opened(); }

bool TForm1::IsHost() const { return SessionOpen() && DXPlay1->IsHost(); }

int TForm1::SessionPlayerCount() const {
  return SessionOpen() ? static_cast<int>(DXPlay1->Players().size()) : 0;
}

std::size_t TForm1::FoundGameCount() const { return FoundGames; }

bool TForm1::PlayingNow() const { return InMatch && Screen == "Game"; }

std::uint32_t TForm1::SpawnerId() const {
  if (!SessionOpen()) return 0;
  const auto& players = DXPlay1->Players();
  const std::uint32_t local = DXPlay1->LocalPlayer().ID;
  const std::uint32_t host = DXPlay1->HostId();
  // The host first, then by identifier: every peer ranks the players alike.
  auto before = [host](std::uint32_t a, std::uint32_t b) {
    if (a == host || b == host) return a == host && b != host;
    return a < b;
  };
  std::uint32_t spawner = 0;
  for (std::size_t p = 0; p < players.size() && p < PlayerSprites.size(); ++p) {
    const std::uint32_t id = players[p].ID;
    const TPlayer* sprite = PlayerSprites[p];
    const bool playing = id == local ? PlayingNow() : sprite && sprite->Playing;
    if (playing && (spawner == 0 || before(id, spawner))) spawner = id;
  }
  return spawner;
}

bool TForm1::Spawns() const {
  return SinglePlayer == 1 || (SessionOpen() && SpawnerId() == DXPlay1->LocalPlayer().ID);
}

void TForm1::AnnouncePlayState() {
  TPlayer* local = PlayerSprites[LocalIndex];
  if (!SessionOpen() || local == nullptr || local->Playing == PlayingNow()) return;
  local->Playing = PlayingNow();
  SendShort(43, local->Playing ? 1 : 0);
}

void TForm1::OnWake() {
  if (DXPlay1) DXPlay1->HandleWake();
}

void TForm1::SendShort(std::uint8_t type, std::uint8_t value) {
  if (!SessionOpen()) return;
  const std::array<std::uint8_t, 5> msg{type, value, 0, 0, 0};
  if (type < 20) LastSentType = type;
  DXPlay1->SendMessage(0, msg.data(), msg.size());
}

void TForm1::SendLong(std::uint8_t type, std::uint8_t b1, std::uint8_t b2, std::uint16_t word,
                      std::uint32_t dword) {
  if (!SessionOpen()) return;
  const std::array<std::uint8_t, 12> msg{type,
                                         b1,
                                         b2,
                                         0,
                                         static_cast<std::uint8_t>(word),
                                         static_cast<std::uint8_t>(word >> 8),
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(dword),
                                         static_cast<std::uint8_t>(dword >> 8),
                                         static_cast<std::uint8_t>(dword >> 16),
                                         static_cast<std::uint8_t>(dword >> 24)};
  if (type < 20) LastSentType = type;
  DXPlay1->SendMessage(0, msg.data(), msg.size());
}

void TForm1::SendPosition(std::uint16_t x, std::uint16_t depth) {
  if (!SessionOpen()) return;
  const std::array<std::uint8_t, 4> msg{
      static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
      static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(depth >> 8)};
  DXPlay1->SendMessage(0, msg.data(), msg.size());
}
