// Only web addresses ever reach the desktop's opener.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/scratch_dir.h"

namespace {

// Writes the text in binary mode, so the "\r\n" line ends reach the file exactly as given, and
// returns the full path for DesktopTarget to read.
std::string WriteFile(const kvtest::ScratchDir& dir, const std::string& name,
                      const std::string& text) {
  auto path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// Each case pairs an argument with whether DesktopTarget should yield a target; only the http and
// https forms open, in any letter case, while other schemes, bare paths, an address containing a
// space and the empty string are refused.
TEST(Shell, WebAddressesPassAndEverythingElseIsRefused) {
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {"http://127.0.0.1:8080/cgi/version.pl?prg=Klevaria&show&type=0", true},
      {"HTTPS://example.org/", true},
      {"file:///etc/passwd", false},
      {"fscommand/portex.exe", false},
      {"javascript:alert(1)", false},
      {"http://a b", false},  // one argument, no spaces
      {"", false},
  };
  for (const auto& c : cases) {
    // Streaming the path makes a failing case name itself.
    EXPECT_EQ(platform::DesktopTarget(c.path).has_value(), c.opens) << c.path;
  }
}

// For a .url file, DesktopTarget reads its URL= line and yields that address only when it passes;
// a refused address, a missing URL line or a missing file all give no value.
TEST(Shell, ShortcutFilesOpenTheWebAddressTheyHold) {
  const kvtest::ScratchDir dir;
  std::string ok =
      WriteFile(dir, "ok.url", "[InternetShortcut]\r\nURL=https://example.org/games\r\n");
  std::string bad = WriteFile(dir, "bad.url", "[InternetShortcut]\r\nURL=file:///bin/sh\r\n");
  std::string none = WriteFile(dir, "none.url", "[InternetShortcut]\r\n");
  EXPECT_EQ(platform::DesktopTarget(ok).value_or(""), "https://example.org/games");
  EXPECT_FALSE(platform::DesktopTarget(bad));
  EXPECT_FALSE(platform::DesktopTarget(none));
  EXPECT_FALSE(platform::DesktopTarget("/nonexistent/moregames.url"));
}

}  // namespace
