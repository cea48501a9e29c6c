// dxgpack --manifest FILE --images DIR --out FILE.dxg
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/dxgpack/pack.h"

int main(int argc, char** argv) {
  std::string manifest, images, out;
  // Options come in name-value pairs; an unknown name clears manifest, which the check below turns
  // into the usage message.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--manifest") == 0) {
      manifest = argv[i + 1];
    } else if (std::strcmp(argv[i], "--images") == 0) {
      images = argv[i + 1];
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out = argv[i + 1];
    } else {
      manifest.clear();
      break;
    }
  }
  // argc 7 means three pairs, and all three values being set then means each option was given
  // once, in any order.
  if (manifest.empty() || images.empty() || out.empty() || argc != 7) {
    std::fprintf(stderr, "usage: dxgpack --manifest FILE --images DIR --out FILE.dxg\n");
    return 2;
  }
  try {
    const auto bytes = dxgpack::Pack(manifest, images);
    // Written aside and renamed, so a failed pack never leaves a half library for the build.
    const std::filesystem::path tmp = out + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
      // The stream keeps the failure of an earlier write, so this check covers the write as well
      // as the flush.
      if (!f.flush()) throw dxgpack::PackError("cannot write " + tmp.string());
    }
    // The rename happens only once the whole library is on disk.
    std::filesystem::rename(tmp, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dxgpack: %s\n", e.what());
    return 1;
  }
  return 0;
}
