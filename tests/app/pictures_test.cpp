// What the pictures cost: the main menu holds its own pictures and no others, within a stated
// bound of private memory; and a level, once started, never waits for a picture to be decoded.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/image_list.h"
#include "tests/world/game_helpers.h"
#include "platform/keys.h"

namespace {

// The process's private memory as the kernel counts it (RssAnon), in kB.
long PrivateKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// The main menu off-screen: its background and buttons, fonts, sounds and the menu music, about
// 6 MB. Both image libraries held whole, pictures and display copies, came to some 50 MB.
constexpr long kMenuBoundKb = 16 * 1024;

TEST(Pictures, TheMainMenuStaysWithinItsBoundOfPrivateMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory aside, so the count says nothing here";
#endif
  const long start = PrivateKb();
  ASSERT_GT(start, 0);
  kvtest::Game g;
  g.Frames(120);
  const long grown = PrivateKb() - start;
  RecordProperty("menu_private_kb", static_cast<int>(grown));
  EXPECT_LE(grown, kMenuBoundKb) << "the main menu took " << grown / 1024 << " MB";
  // Only what the menu shows has a display copy.
  const TPictureCollection& menu = g.form->DXImageList1->Items;
  EXPECT_LT(menu.CopiesMade(), menu.Count() / 2);
  EXPECT_EQ(g.form->GameImgs->Items.CopiesMade(), 0);
}

// Counts the display copies made by both image lists.
int Copies(TForm1& f) {
  return f.DXImageList1->Items.CopiesMade() + f.GameImgs->Items.CopiesMade();
}

TEST(Pictures, NoneIsDecodedInTheMiddleOfALevel) {
  kvtest::Playing g;
  g.StartAndPlay();
  const int copies = Copies(g.F());
  g.CalmWater();
  // Every fish from both sides, every object, bubbles, a fish turned on the rising hook, the
  // question a player opens and closes, a pause.
  for (int kind = 1; kind <= 10; ++kind) {
    g.PlaceFish(kind, 60 * kind, 300, kind % 2 ? 2 : -2);
  }
  for (int kind = 1; kind <= 5; ++kind) g.PlaceObject(kind, 120 * kind, 420, 1);
  g.form->Engine().Spawn<TPuzir>(g.F());
  g.Lower(10);
  g.PlaceFish(3, g.Hook().X - 10, g.Hook().Y - 5, 100);
  g.Frames(40);
  g.host.Press(vk::kEscape);
  ASSERT_EQ(g.F().Screen, "ExitGame?");
  g.Frames(10);
  g.host.Press(vk::kEscape);
  g.host.Press('P');
  g.Frames(10);
  g.host.Press('P');
  g.Frames(200);
  EXPECT_EQ(Copies(g.F()), copies);
}

}  // namespace
