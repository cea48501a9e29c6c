#include "ui/world_score.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/scripted_http_client.h"

namespace {

TEST(WorldAddresses, QueriesOnVersionScript) {
  EXPECT_EQ(VersionCheckUrl("http://h:1"), "http://h:1/cgi/version.pl?version&prg=Klevaria");
  EXPECT_EQ(SubmissionUrl("http://h:1", "QW"), "http://h:1/cgi/version.pl?hs&prg=Klevaria&inf=QW");
  EXPECT_EQ(WorldTableUrl("http://h:1"), "http://h:1/cgi/version.pl?prg=Klevaria&show&type=0");
  EXPECT_FALSE(WorldServerBase().empty());
  EXPECT_NE(WorldServerBase().back(), '/');
}

TEST(SendWorldScore, SubmitsWithTheTokenAfterVersionCheck) {
  platform::ScriptedHttpClient http;
  http.QueueResponse("OK|1|Klevaria|600|abc123|");
  EXPECT_TRUE(SendWorldScore(http, "http://h", "Ann", 1234, "Msk"));
  ASSERT_EQ(http.Requests().size(), 2u);
  EXPECT_EQ(http.Requests()[0], VersionCheckUrl("http://h"));
  EXPECT_EQ(
      http.Requests()[1],
      SubmissionUrl("http://h", BitsToSymbols(BytesToBits(
                                    "type=0|name=Ann|score=1234|key=X|p=abc123|add=Msk|z=000"))));
}

TEST(SendWorldScore, FailedVersionCheckSendsNothingMore) {
  for (const char* answer : {"", "Service unavailable"}) {
    platform::ScriptedHttpClient http;
    http.QueueResponse(answer);
    EXPECT_FALSE(SendWorldScore(http, "http://h", "Ann", 1234, ""));
    EXPECT_EQ(http.Requests().size(), 1u);
  }
}

}  // namespace
