// The replay format: what the writer writes, the reader reads back exactly; the reader takes
// nothing else.
#include "codecs/replay.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using replay::Entry;
using replay::Kind;

replay::Header FullHeader() {
  replay::Header h;
  h.game_version = "0.9.0";
  h.library = "libstdc++ 20230528";
  h.data_digest = 0x0123456789ABCDEFull;
  h.seed = 0xFEDCBA9876543210ull;
  h.frame_interval = 16;
  h.frame_counter = 200;
  h.mouse_moving_left = true;
  h.mouse_held = true;
  h.click_from_mouse = false;
  h.last_mouse_x = -41;
  h.hover_flags = 0x800003;
  h.menu_sel = 1;
  h.last_frame = -7;
  h.active = true;
  h.timers[1] = {true, -1500};
  h.timers[3] = {true, 90};
  return h;
}

// One entry of every kind, as a game makes them.
std::vector<Entry> EveryKind() {
  std::vector<Entry> e;
  auto add = [&e](Kind kind, std::uint64_t at, int x = 0, int y = 0, int shift = 0,
                  int button = 0, int states = 0) {
    Entry entry;
    entry.kind = kind;
    entry.at = at;
    entry.x = x;
    entry.y = y;
    entry.shift = static_cast<std::uint8_t>(shift);
    entry.button = static_cast<std::uint8_t>(button);
    entry.states = static_cast<std::uint8_t>(states);
    e.push_back(entry);
  };
  add(Kind::kRun, 10);
  add(Kind::kFrame, 10, 0, 0, 0, 0, 0b1010);
  add(Kind::kRun, 16);
  add(Kind::kSkippedFrame, 16);
  add(Kind::kKeyUp, 17, 0x6B, 0, 1);
  add(Kind::kKeyPress, 17, 0x0451);
  add(Kind::kMouseMove, 18, -3, 612, 4);
  add(Kind::kMouseDown, 18, 400, 300, 0, 1);
  add(Kind::kClick, 18);
  add(Kind::kMouseUp, 19, 400, 300, 0, 3);
  for (Kind k : {Kind::kCloseRequest, Kind::kActivate, Kind::kDeactivate, Kind::kMinimize,
                 Kind::kMaximize, Kind::kCaptionDoubleClick, Kind::kBoxClosed,
                 Kind::kHandlerError}) {
    add(k, 5000);
  }
  add(Kind::kRun, 1ull << 39);
  return e;
}

// A replay whose body is `raw`, deflated as the writer deflates: the writer's header for
// `header` and the size that `raw` has (or `stated`).
std::vector<std::uint8_t> WithBody(const std::vector<std::uint8_t>& raw, long stated = -1) {
  // The header is what the writer writes before an empty body: its size, 0, and a deflated
  // nothing.
  std::vector<std::uint8_t> bytes = replay::Write(FullHeader(), {});
  uLongf empty = compressBound(0);
  std::vector<std::uint8_t> scratch(empty);
  compress2(scratch.data(), &empty, nullptr, 0, Z_BEST_COMPRESSION);
  bytes.resize(bytes.size() - empty - 1);
  std::uint64_t size = stated < 0 ? raw.size() : static_cast<std::uint64_t>(stated);
  while (size >= 0x80) {
    bytes.push_back(static_cast<std::uint8_t>(size | 0x80));
    size >>= 7;
  }
  bytes.push_back(static_cast<std::uint8_t>(size));
  uLongf packed = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(packed);
  compress2(out.data(), &packed, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  bytes.insert(bytes.end(), out.begin(), out.begin() + static_cast<long>(packed));
  return bytes;
}

TEST(ReplayFormat, ReadsBackExactlyWhatWasWritten) {
  const std::vector<Entry> entries = EveryKind();
  const std::vector<std::uint8_t> bytes = replay::Write(FullHeader(), entries);
  std::string why;
  const auto r = replay::Read(bytes, &why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->header(), FullHeader());
  EXPECT_EQ(r->All(), entries);
  EXPECT_EQ(r->Entries(), entries.size());
  EXPECT_EQ(r->Frames(), 2u);
  EXPECT_EQ(r->Duration(), 1ull << 39);

  // A game with no entry at all is still a replay.
  const auto empty = replay::Read(replay::Write(FullHeader(), {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Entries(), 0u);
  EXPECT_TRUE(empty->Begin().Done());
}

TEST(ReplayFormat, ReadsOnlyWhatTheWriterWrites) {
  const std::vector<std::uint8_t> good = replay::Write(FullHeader(), EveryKind());
  // Every shorter cut, and anything more after it.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(replay::Read(std::span(good).first(n))) << "cut at " << n;
  }
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(replay::Read(longer));

  std::vector<std::uint8_t> other_magic = good;
  other_magic[0] = 'X';
  EXPECT_FALSE(replay::Read(other_magic));
  std::vector<std::uint8_t> other_version = good;
  other_version[4] = replay::kFormatVersion + 1;
  EXPECT_FALSE(replay::Read(other_version));

  // Bodies the writer never makes.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> body;
    long stated = -1;
  };
  const Case bad[] = {
      {"an unknown entry", {0x7F}},
      {"no entry kind 0", {0x00, 0x00}},
      {"a frame with states beyond the directions", {2, 0x10}},
      {"a key code beyond 255", {4, 0, 0x80, 0x02, 0}},
      {"a shift beyond Ctrl", {4, 0, 0x20, 8}},
      {"a character beyond Unicode", {5, 0, 0x80, 0x80, 0x44}},
      {"mouse button 0", {7, 0, 0, 0, 0, 0}},
      {"a pointer far off the window", {6, 0, 0, 0x80, 0x80, 0x10, 0}},
      {"a clock value written longer than it need be", {1, 0x80, 0x00}},
      {"an entry cut short", {6, 0, 0}},
      {"a body longer than stated", {1, 0, 1, 0}, 2},
      {"a body shorter than stated", {1, 0}, 3},
  };
  for (const Case& c : bad) EXPECT_FALSE(replay::Read(WithBody(c.body, c.stated))) << c.what;
  // ... while the same shapes in range are read.
  EXPECT_TRUE(replay::Read(WithBody({1, 0, 2, 0x0F, 4, 0, 0x7F, 7, 6, 0, 0, 0x81, 0x01, 0})));
}

TEST(ReplayFormat, TheDigestNamesTheBytes) {
  replay::Digest a, b, c;
  a.Add("Data/GameImgs.dxg");
  b.Add("Data/GameImgs.dxg");
  c.Add("Data/GameImgs.dxh");
  EXPECT_EQ(a.Value(), b.Value());
  EXPECT_NE(a.Value(), c.Value());
  EXPECT_EQ(replay::Digest().Value(), 0xcbf29ce484222325ull);  // FNV-1a's offset basis
}

}  // namespace
