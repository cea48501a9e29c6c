// Hand-made library bytes for the reader's tests: every field written explicitly, so a fixture
// shows exactly the bytes a case is about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct Bytes {
  std::vector<std::uint8_t> b;

  Bytes& U8(std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  Bytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& Raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Raw(const std::vector<std::uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Bytes& Raw(std::initializer_list<int> v) {
    for (int x : v) U8(x);
    return *this;
  }
  Bytes& Str(const std::string& s) { return U8(s.size()).Raw(s); }
  Bytes& Binary(const std::vector<std::uint8_t>& v) { return U8(10).U32(v.size()).Raw(v); }
};

// Resource header and signature, then the root's class and object name.
inline Bytes LibraryStart(const std::string& object_name = "") {
  Bytes x;
  x.U8(0xFF).U16(10).Raw("DXG").U8(0).U16(0x1030).U32(0);
  x.Raw("TPF0").Str("TPictureCollectionComponent").Str(object_name);
  return x;
}

// A 40-byte info header.
inline Bytes InfoHeader(int w, int h, int bits, int compression = 0, int image_size = 0,
                        int colors = 0) {
  Bytes x;
  x.U32(40).U32(w).U32(h).U16(1).U16(bits).U32(compression).U32(image_size).U32(0).U32(0);
  x.U32(colors).U32(0);
  return x;
}

inline std::vector<std::uint8_t> TDib(const Bytes& dib) {
  Bytes x;
  x.Str("TDIB").Raw(dib.b);
  return x.b;
}
