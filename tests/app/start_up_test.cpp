// Start-up that has something to tell the player (a menu module that cannot be loaded, a
// settings file that would not close) shows its one message and then an ordinary main menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "support/game_fixture.h"
#include "support/sprite_list.h"
#include "ui/config_file.h"
#include "ui/settings_record.h"

namespace {

int FailingClose(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

TEST(StartUp, AMessageBoxLeavesAnOrdinaryMainMenuForTenSeconds) {
  enum class Fault { kMenuModuleRemoved, kMenuModuleBroken, kConfigCloseFails };
  struct Case {
    Fault fault;
    const char* message;
  };
  const Case cases[] = {
      {Fault::kMenuModuleRemoved, "Can't load music."},
      {Fault::kMenuModuleBroken, "Can't load music."},
      {Fault::kConfigCloseFails, "Please delete file Config.cfg"},
  };
  kvtest::Game plain;
  plain.Frames(1);
  const std::vector<std::string> menu = kvtest::SpriteList(*plain.form);

  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    const bool module_fault = c.fault != Fault::kConfigCloseFails;
    kvtest::Game g(1, false, [&](FormOptions& o) {
      // The module is really looked for, by the game's own player.
      if (module_fault) o.audio = nullptr;
      if (!module_fault) o.close_config = FailingClose;
    });
    const std::filesystem::path sound = g.folder.Path() / "Sound";
    if (module_fault) {
      std::filesystem::remove(sound);
      std::filesystem::create_directory(sound);
      std::filesystem::create_symlink(std::filesystem::path(KV_GAME_DIR) / "Sound" / "2.xm",
                                      sound / "2.xm");
      if (c.fault == Fault::kMenuModuleBroken) std::ofstream(sound / "1.xm") << "no module";
    }
    SettingsRecord settings = DefaultSettings();
    settings.Windowed = 1;
    WriteConfigFile(g.folder.Dir() + "Config.cfg", EncodeSettings(settings));

    g.form->FormCreate();
    TForm1& f = *g.form;
    EXPECT_EQ(g.host.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(f.Screen, "Menu");
    EXPECT_EQ(f.Paused, 0);
    EXPECT_FALSE(f.Timer1.Enabled());
    EXPECT_FALSE(f.Timer2.Enabled());

    g.Frames(625);  // ten seconds
    EXPECT_EQ(f.Screen, "Menu");
    EXPECT_EQ(f.FishCount, 0);
    EXPECT_EQ(kvtest::SpriteList(f), menu);
    EXPECT_EQ(g.host.Messages().size(), 1u);
    // And it works: its controls lead where they should.
    f.MenuSel = 2;
    g.host.Press(vk::kReturn);
    EXPECT_EQ(f.Screen, "Options");
  }
}

}  // namespace
