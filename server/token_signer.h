// Version-check tokens that the server signs instead of remembering: any number of them costs
// nothing until one is used, they survive a restart, and every server holding the same key
// accepts them. Spending one (so it counts once) is the score store's job.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace world {

using TokenKey = std::array<std::uint8_t, 32>;

// Reads the key file, or creates it (mode 0600, 256 random bits as hex) when it does not exist.
// Several servers started at once on one file all end up with the same key. Throws
// std::runtime_error when the file cannot be read or written or holds no usable key.
TokenKey LoadOrCreateTokenKey(const std::string& path);

// Length of every token: short enough for the game's submission text.
inline constexpr std::size_t TokenChars = 48;

struct TokenTimes {
  std::int64_t issued = 0;   // Unix seconds
  std::int64_t expires = 0;  // the first second in which it is no longer accepted
};

class TokenSigner {
 public:
  // Throws std::runtime_error when the hash is not available.
  explicit TokenSigner(const TokenKey& key);
  ~TokenSigner();
  TokenSigner(const TokenSigner&) = delete;
  TokenSigner& operator=(const TokenSigner&) = delete;

  // A fresh token, valid from `now` for `ttl_seconds`: base64url of the format byte, the issue
  // time, the lifetime, random bits, and a MAC over all of them.
  std::string Issue(std::int64_t now, std::int64_t ttl_seconds) const;
  // The token's times when this key signed it and it has not expired at `now`.
  std::optional<TokenTimes> Check(std::string_view token, std::int64_t now) const;

 private:
  // HMAC-SHA-256 over the token's body into `out` (the first bytes of the MAC).
  void Mac(const std::uint8_t* body, std::size_t size, std::uint8_t* out,
           std::size_t out_size) const;

  // The hash states after the key's inner and outer pads: every MAC starts from copies of
  // them, so the key is hashed only once.
  EVP_MD_CTX* inner_ = nullptr;
  EVP_MD_CTX* outer_ = nullptr;
};

}  // namespace world
