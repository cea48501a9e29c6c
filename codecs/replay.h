// A replay: what a single-player game was given, from its start to its end, so that the game's
// own rules can play it again and reach the same score. It holds the seed and the state the game
// started from, and then, in the order they came, every event the window delivered, every run
// of the timers that fired one (with its clock value) and each frame's input states. It holds
// nothing the rules compute.
//
//   header:  "KVRP", format version (1), game version, standard library, digest of Data/,
//            seed (8 bytes), frame interval, frame counter, pointer state, selection, timers
//   body:    the entries, deflated; its size before deflating comes first
//
// Numbers in the header are little-endian or LEB128 varints (signed ones zigzag-coded); clock
// values are milliseconds from the game's start, each entry's stored as its distance from the
// previous timed entry's. The reader accepts only what the writer can write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace replay {

inline constexpr std::uint8_t kFormatVersion = 1;
// Most the body may grow to before deflating: a little over ten hours of play.
inline constexpr std::size_t kMaxBodyBytes = 8u << 20;

// A timer as it stood when the game began: enabled or not, and its next tick relative to the
// start (negative for a tick that was already due).
struct TimerAtStart {
  bool enabled = false;
  std::int64_t due = 0;

  bool operator==(const TimerAtStart&) const = default;
};

struct Header {
  std::string game_version;  // what `klevaria --version` prints after the name
  std::string library;       // the C++ standard library the game was built with
  std::uint64_t data_digest = 0;
  std::uint64_t seed = 0;
  std::uint16_t frame_interval = 16;
  // The game state the start found, left over from the menus.
  std::uint8_t frame_counter = 0;
  bool mouse_moving_left = false;
  bool mouse_moving_right = false;
  bool mouse_held = false;
  bool click_from_mouse = true;
  std::int32_t last_mouse_x = 0;
  std::uint32_t hover_flags = 0;  // bit i: HoverFlags[i]
  std::uint8_t menu_sel = 0;
  // The frame timer's last tick (relative to the start, so 0 or less) and whether the program
  // was the active one; Timer1 to Timer5.
  std::int64_t last_frame = 0;
  bool active = true;
  std::array<TimerAtStart, 5> timers{};

  bool operator==(const Header&) const = default;
};

enum class Kind : std::uint8_t {
  kRun = 1,            // the timers ran, and fired at least one
  kFrame,              // a frame was drawn with these input states (during the last run)
  kSkippedFrame,       // a frame came, but the surface could not draw it
  kKeyUp,              // x: virtual-key code, shift
  kKeyPress,           // x: the character's code point
  kMouseMove,          // shift, x, y
  kMouseDown,          // button, shift, x, y
  kMouseUp,            // button, shift, x, y
  kClick,              // a left click, after its button went down
  kCloseRequest,       // the window's close box
  kActivate,           // the program became the active one
  kDeactivate,         // another program did
  kMinimize,
  kMaximize,
  kCaptionDoubleClick,
  kBoxClosed,     // a message box the game showed was closed
  kHandlerError,  // a handler failed; the game showed its error
};

// Input states a frame records: the four directions of the polled input, bit 0 Up to bit 3
// Right; nothing else steers.
inline constexpr std::uint8_t kStateBits = 0x0F;

struct Entry {
  Kind kind = Kind::kRun;
  std::uint8_t shift = 0;   // key and pointer events: Shift 1, Alt 2, Ctrl 4
  std::uint8_t button = 0;  // mouse buttons: 1 left, 2 middle, 3 right
  std::uint8_t states = 0;  // frames
  std::int32_t x = 0;       // pointer x, key code or code point
  std::int32_t y = 0;
  std::uint64_t at = 0;  // clock from the start; a frame carries its run's

  bool operator==(const Entry&) const = default;
};

// Whether an entry of this kind has a clock value of its own (frames happen inside a run).
constexpr bool Timed(Kind kind) { return kind != Kind::kFrame && kind != Kind::kSkippedFrame; }

// Builds a replay's bytes entry by entry, as a game is recorded.
class Writer {
 public:
  explicit Writer(Header header);
  // Entries must come in order: a timed entry's clock is never before the previous one's.
  void Add(const Entry& entry);
  std::size_t Frames() const { return frames_; }
  std::size_t BodyBytes() const { return body_.size(); }
  // The whole replay: header and deflated body.
  std::vector<std::uint8_t> Finish() const;

 private:
  Header header_;
  std::vector<std::uint8_t> body_;
  std::uint64_t last_at_ = 0;
  std::size_t frames_ = 0;
};

// A replay read and checked whole: its header, and its entries still encoded.
class Replay {
 public:
  const Header& header() const { return header_; }
  std::size_t Frames() const { return frames_; }
  std::size_t Entries() const { return entries_; }
  // The clock value of the last timed entry.
  std::uint64_t Duration() const { return duration_; }

  // The entries one after the other, as the game was given them.
  class Cursor {
   public:
    explicit Cursor(const Replay& replay) : replay_(&replay) {}
    bool Done() const;
    Entry Next();

   private:
    const Replay* replay_;
    std::size_t at_ = 0;
    std::uint64_t clock_ = 0;
  };
  Cursor Begin() const { return Cursor(*this); }
  std::vector<Entry> All() const;

 private:
  friend std::optional<Replay> Read(std::span<const std::uint8_t> bytes, std::string* why);
  Header header_;
  std::vector<std::uint8_t> body_;
  std::size_t frames_ = 0;
  std::size_t entries_ = 0;
  std::uint64_t duration_ = 0;
};

// The replay in `bytes`, or nullopt (with the reason in `why` when given) for anything the
// writer does not make: another magic or format version, a field out of its range, a body that
// does not inflate to exactly its stated size, an unknown entry, bytes left over.
std::optional<Replay> Read(std::span<const std::uint8_t> bytes, std::string* why = nullptr);

// A replay made of a header and entries, for tools and tests that edit one.
std::vector<std::uint8_t> Write(const Header& header, std::span<const Entry> entries);

// A 64-bit FNV-1a digest, for naming the data a game was played with.
class Digest {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  void Add(std::string_view text);
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace replay
