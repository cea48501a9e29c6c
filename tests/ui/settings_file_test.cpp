// Config.cfg on disk: created with the defaults, read back with its fallbacks, written whole,
// and never left half-written by a save that fails.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "codecs/cp1251.h"
#include "support/game_fixture.h"
#include "ui/config_file.h"
#include "ui/settings_record.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(const SettingsRecord& r) {
  const SettingsBytes b = EncodeSettings(r);
  return {b.begin(), b.end()};
}

std::uint32_t Plain(const HighScoreEntry& e) { return e.score_masked ^ ScoreMask; }

std::size_t FilesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(SettingsFile, NoFileStartsWithTheDefaultsInFullScreenAndWritesThem) {
  kvtest::Game g;
  TForm1& f = *g.form;
  EXPECT_EQ(ReadAll(g.folder.Config()), Bytes(DefaultSettings()));
  EXPECT_EQ(f.MusicOn, 1);
  EXPECT_EQ(f.SoundOn, 1);
  EXPECT_EQ(f.Windowed, 0);
  EXPECT_TRUE(g.host.IsFullScreen());
  EXPECT_EQ(f.GameName, cp1251::FromUtf8("Игра"));
  EXPECT_EQ(f.HelpPageCount, 7);
  EXPECT_EQ(Plain(f.HighScores[0]), 1000u);
  EXPECT_EQ(Plain(f.HighScores[9]), 100u);
  // The display switch stopped and restarted the frames.
  EXPECT_TRUE(f.DXTimer1.Enabled());
}

TEST(SettingsFile, AStoredFileIsReadSortedAndAWindowStaysAWindow) {
  kvtest::Game g(1, false);
  SettingsRecord r = DefaultSettings();
  r.Windowed = 1;
  r.MusicOn = 0;
  r.AddText = "hello";
  const std::uint32_t scores[10] = {10, 500, 20, 500, 30, 40, 50, 60, 70, 80};
  for (int i = 0; i < 10; ++i) {
    r.HighScores[i].name = std::string(1, static_cast<char>('a' + i));
    r.HighScores[i].score_masked = scores[i] ^ ScoreMask;
  }
  const std::vector<std::uint8_t> file = Bytes(r);
  WriteAll(g.folder.Config(), file);
  g.form->FormCreate();
  TForm1& f = *g.form;
  EXPECT_EQ(f.Windowed, 1);
  EXPECT_FALSE(g.host.IsFullScreen());
  EXPECT_EQ(f.MusicOn, 0);
  EXPECT_EQ(f.AddText, "hello");
  std::string order;
  for (const auto& e : f.HighScores) order += e.name;
  EXPECT_EQ(order, "bdjihgfeca");  // the two 500s in file order
  // Windowed: nothing was written at start-up.
  EXPECT_EQ(ReadAll(g.folder.Config()), file);
}

TEST(SettingsFile, ShortLongAndUnreadableFiles) {
  {
    // Short: the defaults, written back.
    kvtest::Game g(1, false);
    WriteAll(g.folder.Config(), std::vector<std::uint8_t>(239, 0));
    g.form->FormCreate();
    EXPECT_EQ(ReadAll(g.folder.Config()), Bytes(DefaultSettings()));
  }
  {
    // Long: the first 240 bytes count and the file is left as it was.
    kvtest::Game g(1, false);
    SettingsRecord r = DefaultSettings();
    r.Windowed = 1;
    r.SoundOn = 0;
    std::vector<std::uint8_t> file = Bytes(r);
    file.insert(file.end(), {1, 2, 3, 4, 5});
    WriteAll(g.folder.Config(), file);
    g.form->FormCreate();
    EXPECT_EQ(g.form->SoundOn, 0);
    EXPECT_EQ(ReadAll(g.folder.Config()), file);
  }
  {
    // Unreadable and irreplaceable (a folder in its place): the save of the defaults fails and
    // start-up reports it; nothing else is left behind.
    kvtest::Game g(1, false);
    std::filesystem::create_directory(g.folder.Config());
    const std::size_t before = FilesIn(g.folder.Path());
    EXPECT_THROW(g.form->FormCreate(), ESettingsWriteError);
    EXPECT_TRUE(std::filesystem::is_directory(g.folder.Config()));
    EXPECT_EQ(FilesIn(g.folder.Path()), before);
  }
}

TEST(SettingsFile, AnInterruptedSaveLeavesThePreviousFileIntact) {
  kvtest::Game g;
  g.form->Windowed = 1;
  g.form->SaveSettings();
  const std::vector<std::uint8_t> before = ReadAll(g.folder.Config());
  const std::size_t files = FilesIn(g.folder.Path());

  // The file system takes only the first 100 bytes of any file: the write stops midway.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 100;
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  g.form->AddText = "changed";
  EXPECT_THROW(g.form->SaveSettings(), ESettingsWriteError);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(ReadAll(g.folder.Config()), before);
  EXPECT_EQ(FilesIn(g.folder.Path()), files);  // no temporary file left over
  // The next save goes through.
  g.form->SaveSettings();
  std::vector<std::uint8_t> after = ReadAll(g.folder.Config());
  ASSERT_EQ(after.size(), kSettingsSize);
  EXPECT_EQ(after[4], 7);  // "changed"
}

TEST(SettingsFile, AFailedSaveOfTheDisplayModeKeepsTheFramesRunning) {
  kvtest::Game g;
  std::filesystem::remove(g.folder.Config());
  std::filesystem::create_directory(g.folder.Config());
  g.form->Windowed = 1;
  EXPECT_THROW(g.form->ApplyDisplayMode(), ESettingsWriteError);
  EXPECT_FALSE(g.host.IsFullScreen());
  EXPECT_TRUE(g.form->DXTimer1.Enabled());
}

}  // namespace
