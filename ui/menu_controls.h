// What the menu handlers share: which pointer-over flag belongs to which control, and the
// lighting of the current screen's buttons.
#pragma once

#include <cstddef>

class TForm1;

namespace hover {
// Flag 0 (the standings' "OK", which leaves a match) and flag 1 (the games table) are read by
// the scene texts; the rest are ours.
inline constexpr std::size_t kLeave = 0;
inline constexpr std::size_t kGamesTable = 1;
// The button of slot n (1..7) on "Menu", "MP", "MP2", "HiScores" and "Help".
constexpr std::size_t Slot(int n) { return 1 + static_cast<std::size_t>(n); }
inline constexpr std::size_t kWin = 9, kFull = 10, kMusicOn = 11, kMusicOff = 12;
inline constexpr std::size_t kSoundOn = 13, kSoundOff = 14, kTextBox = 15, kOptBack = 16;
inline constexpr std::size_t kYes = 17, kNo = 18, kCheckBox = 19;
// The "OK" of the game's own message box (Notices), read by the scene texts too.
inline constexpr std::size_t kNoticeOk = 20;
}  // namespace hover

// Where the game's own message box sits, and its "OK".
namespace notice_box {
inline constexpr int kX = 200, kY = 187;  // the board, as the typing dialogs' (400 x 230)
inline constexpr int kTextTop = 225, kTextWidth = 340, kLineHeight = 26;
inline constexpr int kOkX = 382, kOkY = 350;
inline constexpr int kOkLeft = 372, kOkRight = 428, kOkTop = 350, kOkBottom = 385;
}  // namespace notice_box

// Lights or unlights one slot of MenuButtons; an empty slot is left alone.
void SetLit(TForm1& form, int slot, bool lit);
// Unlights slots first..last, then lights `slot`.
void LightOnly(TForm1& form, int first, int last, int slot);
// Kills the buttons of slots 1..count and forgets every slot.
void FreeMenuButtons(TForm1& form, int count);
// Shows the selection as the current screen does (the pointer and the arrow keys share it).
void RelightSelection(TForm1& form);
// The final standings of a match are on screen.
bool FinalTableShown(const TForm1& form);
// The answer to "ExitGame?": yes ends the game, no goes back to it with the clock running.
void AnswerExitGame(TForm1& form, bool yes);
// "ExitGame?" closes without leaving ("Нет", Escape): back to the game, its clock started when
// `start_clock`.
void ReturnToGame(TForm1& form, bool start_clock);
