// The polled input states that steer the boat, read from a started game's input component.
#include <gtest/gtest.h>

#include "game_helpers.h"

namespace {

using S = TDXInputState;

// Holds each bound key alone and polls once, so exactly one state must be set. Space is the one
// exception: it counts two because it also raises Button1, as the check after the next loop
// confirms. Releasing each key before the next case keeps the cases independent.
TEST(InputStates, ShippedKeyBindings) {
  kvtest::Game g;
  TDXInput& input = *g.form->DXInput1;
  struct Case {
    int key;
    S state;
  };
  const Case cases[] = {
      {'K', S::isUp},           {vk::kUp, S::isUp},
      {0x68, S::isUp},          {vk::kControl, S::isDown},
      {vk::kDown, S::isDown},   {vk::kSpace, S::isDown},
      {'H', S::isLeft},         {vk::kLeft, S::isLeft},
      {0x64, S::isLeft},        {'L', S::isRight},
      {vk::kRight, S::isRight}, {0x66, S::isRight},
  };
  for (const Case& c : cases) {
    g.host.HoldKey(c.key, true);
    input.Update();
    EXPECT_TRUE(input.Has(c.state)) << "key " << c.key;
    EXPECT_EQ(input.States().count(), c.key == vk::kSpace ? 2u : 1u) << "key " << c.key;
    g.host.HoldKey(c.key, false);
  }
  // Start-up took J and keypad 2 away from Down; Space is Button1 as well.
  for (int key : {int{'J'}, 0x62}) {
    // J and 0x62 are still held and polled like the bound keys, but neither may produce isDown any
    // more.
    g.host.HoldKey(key, true);
    input.Update();
    EXPECT_FALSE(input.Has(S::isDown)) << "key " << key;
    g.host.HoldKey(key, false);
  }
  g.host.HoldKey(vk::kSpace, true);
  input.Update();
  EXPECT_TRUE(input.States().test(ButtonState(1)));
  g.host.HoldKey(vk::kSpace, false);
  // ButtonState turns a button number into its bit in States(). Z and Space share button 1, X and
  // Return share button 2, and F2 raises button 9.
  for (auto [key, button] :
       {std::pair{int{'Z'}, 1}, {int{'X'}, 2}, {vk::kReturn, 2}, {vk::kF2, 9}}) {
    g.host.HoldKey(key, true);
    input.Update();
    EXPECT_TRUE(input.States().test(ButtonState(button))) << "key " << key;
    g.host.HoldKey(key, false);
  }
}

// With the window in the background, Update reports no state at all, although Left is held and a
// present joystick sits fully left. Back in the foreground, an empty reading removes the joystick.
// Holding H and Right then sets isLeft and isRight together, because opposite directions are not
// cancelled at this level.
TEST(InputStates, NothingWhileInTheBackgroundAndBothSidesTogether) {
  kvtest::Game g;
  TDXInput& input = *g.form->DXInput1;
  g.host.HoldKey(vk::kLeft, true);
  g.host.SetForeground(false);
  platform::JoystickReading stick;
  stick.present = true;
  stick.x = 0;  // fully left
  g.host.SetJoystick(stick);
  input.Update();
  EXPECT_TRUE(input.States().none());
  g.host.SetForeground(true);
  g.host.HoldKey(vk::kLeft, false);
  g.host.SetJoystick({});
  g.host.HoldKey('H', true);
  g.host.HoldKey(vk::kRight, true);
  input.Update();
  EXPECT_TRUE(input.Has(S::isLeft));
  EXPECT_TRUE(input.Has(S::isRight));
}

TEST(InputStates, JoystickDeadZoneAndDirections) {
  // Travel 0 .. 65535: half 32767, dead zone 16383 either side of the half.
  struct Case {
    int raw;
    int value;
  };
  // 32767 ± 16383 still gives 0. Past the dead zone the value grows linearly: the edge is 49151,
  // and 57343 lies halfway to 65535, so it maps to 500.
  const Case cases[] = {
      {32767, 0},    {32767 + 16383, 0}, {32767 - 16383, 0},  // within half the half travel
      {65535, 1000}, {0, -1000},         {32767 + 16384 + 8192, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TDXInput::MapAxis(c.raw, 0, 65535, 50, 1000), c.value) << "raw " << c.raw;
  }
  kvtest::Game g;
  TDXInput& input = *g.form->DXInput1;
  platform::JoystickReading stick;
  stick.present = true;
  stick.x = 65535;
  stick.y = 65535;
  // Buttons are numbered from 1, so bit 3 of the reading is button 4.
  stick.buttons = 1u << 3;
  g.host.SetJoystick(stick);
  input.Update();
  EXPECT_TRUE(input.Has(S::isRight));
  EXPECT_TRUE(input.Has(S::isDown));
  EXPECT_TRUE(input.States().test(ButtonState(4)));
  // 42767 is 10000 from the half, inside the 16383 dead zone on both axes. With the buttons
  // cleared too, nothing is reported.
  stick.x = stick.y = 32767 + 10000;  // a small push: no direction
  stick.buttons = 0;
  g.host.SetJoystick(stick);
  input.Update();
  EXPECT_TRUE(input.States().none());
}

}  // namespace
