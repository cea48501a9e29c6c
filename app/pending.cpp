// PLACEHOLDERS, to be removed as their features land. Each function here is a handler whose
// feature is still being built; it does nothing, so the menus stay where they are.
#include "app/form.h"

// Multiplayer lobby and match flow.
void TForm1::BuildGamesScreen() {}
void TForm1::BuildReadyRoom() {}
void TForm1::CreateGame() {}
void TForm1::JoinGame() {}
void TForm1::ToggleReady() {}
void TForm1::LevelCountStep() {}
void TForm1::SearchAgain() {}
void TForm1::ConnectToAddress() {}
