#include <gtest/gtest.h>
#include <xmp.h>

#include "tools/xmwrite/song_source.h"
#include "tools/xmwrite/xm_module.h"

namespace {

constexpr const char* kSong = R"(
title  Test
bpm    120
bar    4
instrument lead pluck volume 40
instrument pad  pad
instrument kick kick
track lead  lead notes
track pad   pad  chords centre g4 rhythm x-.x
track drums -    drums kit k=kick      # a comment
pattern A
  lead  | c4:2 f#4:1 r:1 | %
  pad   | C:4 | Am:1 G:3
  drums | k..K | ....
end
pattern B like A
  lead  | e5:4@20 | -:4
end
order A B A
restart B
)";

TEST(SongSource, NotesChordsAndDrumsBecomeCells) {
  const xm::Module m = xm::ParseSong(kSong);
  ASSERT_EQ(m.channels, 6);  // lead, three pad voices, drums, and one to make it even
  EXPECT_EQ(m.bpm, 120);
  EXPECT_EQ(m.order, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(m.restart, 1);
  ASSERT_EQ(m.patterns.size(), 2u);
  const xm::Pattern& a = m.patterns[0];
  ASSERT_EQ(a.rows, 8);
  auto cell = [&](const xm::Pattern& p, int row, int ch) {
    return p.cells[std::size_t(row * 6 + ch)];
  };
  EXPECT_EQ(cell(a, 0, 0).note, 49);  // c4 is C-4
  EXPECT_EQ(cell(a, 2, 0).note, 55);  // f#4
  EXPECT_EQ(cell(a, 3, 0).note, xm::kKeyOff);
  EXPECT_EQ(cell(a, 4, 0).note, 49);  // % repeated the bar
  // C laid within a fifth of G-4: E-4 G-4 C-5; the rhythm strikes, holds, releases, strikes.
  EXPECT_EQ(cell(a, 0, 1).note, 53);
  EXPECT_EQ(cell(a, 0, 2).note, 56);
  EXPECT_EQ(cell(a, 0, 3).note, 61);
  EXPECT_EQ(cell(a, 1, 1).note, 0);
  EXPECT_EQ(cell(a, 2, 1).note, xm::kKeyOff);
  EXPECT_EQ(cell(a, 3, 1).note, 53);
  // A chord starting on a held mark still strikes: G as D-4 G-4 B-4.
  EXPECT_EQ(cell(a, 5, 1).note, 51);
  EXPECT_EQ(cell(a, 5, 3).note, 60);
  EXPECT_EQ(cell(a, 0, 4).volume, 0x10 + 44);
  EXPECT_EQ(cell(a, 3, 4).volume, 0x10 + 64);  // capital: accent
  // B kept A's pad and drums and replaced the lead.
  const xm::Pattern& b = m.patterns[1];
  EXPECT_EQ(cell(b, 0, 0).note, 65);
  EXPECT_EQ(cell(b, 0, 0).volume, 0x10 + 20);
  EXPECT_EQ(cell(b, 4, 0).note, 0);
  EXPECT_EQ(cell(b, 0, 1).note, 53);

  // libxmp reads what we wrote.
  const auto bytes = xm::Write(m);
  xmp_context ctx = xmp_create_context();
  ASSERT_EQ(xmp_load_module_from_memory(ctx, bytes.data(), long(bytes.size())), 0);
  xmp_module_info info;
  xmp_get_module_info(ctx, &info);
  EXPECT_EQ(info.mod->chn, 6);
  EXPECT_EQ(info.mod->len, 3);
  EXPECT_EQ(info.mod->ins, 3);
  EXPECT_EQ(info.mod->rst, 1);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
}

TEST(SongSource, MistakesNameTheirLine) {
  const std::string head =
      "bar 4\ninstrument p pluck\ntrack lead p notes\ntrack d - drums kit k=p\npattern A\n";
  struct Case {
    std::string body, message;
  };
  const Case cases[] = {
      {"lead | c4:3 |\nend\norder A\n", "line 6: bar ' c4:3 ' is shorter than a bar"},
      {"lead | c4:5 |\nend\norder A\n", "line 6: bar ' c4:5 ' is longer than a bar"},
      {"lead | h4:4 |\nend\norder A\n", "line 6: 'h4' is not a note"},
      {"lead | c4:4 | c4:4\nd | k... |\nend\norder A\n", "line 5: track 'd' has 1 bars, not 2"},
      {"d | kx.. |\nend\norder A\n", "line 6: no drum for 'x'"},
      {"drum | k... |\nend\norder A\n", "line 6: unknown track 'drum'"},
      {"lead | c4:4 |\nend\norder B\n", "order names unknown pattern 'B'"},
      {"lead | c4:4 |\n", "pattern not closed"},
  };
  for (const Case& c : cases) {
    try {
      xm::ParseSong(head + c.body);
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const xm::SourceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " / wanted " << c.message;
    }
  }
}

}  // namespace
