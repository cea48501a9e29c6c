/*
 * Tests the server's token key file and the token signer. A fixture gives each test a fresh
 * temporary directory. The key-file tests check that a key is created with owner-only permissions,
 * read back unchanged, and shared by servers starting at the same moment, and that an unusable
 * file throws. The signer tests check a token's length, alphabet and validity window and its
 * dependence on the key. They also check that its MAC matches an HMAC-SHA-256 computed here with
 * OpenSSL after decoding the token by hand.
 */
#include "server/token_signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

class TokenKeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is held in a
    // modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "klevaria-key-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TokenKeyFile, CreatedPrivateOnceAndReadBackAlike) {
  const std::string path = dir_ + "/world.key";
  const world::TokenKey first = world::LoadOrCreateTokenKey(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Loading the same path again returns the stored key, while a new path gets a key of its own.
  EXPECT_EQ(world::LoadOrCreateTokenKey(path), first);
  EXPECT_NE(world::LoadOrCreateTokenKey(dir_ + "/other.key"), first);
  // Nothing but the key itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

TEST_F(TokenKeyFile, ServersStartingTogetherShareOneKey) {
  const std::string path = dir_ + "/world.key";
  std::vector<world::TokenKey> keys(8);
  std::vector<std::thread> starts;
  for (auto& key : keys)
    starts.emplace_back([&key, &path] { key = world::LoadOrCreateTokenKey(path); });
  for (auto& t : starts) t.join();
  for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
}

TEST_F(TokenKeyFile, UnusableFileStopsStartUp) {
  const std::string path = dir_ + "/world.key";
  std::ofstream(path) << "not a key\n";
  EXPECT_THROW(world::LoadOrCreateTokenKey(path), std::runtime_error);
  // A path whose parent directory does not exist must throw as well.
  EXPECT_THROW(world::LoadOrCreateTokenKey(dir_ + "/missing/world.key"), std::runtime_error);
}

TEST(TokenSigner, ValidFromIssueUntilExpiry) {
  world::TokenKey key{};
  key[5] = 42;
  const world::TokenSigner signer(key);
  const std::int64_t t = 1700000000;
  const std::string token = signer.Issue(t, 600);
  EXPECT_EQ(token.size(), world::TokenChars);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  for (int i = 0; i < 100000; ++i) signer.Issue(t, 600);  // issuing keeps nothing
  const auto times = signer.Check(token, t + 599);
  ASSERT_TRUE(times);
  EXPECT_EQ(times->issued, t);
  EXPECT_EQ(times->expires, t + 600);
  // Expiry is exclusive: at exactly issued + 600 the token is refused, while one second earlier it
  // passed.
  EXPECT_FALSE(signer.Check(token, t + 600));
  EXPECT_FALSE(signer.Check(token, t - 3600));  // issued far in the future: not by our clocks
  EXPECT_TRUE(world::TokenSigner(key).Check(token, t));  // another server with the same key
  world::TokenKey other = key;
  other[0] ^= 1;
  EXPECT_FALSE(world::TokenSigner(other).Check(token, t));
}

// The MAC is standard HMAC-SHA-256 (cut to 16 bytes) over the token's first 20 bytes.
TEST(TokenSigner, MacIsHmacSha256) {
  world::TokenKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  const std::string token = world::TokenSigner(key).Issue(1700000000, 600);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<std::uint8_t> bytes;
  // Every four characters of the URL-safe base64 alphabet carry 24 bits, which are unpacked into
  // three bytes. The 48 characters of a token give the 36 bytes asserted below.
  for (std::size_t i = 0; i < token.size(); i += 4) {
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j)
      v = v << 6 | static_cast<std::uint32_t>(alphabet.find(token[i + j]));
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  }
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes[0], 1);  // format
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  // The MAC covers the first 20 bytes. The remaining 16 bytes must equal the leading 16 bytes of
  // the full 32-byte HMAC.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes.data(), 20, mac, &size);
  EXPECT_TRUE(std::equal(bytes.begin() + 20, bytes.end(), mac));
}

TEST(TokenSigner, AnyChangedCharacterIsRefused) {
  const world::TokenSigner signer(world::TokenKey{});
  const std::string token = signer.Issue(1700000000, 600);
  for (std::size_t i = 0; i < token.size(); ++i) {
    std::string changed = token;
    // Each swap stays inside the alphabet, so a refusal cannot come from a character the decoder
    // does not know.
    changed[i] = changed[i] == 'x' ? 'y' : 'x';
    EXPECT_FALSE(signer.Check(changed, 1700000000)) << i;
  }
  EXPECT_FALSE(signer.Check("", 1700000000));
  EXPECT_FALSE(signer.Check(token + "A", 1700000000));
  // '|' lies outside the alphabet, so a token of the right length made of it is still refused.
  EXPECT_FALSE(signer.Check(std::string(token.size(), '|'), 1700000000));
}

}  // namespace
