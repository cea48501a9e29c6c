// A submission's token is whatever the sender wrote there. Any text must be refused unless it
// is a token this key signed whose time has not run out, and every token the server issues
// must pass a check within its life and carry its times back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/token_signer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const world::TokenSigner signer(world::TokenKey{});
  constexpr std::int64_t kNow = 1700000000;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto times = signer.Check(text, kNow)) {
    Check(text.size() == world::TokenChars);
    Check(times->issued <= kNow + 60 && kNow < times->expires);
  }

  if (size >= 8) {
    std::int64_t issued = 0, ttl = 0;
    for (int i = 0; i < 5; ++i) issued = issued << 8 | data[i];
    for (int i = 5; i < 8; ++i) ttl = ttl << 8 | data[i];
    const std::string token = signer.Issue(issued, ttl);
    Check(token.size() == world::TokenChars && token.find('|') == std::string::npos);
    const auto times = signer.Check(token, issued);
    Check(ttl == 0 ? !times : times && times->issued == issued && times->expires == issued + ttl);
  }
  return 0;
}
