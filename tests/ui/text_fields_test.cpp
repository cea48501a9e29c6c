// Typing into the menus' text fields: capacities, accepted characters, capitals, Backspace, and
// the server address with its automatic dots.
#include "ui/text_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"

namespace {

TEST(TextFields, FreeTextTakesCharactersFromZeroUpToItsCapacity) {
  std::string f;
  for (char c : std::string("ab 1/2\xE9"
                            "cdefghijkl"))
    TypeIntoField(f, 10, c);
  // Space and '/' are below '0' and dropped; the 1251 letter is taken; the rest stops at 10.
  EXPECT_EQ(f,
            "ab12\xE9"
            "cdefg");
  TypeIntoField(f, 10, 8);
  EXPECT_EQ(f,
            "ab12\xE9"
            "cdef");
  std::string empty;
  TypeIntoField(empty, 10, 8);
  EXPECT_EQ(empty, "");
}

TEST(TextFields, NameKeysGiveDigitsAndLettersInTheRightCase) {
  struct Case {
    int key;
    bool capitals;
    char expected;
  };
  const Case cases[] = {
      {'7', false, '7'},
      {'7', true, '7'},
      {'Q', false, 'q'},
      {'Q', true, 'Q'},
      {vk::kNumpad0 + 5, false, 0},
      {vk::kSpace, false, 0},
      {vk::kOemPeriod, true, 0},
      {vk::kF5, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameFieldChar(c.key, c.capitals), c.expected) << "key " << c.key;
  }
}

std::string TypeIp(const std::vector<int>& keys, IpField* field = nullptr) {
  IpField ip;
  if (field) ip = *field;
  for (int k : keys) {
    if (k == vk::kBack) {
      ip.Backspace();
    } else {
      ip.Key(k);
    }
  }
  if (field) *field = ip;
  return ip.text;
}

TEST(TextFields, ServerAddressExamples) {
  const int dot = vk::kOemPeriod;
  struct Case {
    std::vector<int> keys;
    const char* expected;
  };
  const Case cases[] = {
      // A dot comes by itself after each third digit.
      {{'1', '9', '2', '1', '6', '8', '0', '1'}, "192.168.01"},
      {{'1', dot, '1'}, "1.1"},
      // A second dot right after a dot, or a dot first, is ignored; the keypad works too.
      {{'1', dot, dot, vk::kDecimal, vk::kNumpad0 + 2}, "1.2"},
      {{dot, '5'}, "5"},
      // Backspace after "192." leaves 192 counted as full: the next digit brings the dot back.
      {{'1', '9', '2', vk::kBack, '7'}, "192.7"},
      // A full address takes nothing more, and a fourth dot never comes.
      {{'1', '2', '3', '1', '2', '3', '1', '2', '3', '1', '2', '3', '4', dot}, "123.123.123.123"},
      {{'1', dot, '2', dot, '3', dot, '4', dot, '5'}, "1.2.3.45"},
      // Letters are not part of an address.
      {{'1', 'A', '2'}, "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeIp(c.keys), c.expected);
}

TEST(TextFields, ServerAddressBackspaceCountsDigitsBack) {
  IpField ip;
  EXPECT_EQ(TypeIp({'1', '9', '2', '1'}, &ip), "192.1");
  EXPECT_EQ(ip.dots, 1);
  EXPECT_EQ(ip.digits, 1);
  EXPECT_EQ(TypeIp({vk::kBack, vk::kBack}, &ip), "192");
  EXPECT_EQ(ip.dots, 0);
  EXPECT_EQ(ip.digits, 3);
  EXPECT_EQ(TypeIp({vk::kBack, vk::kBack, vk::kBack, vk::kBack}, &ip), "");
  EXPECT_EQ(ip.digits, 0);
}

}  // namespace
