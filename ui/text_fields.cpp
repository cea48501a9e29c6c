/*
 * Turns key presses into field text. TypeIntoField edits a field up to its capacity. NameFieldChar
 * and DigitOf map keys to characters. IpField builds an address while counting the dots and the
 * digits of its last group.
 */
#include "ui/text_fields.h"

#include <algorithm>

#include "platform/keys.h"

void TypeIntoField(std::string& field, std::size_t capacity, char ch) {
  if (ch == 8) {
    if (!field.empty()) field.pop_back();
  } else if (static_cast<unsigned char>(ch) >= 48 && field.size() < capacity) {
    field += ch;
  }
}

char NameFieldChar(int key, bool capitals) {
  if (key >= vk::k0 && key <= vk::k9) return static_cast<char>(key);
  if (key >= vk::kA && key <= vk::kZ) return static_cast<char>(capitals ? key : key + 32);
  return 0;
}

bool IsDigitKey(int key) {
  return (key >= vk::k0 && key <= vk::k9) || (key >= vk::kNumpad0 && key <= vk::kNumpad9);
}

char DigitOf(int key) {
  return static_cast<char>('0' + (key >= vk::kNumpad0 ? key - vk::kNumpad0 : key - vk::k0));
}

void IpField::Key(int key) {
  const bool dot_key = key == vk::kOemPeriod || key == vk::kDecimal;
  if (!dot_key && !IsDigitKey(key)) return;
  // Once there are three dots and three digits the address is full and keys are ignored.
  if (!(dots < 3 || digits < 3)) return;
  // Ends a three-digit group with a dot, unless the address already has three dots.
  auto close_full_group = [this] {
    if (digits > 2 && dots < 3) {
      text += '.';
      ++dots;
      digits = 0;
    }
  };
  close_full_group();
  if (dot_key) {
    // An address has three dots; a fourth would only spoil it.
    if (!text.empty() && text.back() != '.' && dots < 3) {
      text += '.';
      ++dots;
      digits = 0;
    }
  } else {
    text += DigitOf(key);
    ++digits;
  }
  // Running it again after the digit adds the dot at once. For example, "19" plus 2 becomes
  // "192.".
  close_full_group();
}

void IpField::Recount() {
  const std::size_t last_dot = text.rfind('.');
  // The last group is everything after the last dot, or the whole text if there is none. It is
  // capped at 3 digits.
  const std::size_t group = last_dot == std::string::npos ? text.size() : text.size() - last_dot - 1;
  dots = static_cast<std::uint8_t>(std::min<std::ptrdiff_t>(
      std::count(text.begin(), text.end(), '.'), 3));
  digits = static_cast<std::uint8_t>(std::min<std::size_t>(group, 3));
}

void IpField::Backspace() {
  if (text.empty()) return;
  if (text.back() == '.' && dots > 0) {
    --dots;
    // Removing a dot takes the count back to the previous group, which is taken as full.
    digits = 3;
  } else if (digits > 0) {
    --digits;
  }
  text.pop_back();
}
