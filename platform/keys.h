// Windows virtual-key codes: the game's rules speak in these, whatever the platform.
#pragma once

namespace vk {
constexpr int kBack = 8, kTab = 9, kReturn = 13, kShift = 16, kControl = 17, kMenu = 18;
constexpr int kPause = 19, kCapital = 20, kEscape = 27, kSpace = 32;
constexpr int kPrior = 33, kNext = 34, kEnd = 35, kHome = 36;
constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kInsert = 45, kDelete = 46;
constexpr int k0 = 48, k9 = 57, kA = 65, kZ = 90;
constexpr int kNumpad0 = 96, kNumpad9 = 105, kMultiply = 106, kAdd = 107, kSubtract = 109;
constexpr int kDecimal = 110, kDivide = 111;
constexpr int kF1 = 112, kF2 = 113, kF5 = 116, kF11 = 122, kF12 = 123;
constexpr int kOemPeriod = 190, kOemComma = 188, kOemMinus = 189;
}  // namespace vk
