// The form's side of the session component: what the game asks of the open session, and the
// senders of its three message shapes (all little-endian, to every other player).
#include <array>
#include <cstdint>

#include "app/form.h"
#include "net/dxplay.h"

bool TForm1::SessionOpen() const { return DXPlay1 && DXPlay1->Opened(); }

bool TForm1::IsHost() const { return SessionOpen() && DXPlay1->IsHost(); }

int TForm1::SessionPlayerCount() const {
  return SessionOpen() ? static_cast<int>(DXPlay1->Players().size()) : 0;
}

std::size_t TForm1::FoundGameCount() const { return FoundGames; }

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
