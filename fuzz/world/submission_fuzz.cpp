// A world submission is a query string anyone can send the server. Any text must decode to a
// submission within the field limits or to an error, and every submission the game itself can
// send (a typed name and text, any score, any token) must decode to exactly what was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codecs/world_score.h"
#include "server/submission.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckLimits(const world::SubmissionOrError& got) {
  if (!got.error.empty()) return;
  const world::Submission& s = got.submission;
  Check(s.name.size() <= EnteredNameMax);
  Check(s.add.size() <= 10);
  Check(!s.token.empty() && s.token.size() <= 64);
  Check(s.key.size() <= 16);
}

// A byte as a character the name entry and the text box take: code 48 and up, and never DEL,
// which no key types.
char Typed(std::uint8_t b) {
  if (b < 48) b = static_cast<std::uint8_t>(b + 48);
  return static_cast<char>(b == 0x7F ? '~' : b);
}

// The fuzz bytes as what the game could send: name and text of typed characters (code 48 and
// up, as the name entry and the Options text box take them), a token without "|".
void CheckGameSubmission(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return;
  const std::size_t name_size = data[0] % (EnteredNameMax + 1);
  const std::size_t add_size = data[1] % 11;
  const std::size_t token_size = 1 + data[2] % 64;
  const std::uint32_t score =
      static_cast<std::uint32_t>(data[3]) | static_cast<std::uint32_t>(data[4]) << 8 |
      static_cast<std::uint32_t>(data[5]) << 16 | static_cast<std::uint32_t>(data[6]) << 24;
  data += 7;
  size -= 7;
  if (size < name_size + add_size + token_size) return;
  std::string name, add, token;
  for (std::size_t i = 0; i < name_size; ++i) name += Typed(data[i]);
  data += name_size;
  for (std::size_t i = 0; i < add_size; ++i) add += Typed(data[i]);
  data += add_size;
  for (std::size_t i = 0; i < token_size; ++i) {
    token += static_cast<char>(data[i] == '|' ? 'x' : data[i]);
  }

  const std::string symbols =
      BitsToSymbols(BytesToBits(BuildSubmissionText(name, score, token, add)));
  const world::SubmissionOrError got = world::DecodeSubmission(symbols);
  Check(got.error.empty());
  const world::Submission& s = got.submission;
  Check(s.type == 0 && s.key == "X");
  Check(s.name == name && s.score == score && s.token == token && s.add == add);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckLimits(world::DecodeSubmission(text));
  CheckLimits(world::ParseSubmissionText(text));
  CheckGameSubmission(data, size);
  return 0;
}
