// The version check's answer comes from whatever the network returns. Any text must give the
// "OK" flag by its first two characters and the token between the fourth and fifth "|" (or none),
// and a token taken from it must reach the world server as it was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/world_score.h"
#include "server/submission.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The fifth "|"-separated piece, read the slow and obvious way.
std::string FifthField(std::string_view text) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == '|') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces.size() > 5 ? pieces[4] : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const VersionReply reply = ParseVersionToken(text);
  Check(reply.ok == (text.size() >= 2 && text[0] == 'O' && text[1] == 'K'));
  Check(reply.token == FifthField(text));

  // The submission carries the token; the server must read back the very same one.
  const std::string name = "Klevik";
  const std::string sent =
      BitsToSymbols(BytesToBits(BuildSubmissionText(name, 1234, reply.token, "")));
  const world::SubmissionOrError got = world::DecodeSubmission(sent);
  if (sent.size() <= world::MaxSubmissionSymbols && !reply.token.empty() &&
      reply.token.size() <= 64) {
    Check(got.error.empty());
    Check(got.submission.token == reply.token && got.submission.name == name &&
          got.submission.score == 1234 && got.submission.add.empty());
  }
  return 0;
}
