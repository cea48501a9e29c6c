/*
 * Checks the parser of the game's pipe-separated score text and the decoder that reads the same
 * text from the game's encoded form. It also checks HTML escaping and the world table page.
 */
#include "server/submission.h"

#include <gtest/gtest.h>

#include "codecs/world_score.h"
#include "server/world_page.h"

namespace {

using world::ParseSubmissionText;

TEST(SubmissionParse, ReadsEveryField) {
  struct Case {
    std::string text, name, add;
    std::uint32_t score;
  };
  const Case cases[] = {
      {"type=0|name=Ann|score=5|key=X|p=tok|add=Msk|z=000", "Ann", "Msk", 5},
      {"type=0|name=|score=0|key=X|p=tok|add=|z=00", "", "", 0},
      // Player text may hold the separators themselves.
      {"type=0|name=a|b=c|score=7|key=X|p=tok|add=x|z=0|z=0", "a|b=c", "x|z=0", 7},
      {"type=0|name=|score=9|score=4294967295|key=X|p=tok|add=|z=", "|score=9", "", 4294967295u},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseSubmissionText(c.text);
    ASSERT_EQ(parsed.error, "") << c.text;
    EXPECT_EQ(parsed.submission.type, 0);
    EXPECT_EQ(parsed.submission.name, c.name) << c.text;
    EXPECT_EQ(parsed.submission.add, c.add) << c.text;
    EXPECT_EQ(parsed.submission.score, c.score) << c.text;
    EXPECT_EQ(parsed.submission.key, "X");
    EXPECT_EQ(parsed.submission.token, "tok");
  }
}

TEST(SubmissionParse, RefusesMalformedText) {
  // The cases show that type must be exactly "0" and the fields keep their order. The token is
  // required, padding after z= is zeros only, and the score is plain decimal within 32 bits. A
  // name over 12 characters, a note over 10 and a newline are refused.
  const char* bad[] = {
      "",
      "name=Ann|score=5|key=X|p=tok|add=|z=",
      "type=x|name=Ann|score=5|key=X|p=tok|add=|z=",
      "type=1|name=Ann|score=5|key=X|p=tok|add=|z=",  // only the one table the game sends to
      "type=00|name=Ann|score=5|key=X|p=tok|add=|z=",
      "type=0|name=Ann|score=5|key=X|p=tok|add=",       // no terminator
      "type=0|name=Ann|score=5|key=X|p=tok|add=|z=01",  // padding is only "0"
      "type=0|name=Ann|score=-5|key=X|p=tok|add=|z=",
      "type=0|name=Ann|score=4294967296|key=X|p=tok|add=|z=",
      "type=0|name=Ann|score=|key=X|p=tok|add=|z=",
      "type=0|name=Ann|score=5|p=tok|add=|z=",                   // fields out of place
      "type=0|name=Ann|score=5|key=X|p=|add=|z=",                // no token
      "type=0|name=ABCDEFGHIJKLM|score=5|key=X|p=tok|add=|z=",   // name over 12
      "type=0|name=Ann|score=5|key=X|p=tok|add=ABCDEFGHIJK|z=",  // note over 10
      "type=0|name=A\nn|score=5|key=X|p=tok|add=|z=",
  };
  for (const char* text : bad) {
    EXPECT_NE(ParseSubmissionText(text).error, "") << text;
  }
}

TEST(SubmissionDecode, FromTheGamesEncoding) {
  // The text is turned into bits and then symbols with the codec helpers, so decoding must give
  // back the same name bytes and score.
  const std::string text = BuildSubmissionText("\xC2\xE0\xF1\xFF", 1234, "tok", "");
  const auto parsed = world::DecodeSubmission(BitsToSymbols(BytesToBits(text)));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.submission.name, "\xC2\xE0\xF1\xFF");
  EXPECT_EQ(parsed.submission.score, 1234u);

  EXPECT_NE(world::DecodeSubmission("").error, "");
  EXPECT_NE(world::DecodeSubmission("qwerty").error, "");
  EXPECT_NE(world::DecodeSubmission(std::string(world::MaxSubmissionSymbols + 5, 'Q')).error, "");
}

TEST(WorldPage, EscapesAndConverts) {
  EXPECT_EQ(world::HtmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  // The row's name bytes must appear converted in a table cell. The note "<i>" must appear only
  // escaped, and no raw "<i>" may be anywhere in the page.
  const std::string page = world::RenderWorldPage({{"\xC2\xE0\xF1\xFF", 10, "<i>", 0}});
  EXPECT_NE(page.find("<td>Вася</td>"), std::string::npos);
  EXPECT_NE(page.find("&lt;i&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
}

}  // namespace
