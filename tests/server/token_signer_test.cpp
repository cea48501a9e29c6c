#include "server/token_signer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

class TokenKeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/klevaria-key-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
  EXPECT_FALSE(signer.Check(token, t + 600));
  EXPECT_FALSE(signer.Check(token, t - 3600));  // issued far in the future: not by our clocks
  EXPECT_TRUE(world::TokenSigner(key).Check(token, t));  // another server with the same key
  world::TokenKey other = key;
  other[0] ^= 1;
  EXPECT_FALSE(world::TokenSigner(other).Check(token, t));
}

TEST(TokenSigner, AnyChangedCharacterIsRefused) {
  const world::TokenSigner signer(world::TokenKey{});
  const std::string token = signer.Issue(1700000000, 600);
  for (std::size_t i = 0; i < token.size(); ++i) {
    std::string changed = token;
    changed[i] = changed[i] == 'x' ? 'y' : 'x';
    EXPECT_FALSE(signer.Check(changed, 1700000000)) << i;
  }
  EXPECT_FALSE(signer.Check("", 1700000000));
  EXPECT_FALSE(signer.Check(token + "A", 1700000000));
  EXPECT_FALSE(signer.Check(std::string(token.size(), '|'), 1700000000));
}

}  // namespace
