// Bounds-checked little-endian reading of library bytes. Running out of bytes throws `Error`
// with the text the caller chose, so every truncation ends as one of the format's own errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dxg {

template <class Error>
class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> data, const char* short_error)
      : data_(data), short_error_(short_error) {}

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }

  std::span<const std::uint8_t> Take(std::size_t n) {
    if (n > Remaining()) throw Error(short_error_);
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  void Skip(std::size_t n) { Take(n); }
  // Up to `n` bytes from the current position, without consuming them.
  std::span<const std::uint8_t> PeekUpTo(std::size_t n) const {
    return data_.subspan(pos_, n < Remaining() ? n : Remaining());
  }
  std::uint8_t PeekU8() const {
    if (AtEnd()) throw Error(short_error_);
    return data_[pos_];
  }
  std::uint8_t U8() { return Take(1)[0]; }
  std::uint16_t U16() {
    auto b = Take(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint32_t U32() {
    auto b = Take(4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  // One length byte, then that many bytes.
  std::string ShortString() {
    auto b = Take(U8());
    return std::string(b.begin(), b.end());
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  const char* short_error_;
};

}  // namespace dxg
