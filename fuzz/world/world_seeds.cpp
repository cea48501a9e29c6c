// Writes the seeds of version_fuzz (OUTDIR/version), submission_fuzz (OUTDIR/submission) and
// token_fuzz (OUTDIR/token): answers of the version check in the shapes a server gives,
// submissions as the game encodes them, one input laid out as the fuzz target reads a game
// submission from raw bytes, and token texts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/cp1251.h"
#include "codecs/world_score.h"

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: world_seeds OUTDIR\n");
    return 2;
  }
  const std::filesystem::path version = std::filesystem::path(argv[1]) / "version";
  const std::filesystem::path submission = std::filesystem::path(argv[1]) / "submission";
  std::filesystem::create_directories(version);
  std::filesystem::create_directories(submission);

  const std::vector<std::string> answers = {
      "OK|1.0|Klevaria|0|a1b2c3d4e5|",
      "OK|1.0|Klevaria|0|a1b2c3d4e5|tail|more",
      "OK|||||",
      "OK|1|2|3",
      "NO|1.0|Klevaria|0|a1b2c3d4e5|",
      "OK",
      "",
      "<html><body>502 Bad Gateway</body></html>",
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Write(version / ("answer" + std::to_string(i)), answers[i]);
  }

  struct Sent {
    const char* name;
    std::uint32_t score;
    const char* token;
    const char* add;
  };
  const Sent sent[] = {
      {"Клёвик", 1000, "a1b2c3d4e5", ""},
      {"Рыболов|z=00", 4294967295u, "t", "Привет=|"},
      {"a|score=1|k", 0, "0123456789012345678901234567890123456789012345678901234567890123",
       "|add=|z=0"},
  };
  int n = 0;
  for (const Sent& s : sent) {
    const std::string text =
        BuildSubmissionText(cp1251::FromUtf8(s.name), s.score, s.token, cp1251::FromUtf8(s.add));
    Write(submission / ("symbols" + std::to_string(n)), BitsToSymbols(BytesToBits(text)));
    Write(submission / ("text" + std::to_string(n)), text);
    ++n;
  }
  // Raw layout read by the game-submission check: sizes of name, text and token, the score,
  // then the characters.
  Write(submission / "layout",
        std::string("\x06\x03\x0a\xe8\x03\x00\x00", 7) + "KlevikabcTOKEN12345");

  // Token texts: the shape of a real one (48 base64url characters), other lengths, and raw
  // bytes read as an issue time and lifetime (here 600 seconds).
  const std::filesystem::path token = std::filesystem::path(argv[1]) / "token";
  std::filesystem::create_directories(token);
  Write(token / "shape", "AWVfAAAAAlgAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRob");
  Write(token / "short", "a1b2c3d4e5");
  Write(token / "times", std::string("\x00\x65\x5f\x00\x00\x00\x02\x58", 8));
  return 0;
}
