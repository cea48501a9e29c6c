/*
 * Checks two pieces of server bookkeeping. A TokenBook that holds two tokens drops the earliest
 * when a third is issued and lets each kept token be redeemed once. A SubmissionLimiter with an
 * allowance of two keeps a separate count for each address.
 */
#include "server/token_book.h"

#include <gtest/gtest.h>

#include "server/submission_limiter.h"

namespace {

TEST(TokenBook, FloodPushesOutTheOldest) {
  world::TokenBook book(std::chrono::seconds(60), 2);
  const std::string a = book.Issue(), b = book.Issue(), c = book.Issue();
  EXPECT_FALSE(book.Redeem(a));
  EXPECT_TRUE(book.Redeem(b));
  EXPECT_TRUE(book.Redeem(c));
  EXPECT_FALSE(book.Redeem(c));
  EXPECT_FALSE(book.Redeem(""));
}

TEST(SubmissionLimiter, CountsEachAddressApart) {
  world::SubmissionLimiter limiter(2, std::chrono::seconds(3600));
  EXPECT_TRUE(limiter.Allow("10.0.0.1"));
  EXPECT_TRUE(limiter.Allow("10.0.0.1"));
  EXPECT_FALSE(limiter.Allow("10.0.0.1"));
  EXPECT_TRUE(limiter.Allow("10.0.0.2"));
}

}  // namespace
