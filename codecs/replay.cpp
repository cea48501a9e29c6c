/*
 * Writes and reads a replay: an uncompressed header, then the body size as a varint, then the
 * zlib-compressed body of entries. Writer encodes each entry into body_ as Add is called, storing
 * a timed entry's time as the gap since the last one; Finish then prepends the header and
 * compresses. Read checks the header, inflates the body to exactly the stated size, and parses
 * every entry once, both to count them and to reject bad data. Cursor::Next can then decode
 * entries one at a time without checking. Digest is a separate running xor-and-multiply hash over
 * bytes.
 */
#include "codecs/replay.h"

#include <zlib.h>

#include <algorithm>

namespace replay {
namespace {

constexpr std::string_view kMagic = "KVRP";
// Text lengths are stored in one byte, so both limits must stay at or below 255.
constexpr std::size_t kMaxVersion = 32;
constexpr std::size_t kMaxLibrary = 64;
// Clock values and timer offsets stay within this many milliseconds (about 35 years).
constexpr std::uint64_t kMaxClock = 1ull << 40;
// Pointer coordinates are clamped to ±this on write and checked against it on read.
constexpr std::int32_t kMaxPointer = 65535;
// Only the low 24 hover bits are written, and a header with any higher bit fails to read.
constexpr int kHoverFlagCount = 24;

// Bits of the header's one flag byte; ReadHeader rejects any bit not listed here.
enum Flag : std::uint8_t {
  kMovingLeft = 1,
  kMovingRight = 2,
  kHeld = 4,
  kClickFromMouse = 8,
  kActive = 16,
};

// ---- Writing ------------------------------------------------------------------------------------

void PutByte(std::vector<std::uint8_t>& out, std::uint8_t b) { out.push_back(b); }

// Low byte first: v=0x0102 with 2 bytes writes 02 01.
void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seven bits per byte, lowest first, with the high bit meaning more bytes follow: 300 gives AC 02.
// This always makes the shortest form, which Bytes::Varint insists on.
void PutVarint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Zigzag mapping keeps small negatives short: 0→0, -1→1, 1→2, -2→3.
void PutSigned(std::vector<std::uint8_t>& out, std::int64_t v) {
  PutVarint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

// Text longer than `max` is cut, and the length goes in one byte before the raw bytes.
void PutText(std::vector<std::uint8_t>& out, std::string_view text, std::size_t max) {
  text = text.substr(0, max);
  PutByte(out, static_cast<std::uint8_t>(text.size()));
  for (const char c : text) PutByte(out, static_cast<std::uint8_t>(c));
}

// The field order here must be exactly the order ReadHeader checks them in.
void PutHeader(std::vector<std::uint8_t>& out, const Header& h) {
  for (const char c : kMagic) PutByte(out, static_cast<std::uint8_t>(c));
  PutByte(out, kFormatVersion);
  PutText(out, h.game_version, kMaxVersion);
  PutText(out, h.library, kMaxLibrary);
  PutLittle(out, h.data_digest, 8);
  PutLittle(out, h.seed, 8);
  PutLittle(out, h.frame_interval, 2);
  PutByte(out, h.frame_counter);
  PutByte(out, static_cast<std::uint8_t>((h.mouse_moving_left ? kMovingLeft : 0) |
                                         (h.mouse_moving_right ? kMovingRight : 0) |
                                         (h.mouse_held ? kHeld : 0) |
                                         (h.click_from_mouse ? kClickFromMouse : 0) |
                                         (h.active ? kActive : 0)));
  PutSigned(out, h.last_mouse_x);
  PutLittle(out, h.hover_flags & ((1u << kHoverFlagCount) - 1), 4);
  PutByte(out, h.menu_sel);
  PutSigned(out, h.last_frame);
  for (const TimerAtStart& t : h.timers) {
    PutByte(out, t.enabled ? 1 : 0);
    PutSigned(out, t.due);
  }
}

// A timed entry stores its gap from the previous timed entry. A time earlier than last_at stores
// 0, and last_at never moves back, so times 100, 90, 130 store 100, 0, 30 and read back as 100,
// 100, 130.
void PutEntry(std::vector<std::uint8_t>& out, const Entry& e, std::uint64_t& last_at) {
  PutByte(out, static_cast<std::uint8_t>(e.kind));
  if (Timed(e.kind)) {
    PutVarint(out, e.at >= last_at ? e.at - last_at : 0);
    last_at = std::max(last_at, e.at);
  }
  switch (e.kind) {
    case Kind::kFrame:
      PutByte(out, e.states & kStateBits);
      break;
    case Kind::kKeyUp:
      // Only the low 8 bits are kept, which matches the reader's limit of 0xFF.
      PutVarint(out, static_cast<std::uint32_t>(e.x) & 0xFF);
      PutByte(out, e.shift & 7);
      break;
    case Kind::kKeyPress:
      // Clamped to the Unicode range, the same bound ReadEntry checks.
      PutVarint(out, static_cast<std::uint32_t>(std::clamp(e.x, 0, 0x10FFFF)));
      break;
    case Kind::kMouseDown:
    case Kind::kMouseUp:
      PutByte(out, e.button);
      [[fallthrough]];
    case Kind::kMouseMove:
      PutByte(out, e.shift & 7);
      PutSigned(out, std::clamp(e.x, -kMaxPointer, kMaxPointer));
      PutSigned(out, std::clamp(e.y, -kMaxPointer, kMaxPointer));
      break;
    default:
      break;
  }
}

// ---- Reading ------------------------------------------------------------------------------------

class Bytes {
 public:
  // A read cursor over a span. Every read returns false instead of running past the end; a failed
  // Varint or Text may already have moved the cursor.
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  bool Empty() const { return at_ == data_.size(); }
  std::size_t Left() const { return data_.size() - at_; }
  std::span<const std::uint8_t> Rest() const { return data_.subspan(at_); }

  bool Byte(std::uint8_t& out) {
    if (Empty()) return false;
    out = data_[at_++];
    return true;
  }
  bool Little(std::uint64_t& out, int bytes) {
    if (Left() < static_cast<std::size_t>(bytes)) return false;
    out = 0;
    for (int i = 0; i < bytes; ++i) out |= static_cast<std::uint64_t>(data_[at_++]) << (8 * i);
    return true;
  }
  // The shortest encoding only, as the writer makes it.
  bool Varint(std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b;
      if (!Byte(b)) return false;
      // The tenth byte carries only bit 63, so any value above 1 there would overflow 64 bits.
      if (shift == 63 && b > 1) return false;
      out |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      // A last byte of zero after a continuation byte, as in 80 00 for zero, is a
      // longer-than-needed encoding and is rejected. Only a lone 00 encodes zero.
      if ((b & 0x80) == 0) return b != 0 || shift == 0;
    }
    // Ten continuation bytes with no end is rejected.
    return false;
  }
  bool Signed(std::int64_t& out, std::int64_t min, std::int64_t max) {
    std::uint64_t v;
    if (!Varint(v)) return false;
    // Undoes PutSigned's mapping: 3 gives -2, 2 gives 1. The result must then fall within [min,
    // max].
    out = static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    return out >= min && out <= max;
  }
  bool Text(std::string& out, std::size_t max) {
    std::uint8_t size;
    if (!Byte(size) || size > max || Left() < size) return false;
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(at_),
               data_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
    at_ += size;
    // Only printable ASCII, 0x20 to 0x7E, is accepted in header text.
    return std::all_of(out.begin(), out.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

bool ReadHeader(Bytes& in, Header& h) {
  std::uint64_t v = 0;
  std::uint8_t b = 0;
  for (const char c : kMagic) {
    if (!in.Byte(b) || b != static_cast<std::uint8_t>(c)) return false;
  }
  if (!in.Byte(b) || b != kFormatVersion) return false;
  if (!in.Text(h.game_version, kMaxVersion) || !in.Text(h.library, kMaxLibrary)) return false;
  if (!in.Little(h.data_digest, 8) || !in.Little(h.seed, 8)) return false;
  if (!in.Little(v, 2)) return false;
  h.frame_interval = static_cast<std::uint16_t>(v);
  if (!in.Byte(h.frame_counter) || !in.Byte(b)) return false;
  // Any flag bit outside the five known ones rejects the header.
  if (b & ~(kMovingLeft | kMovingRight | kHeld | kClickFromMouse | kActive)) return false;
  h.mouse_moving_left = b & kMovingLeft;
  h.mouse_moving_right = b & kMovingRight;
  h.mouse_held = b & kHeld;
  h.click_from_mouse = b & kClickFromMouse;
  h.active = b & kActive;
  std::int64_t s = 0;
  if (!in.Signed(s, INT32_MIN, INT32_MAX)) return false;
  h.last_mouse_x = static_cast<std::int32_t>(s);
  if (!in.Little(v, 4) || v >> kHoverFlagCount) return false;
  h.hover_flags = static_cast<std::uint32_t>(v);
  if (!in.Byte(h.menu_sel)) return false;
  const auto clock = static_cast<std::int64_t>(kMaxClock);
  // The last frame time must be between -kMaxClock and 0, and each timer's due time within
  // ±kMaxClock.
  if (!in.Signed(h.last_frame, -clock, 0)) return false;
  for (TimerAtStart& t : h.timers) {
    if (!in.Byte(b) || b > 1 || !in.Signed(t.due, -clock, clock)) return false;
    t.enabled = b == 1;
  }
  return true;
}

// One entry from `in`; the clock runs on from `clock`.
bool ReadEntry(Bytes& in, std::uint64_t& clock, Entry& e) {
  std::uint8_t tag = 0;
  // The tag must lie between kRun and kHandlerError inclusive; anything else ends reading with
  // "bad entry".
  if (!in.Byte(tag) || tag < static_cast<std::uint8_t>(Kind::kRun) ||
      tag > static_cast<std::uint8_t>(Kind::kHandlerError)) {
    return false;
  }
  // Reset so that fields this kind does not carry keep their defaults, not values left over from
  // the entry before.
  e = Entry{};
  e.kind = static_cast<Kind>(tag);
  std::uint64_t v = 0;
  if (Timed(e.kind)) {
    // Checking against kMaxClock minus clock keeps clock+v at or below kMaxClock without overflow.
    // Because clock never exceeds kMaxClock, the subtraction cannot wrap.
    if (!in.Varint(v) || v > kMaxClock - clock) return false;
    clock += v;
  }
  // An untimed entry takes the time of the last timed one.
  e.at = clock;
  std::int64_t s = 0;
  switch (e.kind) {
    case Kind::kFrame:
      return in.Byte(e.states) && (e.states & ~kStateBits) == 0;
    case Kind::kKeyUp:
      if (!in.Varint(v) || v > 0xFF || !in.Byte(e.shift) || e.shift > 7) return false;
      e.x = static_cast<std::int32_t>(v);
      return true;
    case Kind::kKeyPress:
      if (!in.Varint(v) || v > 0x10FFFF) return false;
      e.x = static_cast<std::int32_t>(v);
      return true;
    case Kind::kMouseDown:
    case Kind::kMouseUp:
      // Only buttons 1–3 are valid. Down and up then share the shift and coordinate fields with
      // move.
      if (!in.Byte(e.button) || e.button < 1 || e.button > 3) return false;
      [[fallthrough]];
    case Kind::kMouseMove:
      if (!in.Byte(e.shift) || e.shift > 7) return false;
      if (!in.Signed(s, -kMaxPointer, kMaxPointer)) return false;
      e.x = static_cast<std::int32_t>(s);
      if (!in.Signed(s, -kMaxPointer, kMaxPointer)) return false;
      e.y = static_cast<std::int32_t>(s);
      return true;
    default:
      return true;
  }
}

// The reason is stored only when the caller passed somewhere to put it. The nullopt converts to
// any optional return type.
std::nullopt_t Fail(std::string* why, const char* what) {
  if (why) *why = what;
  return std::nullopt;
}

}  // namespace

Writer::Writer(Header header) : header_(std::move(header)) {}

// Both frames and skipped frames are counted. The entry's bytes are appended at once, so Finish
// needs no copy of the entries.
void Writer::Add(const Entry& entry) {
  if (entry.kind == Kind::kFrame || entry.kind == Kind::kSkippedFrame) ++frames_;
  PutEntry(body_, entry, last_at_);
}

// Finish is const and can be called more than once. The body size goes before the compressed
// bytes. If compression fails, only the header and size are returned.
std::vector<std::uint8_t> Writer::Finish() const {
  std::vector<std::uint8_t> out;
  PutHeader(out, header_);
  PutVarint(out, body_.size());
  // compressBound is the largest output compress2 can make for this input, so the buffer fits;
  // compress2 then sets `packed` to the real length, which the final resize keeps.
  uLongf packed = compressBound(static_cast<uLong>(body_.size()));
  const std::size_t at = out.size();
  out.resize(at + packed);
  if (compress2(out.data() + at, &packed, body_.data(), static_cast<uLong>(body_.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    out.resize(at);
    return out;
  }
  out.resize(at + packed);
  return out;
}

std::vector<std::uint8_t> Write(const Header& header, std::span<const Entry> entries) {
  Writer writer(header);
  for (const Entry& e : entries) writer.Add(e);
  return writer.Finish();
}

std::optional<Replay> Read(std::span<const std::uint8_t> bytes, std::string* why) {
  Bytes in(bytes);
  Replay r;
  if (!ReadHeader(in, r.header_)) return Fail(why, "bad header");
  std::uint64_t size = 0;
  // The size is capped before anything is allocated for it.
  if (!in.Varint(size) || size > kMaxBodyBytes) return Fail(why, "bad body size");
  // The stream must end exactly with the input, giving exactly the stated size: one byte more
  // of room shows a stream that would give more.
  r.body_.resize(size + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Fail(why, "no memory");
  const std::span<const std::uint8_t> packed = in.Rest();
  z.next_in = const_cast<Bytef*>(packed.data());
  // Input longer than UINT32_MAX is clamped, so total_in cannot reach packed.size() and the check
  // below rejects it.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), UINT32_MAX));
  z.next_out = r.body_.data();
  z.avail_out = static_cast<uInt>(size + 1);
  const int rc = inflate(&z, Z_FINISH);
  // Rejected cases: a stream that would give more than `size` fills the spare byte and does not
  // end; trailing bytes after the stream leave avail_in above zero; a short stream gives total_out
  // below size.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && z.total_in == packed.size() &&
                     z.total_out == size;
  inflateEnd(&z);
  if (!whole) return Fail(why, "bad body");
  // Drops the spare byte, which the whole-check has already shown was never written.
  r.body_.resize(size);

  // Every entry is parsed once here, so Cursor can skip checks later. Untimed entries are counted
  // as frames, and the clock after the last entry becomes the duration.
  Bytes body(r.body_);
  std::uint64_t clock = 0;
  while (!body.Empty()) {
    Entry e;
    if (!ReadEntry(body, clock, e)) return Fail(why, "bad entry");
    ++r.entries_;
    if (!Timed(e.kind)) ++r.frames_;
  }
  r.duration_ = clock;
  return r;
}

bool Replay::Cursor::Done() const { return at_ >= replay_->body_.size(); }

Entry Replay::Cursor::Next() {
  Bytes in(std::span<const std::uint8_t>(replay_->body_).subspan(at_));
  Entry e;
  // The body was checked whole when it was read.
  ReadEntry(in, clock_, e);
  // `in` covers only the bytes from at_ onward, so the body size minus what is left gives the new
  // absolute offset.
  at_ = replay_->body_.size() - in.Left();
  return e;
}

std::vector<Entry> Replay::All() const {
  std::vector<Entry> out;
  out.reserve(entries_);
  // Reserving entries_ sizes the vector exactly, since Read counted every entry.
  for (Cursor c = Begin(); !c.Done();) out.push_back(c.Next());
  return out;
}

// For each byte, the hash xors the byte in and then multiplies by the constant, wrapping at 64
// bits. Because it goes byte by byte in order, adding the data in pieces gives the same value as
// adding it all at once.
void Digest::Add(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    value_ ^= b;
    value_ *= 0x100000001b3ull;
  }
}

// The text's chars are hashed as their raw bytes, with no conversion.
void Digest::Add(std::string_view text) {
  Add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace replay
