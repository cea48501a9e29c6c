// Bounds-checked little-endian reading and writing of the service's datagrams and packets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/session_wire.h"

namespace wire_io {

using session_wire::Bytes;

// Appends little-endian fields to one growing buffer; Take hands the buffer over, so call it once
// after the last write.
class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  // Writes a one-byte length, then the bytes ClipName leaves; Reader::Name reads this back and
  // refuses a length above kMaxNameLength.
  void Name(std::string_view name) {
    std::string clipped = session_wire::ClipName(name);
    U8(static_cast<std::uint8_t>(clipped.size()));
    out_.insert(out_.end(), clipped.begin(), clipped.end());
  }
  Bytes Take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Every read checks the bounds; once a read fails, all later reads fail too.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && pos_ == bytes_.size(); }
  std::size_t Left() const { return ok_ ? bytes_.size() - pos_ : 0; }

  // Assembles size bytes least significant first, e.g. bytes 34 12 give 0x1234; on a short buffer
  // it returns 0, consumes nothing and leaves the reader failed.
  std::uint64_t Uint(int size) {
    if (!Need(size)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += size;
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Uint(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Uint(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Uint(4)); }
  std::uint64_t U64() { return Uint(8); }
  // On failure the array comes back zero-filled and the position stays put.
  template <std::size_t N>
  std::array<std::uint8_t, N> Array() {
    std::array<std::uint8_t, N> out{};
    if (Need(N)) {
      std::copy_n(bytes_.begin() + pos_, N, out.begin());
      pos_ += N;
    }
    return out;
  }
  std::string Name() {
    std::size_t size = U8();
    if (size > session_wire::kMaxNameLength || !Need(size)) {
      ok_ = false;
      return {};
    }
    std::string out(bytes_.begin() + pos_, bytes_.begin() + pos_ + size);
    pos_ += size;
    return out;
  }
  // Takes every byte from the position to the end without consulting ok_, and leaves the position
  // at the end.
  Bytes Rest() {
    Bytes out(bytes_.begin() + pos_, bytes_.end());
    pos_ = bytes_.size();
    return out;
  }

 private:
  // pos_ never passes the end, so the subtraction cannot wrap; ok_ is never set back to true, so a
  // failure is sticky.
  bool Need(std::size_t size) {
    if (ok_ && bytes_.size() - pos_ >= size) return true;
    ok_ = false;
    return false;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace wire_io
