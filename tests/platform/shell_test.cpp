// Only web addresses ever reach the desktop's opener.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string WriteFile(const std::string& name, const std::string& text) {
  auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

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
    EXPECT_EQ(platform::DesktopTarget(c.path).has_value(), c.opens) << c.path;
  }
}

TEST(Shell, ShortcutFilesOpenTheWebAddressTheyHold) {
  std::string ok =
      WriteFile("kv-ok.url", "[InternetShortcut]\r\nURL=https://example.org/games\r\n");
  std::string bad = WriteFile("kv-bad.url", "[InternetShortcut]\r\nURL=file:///bin/sh\r\n");
  std::string none = WriteFile("kv-none.url", "[InternetShortcut]\r\n");
  EXPECT_EQ(platform::DesktopTarget(ok).value_or(""), "https://example.org/games");
  EXPECT_FALSE(platform::DesktopTarget(bad));
  EXPECT_FALSE(platform::DesktopTarget(none));
  EXPECT_FALSE(platform::DesktopTarget("/nonexistent/moregames.url"));
  for (auto& p : {ok, bad, none}) std::remove(p.c_str());
}

}  // namespace
