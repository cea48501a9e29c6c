// Writes the seeds of game_message_fuzz into the folder given: one message of every type as the
// game sends it, a position, and bytes that receivers drop (unknown types, sizes of no shape).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/game_message.h"

namespace {

void Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace game_message;
  if (argc != 2) {
    std::fprintf(stderr, "usage: game_message_seeds OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const Type type : kTypes) {
    const Message m = ShapeOf(type) == Shape::kLong
                          ? Message(Long{type, 3, 9, 0x1234, static_cast<std::uint32_t>(-5)})
                          : Message(Short{type, 1});
    const Bytes bytes = Encode(m);
    Write(dir / ("type" + std::to_string(Code(type))), bytes.View());
  }
  const Bytes position = Encode(Position{262, 225});
  Write(dir / "position", position.View());
  const std::vector<std::vector<std::uint8_t>> dropped = {{2, 0, 0, 0, 0},
                                                          {22, 0, 0, 0, 0},
                                                          {39, 1, 2, 0, 0, 0, 0},
                                                          {1, 2, 3},
                                                          std::vector<std::uint8_t>(13, 33)};
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    Write(dir / ("dropped" + std::to_string(i)), dropped[i]);
  }
  return 0;
}
