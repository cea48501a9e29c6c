// The typing rules of the menus' text fields, apart from the screens that hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A character event into a free-text field (Options text box, name entry): Backspace (8) takes
// the last character off; a character of code 48 or above is appended while there is room.
void TypeIntoField(std::string& field, std::size_t capacity, char ch);

// The character a key release gives a lobby name field: the digit of a digit key, the letter of
// a letter key (capital with Shift or Caps Lock), or 0 when the key gives none.
char NameFieldChar(int key, bool capitals);

// True for the digit keys of the main block and the keypad.
bool IsDigitKey(int key);
// The digit of a digit key, '0' .. '9'.
char DigitOf(int key);

// The server address being typed: four groups of up to three digits; a dot comes by itself
// after a third digit, or from the "." keys after at least one digit.
struct IpField {
  std::string text;
  std::uint8_t dots = 0;
  std::uint8_t digits = 0;  // digits in the group being typed

  // A digit, keypad digit, "." or keypad decimal key; any other key is ignored.
  void Key(int key);
  void Backspace();
  // The counters as the text shows them, for an address kept from before.
  void Recount();
};
