/*
 * Issues and checks stateless tokens that any server holding the same key can verify. A token is a
 * format byte, a six-byte issue time, a three-byte time to live and a ten-byte nonce, followed by
 * the first 16 bytes of an HMAC-SHA-256 over those 20 bytes, all in unpadded URL-safe base64.
 * LoadOrCreateTokenKey reads the shared key file, creating it first when it is missing.
 * TokenSigner keeps the key only as two primed hash states, which Mac copies for each token.
 */
#include "server/token_signer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "server/random_bytes.h"

namespace world {
namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kIssuedBytes = 6, kTtlBytes = 3, kNonceBytes = 10, kMacBytes = 16;
constexpr std::size_t kBodyBytes = 1 + kIssuedBytes + kTtlBytes + kNonceBytes;
constexpr std::size_t kTokenBytes = kBodyBytes + kMacBytes;
// The 20 body bytes plus 16 MAC bytes make 36, which base64 turns into 48 characters with no
// padding.
static_assert(kTokenBytes * 4 / 3 == TokenChars);
// Servers sharing a key may disagree a little about the time.
constexpr std::int64_t kClockSkew = 60;
constexpr std::int64_t kMaxTtl = (std::int64_t{1} << (8 * kTtlBytes)) - 1;

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Base64Url(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Bytes past the last whole group of three are dropped; kTokenBytes is a multiple of three, so
  // nothing is lost.
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Url[(v >> shift) & 63];
  }
  return out;
}

// Only whole groups: every token is a multiple of three bytes long.
bool FromBase64Url(std::string_view text, std::uint8_t* out) {
  // Each four characters yield three bytes, so out must hold text.size() / 4 * 3 bytes. Check
  // passes exactly TokenChars characters.
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char* at = std::strchr(kBase64Url, text[i + j]);
      // strchr also finds the string's own terminator, whose index 64 is not a six-bit value, so a
      // NUL character is refused separately.
      if (text[i + j] == '\0' || at == nullptr) return false;
      v = v << 6 | static_cast<std::uint32_t>(at - kBase64Url);
    }
    *out++ = static_cast<std::uint8_t>(v >> 16);
    *out++ = static_cast<std::uint8_t>(v >> 8);
    *out++ = static_cast<std::uint8_t>(v);
  }
  return true;
}

void PutBigEndian(std::uint8_t* out, std::size_t bytes, std::uint64_t value) {
  for (std::size_t i = bytes; i-- > 0; value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

std::uint64_t GetBigEndian(const std::uint8_t* in, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | in[i];
  return value;
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<TokenKey> ReadKey(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the only case that returns nothing, letting the caller create the key; any
    // other failure throws.
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error(SystemError("cannot read key file", path));
  }
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, n);
  ::close(fd);
  if (n < 0) throw std::runtime_error(SystemError("cannot read key file", path));
  // Trailing newlines, carriage returns and spaces are allowed, so the newline CreateKey writes,
  // or a hand edit, still reads.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  TokenKey key{};
  bool ok = text.size() == key.size() * 2;
  for (std::size_t i = 0; ok && i < key.size(); ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok) throw std::runtime_error("key file " + path + " does not hold 64 hex digits");
  return key;
}

// Written under a temporary name and linked into place, so a concurrent reader never sees a
// half-written key and a concurrent creator loses cleanly.
void CreateKey(const std::string& path) {
  TokenKey key;
  RandomBytes(key.data(), key.size());
  std::string text;
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto b : key) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += '\n';
  OPENSSL_cleanse(key.data(), key.size());
  std::uint8_t tag[8];
  RandomBytes(tag, sizeof tag);
  // Each random byte adds one hex digit from its low four bits, so concurrent creators pick
  // different temporary files.
  std::string temp = path + ".new-";
  for (const auto b : tag) temp += kHex[b & 15];
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(SystemError("cannot create key file", temp));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  OPENSSL_cleanse(text.data(), text.size());
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    throw std::runtime_error(SystemError("cannot write key file", temp));
  }
  // Unlike rename, link fails with EEXIST rather than replacing a file, so in a race the first key
  // stays and the loser's is discarded; the temporary name is removed either way.
  const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (!linked && link_errno != EEXIST) {
    errno = link_errno;
    throw std::runtime_error(SystemError("cannot create key file", path));
  }
}

}  // namespace

TokenKey LoadOrCreateTokenKey(const std::string& path) {
  if (auto key = ReadKey(path)) return *key;
  CreateKey(path);
  // This read sees the key made here or by a concurrent creator, and comes back empty only if the
  // file was removed in between.
  if (auto key = ReadKey(path)) return *key;
  throw std::runtime_error("key file " + path + " vanished");
}

TokenSigner::TokenSigner(const TokenKey& key) : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()) {
  std::uint8_t pad[64];
  static_assert(sizeof pad >= std::tuple_size_v<TokenKey>);
  bool ok = inner_ && outer_;
  // HMAC keying: the key, zero-padded to the 64-byte SHA-256 block, is XORed with 0x36 for the
  // inner state and 0x5c for the outer, and each state absorbs that block once here.
  for (const auto& [ctx, byte] : {std::pair{inner_, 0x36}, std::pair{outer_, 0x5c}}) {
    for (std::size_t i = 0; i < sizeof pad; ++i) {
      pad[i] = static_cast<std::uint8_t>((i < key.size() ? key[i] : 0) ^ byte);
    }
    ok = ok && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx, pad, sizeof pad) == 1;
  }
  OPENSSL_cleanse(pad, sizeof pad);
  if (!ok) {
    EVP_MD_CTX_free(inner_);
    EVP_MD_CTX_free(outer_);
    throw std::runtime_error("no SHA-256 for tokens");
  }
}

TokenSigner::~TokenSigner() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
}

void TokenSigner::Mac(const std::uint8_t* body, std::size_t size, std::uint8_t* out,
                      std::size_t out_size) const {
  std::uint8_t hash[EVP_MAX_MD_SIZE];
  unsigned hash_size = 0;
  EVP_MD_CTX* work = EVP_MD_CTX_new();
  // The inner state absorbs the body, then the outer state absorbs the inner hash. inner_ and
  // outer_ are only copied from and never advanced.
  const bool ok =
      work && EVP_MD_CTX_copy_ex(work, inner_) == 1 && EVP_DigestUpdate(work, body, size) == 1 &&
      EVP_DigestFinal_ex(work, hash, &hash_size) == 1 && EVP_MD_CTX_copy_ex(work, outer_) == 1 &&
      EVP_DigestUpdate(work, hash, hash_size) == 1 &&
      EVP_DigestFinal_ex(work, hash, &hash_size) == 1 && hash_size >= out_size;
  EVP_MD_CTX_free(work);
  if (!ok) throw std::runtime_error("cannot sign token");
  std::memcpy(out, hash, out_size);
}

std::string TokenSigner::Issue(std::int64_t now, std::int64_t ttl_seconds) const {
  std::uint8_t token[kTokenBytes];
  std::uint8_t* at = token;
  *at++ = kFormat;
  PutBigEndian(at, kIssuedBytes, static_cast<std::uint64_t>(now));
  at += kIssuedBytes;
  // A negative time to live becomes 0, giving a token that expires at its issue time.
  PutBigEndian(at, kTtlBytes,
               static_cast<std::uint64_t>(std::clamp<std::int64_t>(ttl_seconds, 0, kMaxTtl)));
  at += kTtlBytes;
  RandomBytes(at, kNonceBytes);
  Mac(token, kBodyBytes, token + kBodyBytes, kMacBytes);
  return Base64Url(token, kTokenBytes);
}

std::optional<TokenTimes> TokenSigner::Check(std::string_view text, std::int64_t now) const {
  std::uint8_t token[kTokenBytes];
  if (text.size() != TokenChars || !FromBase64Url(text, token)) return std::nullopt;
  if (token[0] != kFormat) return std::nullopt;
  std::uint8_t mac[kMacBytes];
  Mac(token, kBodyBytes, mac, kMacBytes);
  // The comparison takes the same time wherever the bytes differ, and the times are read only
  // after the MAC matches.
  if (CRYPTO_memcmp(mac, token + kBodyBytes, kMacBytes) != 0) return std::nullopt;
  TokenTimes times;
  times.issued = static_cast<std::int64_t>(GetBigEndian(token + 1, kIssuedBytes));
  times.expires =
      times.issued + static_cast<std::int64_t>(GetBigEndian(token + 1 + kIssuedBytes, kTtlBytes));
  // Rejects expired tokens and tokens issued more than kClockSkew seconds ahead of this server:
  // issued 1000 with ttl 300 passes for now from 940 to 1299.
  if (now >= times.expires || times.issued > now + kClockSkew) return std::nullopt;
  return times;
}

}  // namespace world
