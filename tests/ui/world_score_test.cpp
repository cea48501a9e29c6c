/*
 * Checks how the world-score client builds its server addresses and in what order SendWorldScore
 * talks to the server. A scripted HTTP client returns queued answers and records every request, so
 * the tests compare recorded URLs with the ones the address builders produce. The version check
 * comes first, and its answer supplies the token. An optional replay upload then goes to the given
 * uploader under that token, and the score submission follows. After a failed version check
 * nothing else is requested.
 */
#include "ui/world_score.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/scripted_http_client.h"

namespace {

TEST(WorldAddresses, QueriesOnVersionScript) {
  EXPECT_EQ(VersionCheckUrl("http://h:1"), "http://h:1/cgi/version.pl?version&prg=Klevaria");
  EXPECT_EQ(SubmissionUrl("http://h:1", "QW"), "http://h:1/cgi/version.pl?hs&prg=Klevaria&inf=QW");
  EXPECT_EQ(WorldTableUrl("http://h:1"), "http://h:1/cgi/version.pl?prg=Klevaria&show&type=0");
  EXPECT_EQ(ReplayUploadUrl("http://h:1", "aZ9-_"), "http://h:1/cgi/replay?prg=Klevaria&tk=aZ9-_");
  // A token is what the server said: nothing in it may add to the address.
  EXPECT_EQ(ReplayUploadUrl("http://h", "a&b=c#d/"),
            "http://h/cgi/replay?prg=Klevaria&tk=a%26b%3Dc%23d%2F");
  // The base has no trailing slash, because every builder above appends "/cgi/..." directly to it.
  EXPECT_FALSE(WorldServerBase().empty());
  EXPECT_NE(WorldServerBase().back(), '/');
}

TEST(SendWorldScore, SubmitsWithTheTokenAfterVersionCheck) {
  platform::ScriptedHttpClient http;
  // The queued version-check answer; its abc123 field comes back as p=abc123 in the submission
  // text below.
  http.QueueResponse("OK|1|Klevaria|600|abc123|");
  EXPECT_TRUE(SendWorldScore(http, "http://h", "Ann", 1234, "Msk"));
  ASSERT_EQ(http.Requests().size(), 2u);
  EXPECT_EQ(http.Requests()[0], VersionCheckUrl("http://h"));
  // The submission text goes through BytesToBits and then BitsToSymbols before it enters the URL,
  // so the expected URL is built with the same chain rather than spelled out.
  EXPECT_EQ(
      http.Requests()[1],
      SubmissionUrl("http://h", BitsToSymbols(BytesToBits(
                                    "type=0|name=Ann|score=1234|key=X|p=abc123|add=Msk|z=000"))));
}

// Both kinds of request in the order they were made.
class OrderedHttp : public platform::ScriptedHttpClient {
 public:
  // Requests() and Posts() of the base are kept apart, so this list interleaves GETs and POSTs to
  // show the order in which they were made.
  std::vector<std::string> order;
  std::string Get(const std::string& url) override {
    order.push_back("GET " + url);
    // Delegates, so the queued answers and the base's own recording still apply.
    return ScriptedHttpClient::Get(url);
  }
  std::string Post(const std::string& url, std::string_view body) override {
    order.push_back("POST " + url);
    return ScriptedHttpClient::Post(url, body);
  }
};

TEST(SendWorldScore, TheReplayGoesUnderTheTokenBeforeTheSubmissionWhateverItsAnswer) {
  const std::vector<std::uint8_t> replay = {'K', 'V', 'R', 'P', 0, 1};
  // A real acknowledgement and an empty answer must both leave the result true and the submission
  // unchanged.
  for (const char* upload_answer : {"OK\n", ""}) {
    OrderedHttp http;
    platform::ScriptedHttpClient uploads;
    http.QueueResponse("OK|1|Klevaria|600|abc123|");
    uploads.QueuePostResponse(upload_answer);
    EXPECT_TRUE(SendWorldScore(http, "http://h", "Ann", 1234, "", {&uploads, replay}));
    ASSERT_EQ(uploads.Posts().size(), 1u);
    EXPECT_EQ(uploads.Posts()[0].url, ReplayUploadUrl("http://h", "abc123"));
    // The length argument keeps the zero byte, which would end a plain C string early.
    EXPECT_EQ(uploads.Posts()[0].body, std::string("KVRP\0\1", 6));
    // The submission is byte for byte what it is without a replay.
    ASSERT_EQ(http.Requests().size(), 2u);
    // BuildSubmissionText with an empty addition gives the same text as a send without a replay.
    EXPECT_EQ(http.Requests()[1],
              SubmissionUrl("http://h", BitsToSymbols(BytesToBits(
                                            BuildSubmissionText("Ann", 1234, "abc123", "")))));
  }
  // Through one client the order shows: version check, upload, submission.
  OrderedHttp http;
  http.QueueResponse("OK|1|Klevaria|600|abc123|");
  // The client is also the uploader here, so its order list holds all three requests.
  EXPECT_TRUE(SendWorldScore(http, "http://h", "Ann", 1, "", {&http, replay}));
  ASSERT_EQ(http.order.size(), 3u);
  // rfind with position 0 only tests for the "GET " prefix.
  EXPECT_EQ(http.order[0].rfind("GET ", 0), 0u);
  EXPECT_EQ(http.order[1], "POST " + ReplayUploadUrl("http://h", "abc123"));
  EXPECT_EQ(http.order[2].rfind("GET ", 0), 0u);
}

TEST(SendWorldScore, FailedVersionCheckSendsNothingMore) {
  const std::vector<std::uint8_t> replay = {1, 2, 3};
  for (const char* answer : {"", "Service unavailable"}) {
    platform::ScriptedHttpClient http;
    http.QueueResponse(answer);
    // A replay is offered, yet neither answer leads to a POST.
    EXPECT_FALSE(SendWorldScore(http, "http://h", "Ann", 1234, "", {&http, replay}));
    EXPECT_EQ(http.Requests().size(), 1u);
    EXPECT_TRUE(http.Posts().empty());
  }
}

}  // namespace
