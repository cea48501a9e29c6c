// xmwrite: turns one of our note sources into an extended module (XM).
// Usage: xmwrite SOURCE.song OUTPUT.xm
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/xmwrite/song_source.h"

// Wrong usage exits with 2, unreadable input, a parse error or a failed write with 1, and success
// with 0.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xmwrite SOURCE.song OUTPUT.xm\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "xmwrite: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    // Parsing and encoding finish before the output is opened, so a source error creates no output
    // file.
    const auto bytes = xm::Write(xm::ParseSong(text.str()));
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Checking the stream after writing catches both a failed open and a failed write.
    if (!out) {
      std::fprintf(stderr, "xmwrite: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s:%s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
