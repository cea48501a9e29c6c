// The form's side of the session component: what the game asks of the open session, and the
// senders of the game's messages, to every other player.
#include <cstdint>
#include <exception>

#include "app/form.h"
#include "codecs/game_message.h"
#include "net/dxplay.h"

namespace {

void SendToAll(TForm1& form, const game_message::Message& message) {
  const game_message::Bytes bytes = game_message::Encode(message);
  form.DXPlay1->SendMessage(0, bytes.data.data(), bytes.size);
}

}  // namespace

bool TForm1::SessionOpen() const { return DXPlay1 && DXPlay1->Opened(); }

void TForm1::LeaveSession() {
  if (!SessionOpen()) return;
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

void TForm1::OnWake() {
  if (DXPlay1) DXPlay1->HandleWake();
}

void TForm1::SendShort(game_message::ShortType type, std::uint8_t value) {
  if (!SessionOpen()) return;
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
