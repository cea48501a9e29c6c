/*
 * Turns an in-memory Module into the bytes of an XM file. Out appends little-endian integers and
 * fixed-width text to one growing byte vector. Write checks the module's counts, then emits the
 * header and the 256-entry order table, each pattern packed by PackPattern, and each instrument
 * followed by its one 16-bit sample stored as differences. TuneSample stands apart: it sets a
 * sample's relative note and finetune from a playback rate.
 */
#include "tools/xmwrite/xm_module.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace xm {
namespace {

class Out {
 public:
  // Only the low 8 bits are kept, so 300 would be stored as 44.
  void U8(int v) { bytes.push_back(std::uint8_t(v)); }
  // Little-endian: 0x0104 is written as 04 then 01.
  void U16(int v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  // Writing the low half first keeps the whole 32-bit value little-endian.
  void U32(std::uint32_t v) {
    U16(int(v & 0xFFFF));
    U16(int(v >> 16));
  }
  // Fixed-width text, padded with spaces as trackers do.
  void Text(const std::string& s, std::size_t width, char pad = ' ') {
    for (std::size_t i = 0; i < width; ++i) U8(i < s.size() ? s[i] : pad);
  }
  std::vector<std::uint8_t> bytes;
};

// Every cell is packed: a flag byte says which of the five fields follow.
std::vector<std::uint8_t> PackPattern(const Pattern& p) {
  Out out;
  for (const Cell& c : p.cells) {
    // Bit n is set only when field n is non-zero, so zero fields are left out. An empty cell costs
    // the single byte 0x80, and a cell with note 49 and instrument 1 becomes 0x83, 49, 1.
    const int mask = (c.note ? 1 : 0) | (c.instrument ? 2 : 0) | (c.volume ? 4 : 0) |
                     (c.effect ? 8 : 0) | (c.param ? 16 : 0);
    out.U8(0x80 | mask);
    if (mask & 1) out.U8(c.note);
    if (mask & 2) out.U8(c.instrument);
    if (mask & 4) out.U8(c.volume);
    if (mask & 8) out.U8(c.effect);
    if (mask & 16) out.U8(c.param);
  }
  return out.bytes;
}

}  // namespace

void TuneSample(Sample& sample, double rate_at_c4) {
  // Semitones away from 8363 samples a second, the rate at which a sample with no relative note
  // plays C-4. Doubling it to 16726 gives exactly 12.
  const double semitones = 12 * std::log2(rate_at_c4 / 8363.0);
  int whole = int(std::floor(semitones));
  int fine = int(std::lround((semitones - whole) * 128));
  // The finetune is kept within -64..63. A fraction of 0.6 semitone rounds to 77, so whole 0 and
  // fine 77 become whole 1 and fine -51.
  if (fine >= 64) fine -= 128, ++whole;
  sample.relative_note = whole;
  sample.finetune = fine;
}

std::vector<std::uint8_t> Write(const Module& m) {
  if (m.order.empty() || m.order.size() > 256 || m.patterns.size() > 256 ||
      m.instruments.size() > 128 || m.channels < 1 || m.channels > 32)
    throw std::invalid_argument("module out of the format's limits");
  Out out;
  out.Text("Extended Module: ", 17);
  out.Text(m.name, 20);
  out.U8(0x1A);
  out.Text("klevaria xmwrite", 20);
  out.U16(0x0104);
  out.U32(276);  // header size from this field on
  out.U16(int(m.order.size()));
  out.U16(m.restart);
  out.U16(m.channels);
  out.U16(int(m.patterns.size()));
  out.U16(int(m.instruments.size()));
  out.U16(1);  // linear frequency table
  out.U16(m.speed);
  out.U16(m.bpm);
  // The order table always takes 256 bytes, and unused entries are zero.
  for (int i = 0; i < 256; ++i) out.U8(i < int(m.order.size()) ? m.order[i] : 0);

  for (const Pattern& p : m.patterns) {
    // PackPattern writes the cells row after row with no separators, so they must number exactly
    // rows times channels. For example, 64 rows on 8 channels need 512 cells.
    if (p.rows < 1 || p.rows > 256 || p.cells.size() != std::size_t(p.rows * m.channels))
      throw std::invalid_argument("pattern has the wrong number of cells");
    const auto packed = PackPattern(p);
    // Pattern header: its length 9, packing type 0, the row count and the packed size.
    out.U32(9);
    out.U8(0);
    out.U16(p.rows);
    out.U16(int(packed.size()));
    out.bytes.insert(out.bytes.end(), packed.begin(), packed.end());
  }

  for (const Instrument& ins : m.instruments) {
    if (ins.volume.points.size() > 12) throw std::invalid_argument("envelope too long");
    // Instrument header size 263, one sample, and that sample's header size 40.
    out.U32(263);
    out.Text(ins.name, 22, '\0');
    out.U8(0);
    out.U16(1);
    out.U32(40);
    for (int i = 0; i < 96; ++i) out.U8(0);  // every note plays the one sample
    for (std::size_t i = 0; i < 12; ++i) {
      // The envelope always fills 12 slots. Unused slots are written as (0, 0), and the point
      // count below says how many of them count.
      const auto point = i < ins.volume.points.size() ? ins.volume.points[i] : std::pair{0, 0};
      out.U16(point.first);
      out.U16(point.second);
    }
    for (int i = 0; i < 24; ++i) out.U16(0);  // no panning envelope
    out.U8(int(ins.volume.points.size()));
    out.U8(0);
    // No sustain point (-1) is written as 0. The flag byte below then leaves the sustain bit
    // clear.
    out.U8(std::max(0, ins.volume.sustain));
    out.U8(0);
    out.U8(0);
    out.U8(0);
    out.U8(0);
    out.U8(0);
    // Bit 1 turns the envelope on when it has points, and bit 2 adds sustain. An envelope with no
    // points is off.
    out.U8(ins.volume.points.empty() ? 0 : 1 | (ins.volume.sustain >= 0 ? 2 : 0));
    out.U8(0);
    out.U8(ins.vibrato_type);
    out.U8(ins.vibrato_sweep);
    out.U8(ins.vibrato_depth);
    out.U8(ins.vibrato_rate);
    out.U16(ins.fadeout);
    for (int i = 0; i < 22; ++i) out.U8(0);

    const Sample& s = ins.sample;
    // Lengths are in bytes, two per 16-bit sample, so 1000 samples give 2000.
    out.U32(std::uint32_t(s.data.size() * 2));
    out.U32(s.looped ? s.loop_start * 2 : 0);
    out.U32(s.looped ? s.loop_length * 2 : 0);
    out.U8(s.volume);
    // Finetune and relative note are signed; masking to 8 bits stores -51 as 0xCD.
    out.U8(s.finetune & 0xFF);
    // Bit 0 selects a forward loop, and 0x10 marks the data as 16-bit.
    out.U8((s.looped ? 1 : 0) | 0x10);
    out.U8(s.panning);
    out.U8(s.relative_note & 0xFF);
    out.U8(0);
    out.Text(s.name, 22, '\0');
    // Samples are stored as differences from the previous value.
    std::int16_t previous = 0;
    for (std::int16_t v : s.data) {
      // The cast wraps the difference: going from 100 to 90 stores 0xFFF6, and adding it back to
      // 100 gives 90 again.
      out.U16(std::uint16_t(v - previous));
      previous = v;
    }
  }
  return out.bytes;
}

}  // namespace xm
