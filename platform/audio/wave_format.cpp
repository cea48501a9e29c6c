/*
 * Reads and builds RIFF WAVE files holding 8- or 16-bit PCM, mono or stereo. ParseWave walks the
 * chunk list from offset 12, keeps the last valid fmt chunk and returns a view over the first data
 * chunk after it, trimmed to whole frames; the view borrows the caller's bytes. WaveView turns
 * those bytes into frame counts, seconds and scaled samples. MakeWave writes the 44-byte header,
 * the samples and a pad byte when the byte count is odd.
 */
#include "platform/audio/wave_format.h"

#include <cstring>
#include <string_view>

namespace platform {
namespace {

std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
  // Little-endian; the top byte is widened to uint32_t before its 24-bit shift so it cannot land
  // in an int's sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t ReadU16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}

bool TagIs(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  // Callers make sure four bytes exist at at before comparing.
  return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

void PutTag(std::vector<std::uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

}  // namespace

std::size_t WaveView::Frames() const {
  // Divides by bytes per frame: stereo 16-bit is 4 bytes, so 1000 bytes give 250 frames.
  return data.size() / (std::size_t(format.channels) * (format.bits / 8));
}

double WaveView::Seconds() const { return double(Frames()) / format.sample_rate; }

double WaveView::Sample(std::size_t frame, int channel) const {
  const std::size_t bytes = format.bits / 8;
  const std::size_t at = (frame * format.channels + channel) * bytes;
  // 8-bit samples are unsigned around 128: byte 0 gives -1.0, 255 gives 0.9921875.
  if (bytes == 1) return (int(data[at]) - 128) / 128.0;
  // 16-bit samples are signed: -32768 gives -1.0, 32767 just under 1.0.
  return std::int16_t(ReadU16(data, at)) / 32768.0;
}

std::optional<WaveView> ParseWave(std::span<const std::uint8_t> riff) {
  if (riff.size() < 12 || !TagIs(riff, 0, "RIFF") || !TagIs(riff, 8, "WAVE")) return std::nullopt;
  // A RIFF size that overstates the file is common in the wild; trust only what is there.
  std::optional<WaveFormat> format;
  std::size_t at = 12;
  // at never exceeds riff.size() here, because the check at the end of each pass breaks first, so
  // the difference cannot wrap.
  while (riff.size() - at >= 8) {
    const std::uint32_t size = ReadU32(riff, at + 4);
    const std::size_t body = at + 8;
    // Compared with the bytes that remain, not as body + size, so a huge declared size cannot
    // overflow the sum; any chunk that claims more than remains rejects the file.
    if (size > riff.size() - body) return std::nullopt;
    if (TagIs(riff, at, "fmt ")) {
      // Only the first 16 bytes are read, so longer fmt chunks pass as long as their tag is 1.
      if (size < 16) return std::nullopt;
      const std::uint16_t tag = ReadU16(riff, body);
      WaveFormat f;
      f.channels = ReadU16(riff, body + 2);
      const std::uint32_t rate = ReadU32(riff, body + 4);
      const std::uint16_t align = ReadU16(riff, body + 12);
      f.bits = ReadU16(riff, body + 14);
      // Block align must equal channels times bytes per sample: 2 for mono 16-bit or stereo 8-bit,
      // 4 for stereo 16-bit.
      if (tag != 1 || (f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16) ||
          rate < 1000 || rate > 192000 || align != f.channels * f.bits / 8)
        return std::nullopt;
      f.sample_rate = int(rate);
      format = f;
    } else if (TagIs(riff, at, "data")) {
      // A data chunk before any fmt chunk rejects the file instead of being skipped.
      if (!format) return std::nullopt;
      const std::size_t frame = std::size_t(format->channels) * (format->bits / 8);
      // A trailing partial frame is dropped: 1001 bytes of 16-bit stereo give 1000.
      return WaveView{*format, riff.subspan(body, size - size % frame)};
    }
    at = body + size + (size & 1);  // chunks are padded to even lengths
    // at can pass the end only by the pad byte of a final odd-sized chunk.
    if (at > riff.size()) break;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> MakeWave(const WaveFormat& format, std::span<const std::uint8_t> pcm) {
  const std::uint16_t align = std::uint16_t(format.channels * format.bits / 8);
  std::vector<std::uint8_t> out;
  out.reserve(44 + pcm.size() + 1);
  PutTag(out, "RIFF");
  // Counts everything after the first 8 bytes: 4 for WAVE, 24 for fmt, 8 for the data header, then
  // samples and pad; 3 PCM bytes give 36 + 3 + 1 = 40.
  PutU32(out, std::uint32_t(36 + pcm.size() + (pcm.size() & 1)));
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, 16);
  PutU16(out, 1);
  PutU16(out, std::uint16_t(format.channels));
  PutU32(out, std::uint32_t(format.sample_rate));
  // Bytes per second: 22050 Hz mono 16-bit gives 44100.
  PutU32(out, std::uint32_t(format.sample_rate) * align);
  PutU16(out, align);
  PutU16(out, std::uint16_t(format.bits));
  PutTag(out, "data");
  // The data size leaves out the pad byte.
  PutU32(out, std::uint32_t(pcm.size()));
  out.insert(out.end(), pcm.begin(), pcm.end());
  if (pcm.size() & 1) out.push_back(0);
  return out;
}

}  // namespace platform
