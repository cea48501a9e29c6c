// Any bytes uploaded as a replay must be read as one the writer could have made, or refused;
// what is read writes back to bytes that read as the same replay.
#include <cstdint>
#include <cstdlib>

#include "codecs/replay.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = replay::Read({data, size});
  if (!read) return 0;
  const std::vector<replay::Entry> entries = read->All();
  Check(entries.size() == read->Entries());
  std::size_t frames = 0;
  std::uint64_t last = 0;
  for (const replay::Entry& e : entries) {
    if (!replay::Timed(e.kind)) ++frames;
    Check(e.at >= last);
    last = e.at;
  }
  Check(frames == read->Frames() && last == read->Duration());
  const auto again = replay::Read(replay::Write(read->header(), entries));
  Check(again && again->header() == read->header() && again->All() == entries);
  return 0;
}
