/*
 * Turns a song source text into a Module in two stages. While reading, lines outside a pattern
 * declare instruments (synthesised at once and numbered from 1 in declaration order), tracks (each
 * given the next run of channels, one per voice) and header values; "pattern" opens a block of
 * per-track bar lines that "end" closes. Bars are only stored at this stage. After the last line
 * the channel count is fixed, every pattern is rendered into cells, and the order and restart
 * names become pattern indices. Every error throws SourceError carrying line_, which rendering
 * sets to the line each bar came from.
 */
#include "tools/xmwrite/song_source.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "tools/xmwrite/instruments.h"

namespace xm {
namespace {

enum class Kind { Notes, Chords, Drums };

// A track owns the channels first_channel to first_channel + voices - 1.
struct Track {
  std::string name;
  Kind kind = Kind::Notes;
  // 0 means no instrument, which only drum tracks may have; they take instruments from kit.
  int instrument = 0;  // 1-based
  int voices = 1;
  int centre = 55;  // chords are voiced around this note (G-4)
  int volume = -1;  // -1: the instrument's own
  std::string rhythm;
  std::map<char, int> kit;  // stroke letter -> instrument
  int first_channel = 0;
};

// The bar text stays raw until rendering, when it is checked against its track's kind.
struct Bar {
  std::string text;
  int line = 0;  // where it was written, for messages
};

// A "like" pattern copies this whole struct, so it starts with the other pattern's bars and
// rhythms.
struct PatternSource {
  std::map<std::string, std::vector<Bar>> bars;  // by track
  std::map<std::string, std::string> rhythm;
  int line = 0;
};

// Splits on any whitespace and drops empty words.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class Parser {
 public:
  Module Parse(const std::string& text);

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw SourceError("line " + std::to_string(line_) + ": " + what);
  }
  int Number(const std::string& s, int low, int high) const;
  int NoteNumber(const std::string& s) const;  // 0-based, C-0 = 0
  std::vector<int> Chord(const std::string& s, int centre, int voices) const;
  void Header(const std::vector<std::string>& w);
  void TrackLine(const std::vector<std::string>& w);
  void PatternLine(PatternSource& p, bool& fresh_track, std::map<std::string, bool>& replaced,
                   const std::string& raw);
  Pattern Render(const PatternSource& p);
  void RenderBar(Pattern& out, const Track& t, const Bar& bar, int first_row,
                 const std::string& rhythm);
  // Cells are row-major, module_.channels wide; valid only after Parse has set the channel count.
  Cell& At(Pattern& p, int row, int channel) {
    return p.cells[std::size_t(row * module_.channels + channel)];
  }

  Module module_;
  int line_ = 0;
  int bar_rows_ = 16;
  std::map<std::string, int> instruments_;
  std::vector<Track> tracks_;
  std::map<std::string, PatternSource> patterns_;
  std::vector<std::string> pattern_names_;
  std::vector<std::string> order_;
  std::string restart_;
};

// std::stoi accepts leading spaces and a sign, so used != size is what rejects trailing text like
// "12x"; out-of-range input throws and is caught too.
int Parser::Number(const std::string& s, int low, int high) const {
  std::size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(s, &used);
  } catch (const std::exception&) {
    Fail("'" + s + "' is not a number");
  }
  if (used != s.size() || v < low || v > high)
    Fail("'" + s + "' is not a number from " + std::to_string(low) + " to " + std::to_string(high));
  return v;
}

// Examples: "f#4" gives 5 + 1 + 48 = 54 and "bb3" gives 11 - 1 + 36 = 46, while "cb0" gives -1 and
// "b#7" gives 96, both out of range. A 'b' is read as a flat only when a character follows it.
int Parser::NoteNumber(const std::string& s) const {
  static const std::map<char, int> kSteps = {{'c', 0}, {'d', 2}, {'e', 4}, {'f', 5},
                                             {'g', 7}, {'a', 9}, {'b', 11}};
  if (s.size() < 2 || !kSteps.count(char(std::tolower(s[0])))) Fail("'" + s + "' is not a note");
  int n = kSteps.at(char(std::tolower(s[0])));
  std::size_t i = 1;
  if (s[i] == '#')
    ++n, ++i;
  else if (s[i] == 'b' && i + 1 < s.size())
    --n, ++i;
  if (i + 1 != s.size() || s[i] < '0' || s[i] > '7') Fail("'" + s + "' is not a note");
  n += 12 * (s[i] - '0');
  if (n < 0 || n > 95) Fail("note '" + s + "' is out of range");
  return n;
}

// The root reuses NoteNumber by appending an octave, and only its pitch class is kept. Example:
// "Am" around 55 gives pitch classes 9, 0 and 4, placed in 49..60 as 57, 60 and 52, then sorted to
// 52, 57, 60.
std::vector<int> Parser::Chord(const std::string& s, int centre, int voices) const {
  static const std::map<std::string, std::vector<int>> kQualities = {
      {"", {0, 4, 7}},      {"m", {0, 3, 7}},    {"7", {0, 4, 10}}, {"m7", {0, 3, 10}},
      {"maj7", {0, 4, 11}}, {"sus4", {0, 5, 7}}, {"dim", {0, 3, 6}}};
  if (s.empty()) Fail("empty chord");
  std::size_t i = 1;
  if (i < s.size() && (s[i] == '#' || s[i] == 'b')) ++i;
  const std::string root_name = s.substr(0, i) + "4";
  auto quality = kQualities.find(s.substr(i));
  if (quality == kQualities.end()) Fail("'" + s + "' is not a chord we know");
  const int root = NoteNumber(root_name) % 12;
  std::vector<int> notes;
  for (int k = 0; k < voices; ++k) {
    const int pc = (root + quality->second[std::size_t(k) % 3]) % 12;
    // The voicing nearest the centre keeps chord changes smooth.
    int n = centre - 6 + ((pc - (centre - 6)) % 12 + 12) % 12;
    // A fourth voice takes the root again (k % 3 is 0), one octave above its place in the window.
    if (k >= 3) n += 12;
    notes.push_back(n);
  }
  std::sort(notes.begin(), notes.end());
  return notes;
}

// title takes all its words, and order may span several lines that each append. Every other key
// needs exactly one value.
void Parser::Header(const std::vector<std::string>& w) {
  const std::string& key = w[0];
  if (key == "title") {
    module_.name.clear();
    for (std::size_t i = 1; i < w.size(); ++i) module_.name += (i > 1 ? " " : "") + w[i];
  } else if (w.size() != 2 && key != "order") {
    Fail("'" + key + "' takes one value");
  } else if (key == "bpm") {
    module_.bpm = Number(w[1], 32, 255);
  } else if (key == "speed") {
    module_.speed = Number(w[1], 1, 31);
  } else if (key == "bar") {
    bar_rows_ = Number(w[1], 1, 64);
  } else if (key == "restart") {
    restart_ = w[1];
  } else if (key == "order") {
    order_.insert(order_.end(), w.begin() + 1, w.end());
  } else {
    Fail("unknown line '" + key + "'");
  }
}

// track NAME INSTRUMENT notes|chords|drums [voices N] [centre NOTE] [rhythm X-.] [volume V]
//       [kit LETTER=INSTRUMENT ...]
void Parser::TrackLine(const std::vector<std::string>& w) {
  // An instrument of "-" passes here but is refused below unless the track is drums.
  if (w.size() < 4) Fail("track needs a name, an instrument and a kind");
  Track t;
  t.name = w[1];
  if (w[2] != "-") {
    if (!instruments_.count(w[2])) Fail("unknown instrument '" + w[2] + "'");
    t.instrument = instruments_[w[2]];
  }
  if (w[3] == "notes")
    t.kind = Kind::Notes;
  else if (w[3] == "chords")
    t.kind = Kind::Chords, t.voices = 3;
  else if (w[3] == "drums")
    t.kind = Kind::Drums;
  else
    Fail("unknown track kind '" + w[3] + "'");
  // kit takes every remaining word as letter=instrument, so it must be the last option.
  for (std::size_t i = 4; i < w.size(); ++i) {
    const std::string& key = w[i];
    if (key == "kit") {
      for (++i; i < w.size(); ++i) {
        const std::string& s = w[i];
        if (s.size() < 3 || s[1] != '=' || !instruments_.count(s.substr(2)))
          Fail("kit entry '" + s + "' should read letter=instrument");
        t.kit[char(std::tolower(s[0]))] = instruments_[s.substr(2)];
      }
      break;
    }
    if (i + 1 >= w.size()) Fail("'" + key + "' needs a value");
    const std::string& value = w[++i];
    if (key == "voices")
      t.voices = Number(value, 1, 4);
    else if (key == "centre")
      t.centre = NoteNumber(value);
    else if (key == "rhythm")
      t.rhythm = value;
    else if (key == "volume")
      t.volume = Number(value, 0, 64);
    else
      Fail("unknown track option '" + key + "'");
  }
  if (t.kind != Kind::Drums && !t.instrument) Fail("track '" + t.name + "' needs an instrument");
  if (t.kind == Kind::Drums && t.kit.empty()) Fail("drum track '" + t.name + "' needs a kit");
  // Chord tracks with no rhythm get "x" and then holds: one strike per chord, sustained.
  if (t.kind == Kind::Chords && t.rhythm.empty()) t.rhythm = "x" + std::string(bar_rows_ - 1, '-');
  if (!t.rhythm.empty() && int(t.rhythm.size()) != bar_rows_)
    Fail("rhythm must have one mark per row of a bar");
  // Channels follow the previous track's; the count is checked against 32 only after every line is
  // read.
  t.first_channel = tracks_.empty() ? 0 : tracks_.back().first_channel + tracks_.back().voices;
  for (const Track& other : tracks_)
    if (other.name == t.name) Fail("track '" + t.name + "' declared twice");
  tracks_.push_back(t);
}

void Parser::PatternLine(PatternSource& p, bool&, std::map<std::string, bool>& replaced,
                         const std::string& raw) {
  const auto w = Words(raw);
  // A rhythm line overrides the track's rhythm for this pattern only, and needs one mark per row.
  if (w[0] == "rhythm") {
    if (w.size() != 3 || int(w[2].size()) != bar_rows_) Fail("rhythm TRACK MARKS, one per row");
    p.rhythm[w[1]] = w[2];
    return;
  }
  const std::string name = w[0];
  if (std::none_of(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.name == name; }))
    Fail("unknown track '" + name + "'");
  // A pattern written "like" another replaces a track's bars the first time it names it.
  if (!replaced[name]) p.bars[name].clear(), replaced[name] = true;
  // The name is the first word, so its first occurrence in raw ends where the bars begin.
  std::string rest = raw.substr(raw.find(name) + name.size());
  std::stringstream bars(rest);
  // Empty pieces are skipped, so leading or trailing '|' marks are harmless.
  for (std::string bar; std::getline(bars, bar, '|');) {
    if (Words(bar).empty()) continue;
    if (Words(bar) == std::vector<std::string>{"%"}) {
      if (p.bars[name].empty()) Fail("'%' repeats the bar before it, and there is none");
      // '%' copies the previous bar's text, which may come from an earlier line of the same
      // pattern.
      bar = p.bars[name].back().text;
    }
    p.bars[name].push_back({bar, line_});
  }
}

// Sets line_ so that any error names the source line of this bar.
void Parser::RenderBar(Pattern& out, const Track& t, const Bar& source, int first_row,
                       const std::string& rhythm) {
  line_ = source.line;
  const std::string& bar = source.text;
  // The volume column holds 0x10 plus the volume; 0 leaves the instrument's own volume.
  const std::uint8_t volume = t.volume >= 0 ? std::uint8_t(0x10 + t.volume) : 0;
  if (t.kind == Kind::Drums) {
    const std::string strokes = Words(bar).empty() ? "" : Words(bar)[0];
    if (Words(bar).size() != 1 || int(strokes.size()) != bar_rows_)
      Fail("a drum bar is one word with a mark per row: '" + bar + "'");
    for (int r = 0; r < bar_rows_; ++r) {
      const char c = strokes[std::size_t(r)];
      if (c == '.') continue;
      auto hit = t.kit.find(char(std::tolower(c)));
      if (hit == t.kit.end()) Fail(std::string("no drum for '") + c + "'");
      Cell& cell = At(out, first_row + r, t.first_channel);
      cell.note = 49;  // C-4: as the drum was recorded
      cell.instrument = std::uint8_t(hit->second);
      // Capitals are accents; other strokes sit a little back.
      cell.volume = std::uint8_t(0x10 + (std::isupper(c) ? 64 : t.volume >= 0 ? t.volume : 44));
    }
    return;
  }
  int row = 0;
  for (const std::string& token : Words(bar)) {
    const auto colon = token.find(':');
    if (colon == std::string::npos) Fail("'" + token + "' should read note:length");
    std::string length = token.substr(colon + 1);
    std::optional<int> note_volume;
    if (auto at = length.find('@'); at != std::string::npos) {
      note_volume = Number(length.substr(at + 1), 0, 64);
      length = length.substr(0, at);
    }
    const int rows = Number(length, 1, 256);
    const std::string what = token.substr(0, colon);
    if (row + rows > bar_rows_) Fail("bar '" + bar + "' is longer than a bar");
    const std::uint8_t vol = note_volume ? std::uint8_t(0x10 + *note_volume) : volume;
    // A rest keys off every voice of the track.
    if (what == "r") {
      for (int v = 0; v < t.voices; ++v)
        At(out, first_row + row, t.first_channel + v).note = kKeyOff;
    } else if (what != "-" && t.kind == Kind::Notes) {
      Cell& cell = At(out, first_row + row, t.first_channel);
      cell.note = std::uint8_t(NoteNumber(what) + 1);
      cell.instrument = std::uint8_t(t.instrument);
      cell.volume = vol;
    } else if (what != "-") {
      const auto notes = Chord(what, t.centre, t.voices);
      // Over the token's rows, 'x' strikes, '-' strikes only on the first row and holds after, and
      // '.' keys off. Example: rhythm "-x.-" over four rows strikes, strikes, keys off, then
      // holds.
      for (int r = row; r < row + rows; ++r) {
        const char mark = rhythm[std::size_t(r)];
        for (int v = 0; v < t.voices; ++v) {
          Cell& cell = At(out, first_row + r, t.first_channel + v);
          if (mark == 'x' || (mark == '-' && r == row)) {
            cell.note = std::uint8_t(notes[std::size_t(v)] + 1);
            cell.instrument = std::uint8_t(t.instrument);
            cell.volume = vol;
          } else if (mark == '.') {
            cell.note = kKeyOff;
          } else if (mark != '-') {
            Fail(std::string("rhythm mark '") + mark + "' is not x, - or .");
          }
        }
      }
    }
    row += rows;
  }
  // A bar must fill exactly bar_rows_ rows.
  if (row != bar_rows_) Fail("bar '" + bar + "' is shorter than a bar");
}

// The pattern is as long as the track with the most bars; a track with none leaves its channels
// empty, and any other track must match that count.
Pattern Parser::Render(const PatternSource& p) {
  std::size_t bars = 0;
  for (const auto& [name, list] : p.bars) bars = std::max(bars, list.size());
  line_ = p.line;
  if (bars == 0) Fail("pattern has no bars");
  Pattern out;
  out.rows = int(bars) * bar_rows_;
  out.cells.resize(std::size_t(out.rows * module_.channels));
  for (const Track& t : tracks_) {
    auto it = p.bars.find(t.name);
    if (it == p.bars.end() || it->second.empty()) continue;
    if (it->second.size() != bars)
      Fail("track '" + t.name + "' has " + std::to_string(it->second.size()) + " bars, not " +
           std::to_string(bars));
    auto rhythm = p.rhythm.find(t.name);
    for (std::size_t b = 0; b < bars; ++b) {
      RenderBar(out, t, it->second[b], int(b) * bar_rows_,
                rhythm != p.rhythm.end() ? rhythm->second : t.rhythm);
      line_ = p.line;
    }
  }
  return out;
}

Module Parser::Parse(const std::string& text) {
  std::istringstream in(text);
  PatternSource* open = nullptr;
  std::map<std::string, bool> replaced;
  bool fresh = false;
  for (std::string raw; std::getline(in, raw);) {
    ++line_;
    // A comment starts with '#' as a word of its own; f#4 is a note.
    for (std::size_t at = raw.find('#'); at != std::string::npos; at = raw.find('#', at + 1)) {
      if (at == 0 || std::isspace(static_cast<unsigned char>(raw[at - 1]))) {
        raw.resize(at);
        break;
      }
    }
    const auto w = Words(raw);
    if (w.empty()) continue;
    // Inside a pattern, every line but "end" is a track or rhythm line.
    if (open) {
      if (w[0] == "end")
        open = nullptr;
      else
        PatternLine(*open, fresh, replaced, raw);
    } else if (w[0] == "instrument") {
      // instrument NAME KIND [volume V] [pan P]
      if (w.size() < 3 || w.size() % 2 == 0) Fail("instrument NAME KIND [volume V] [pan P]");
      if (instruments_.count(w[1])) Fail("instrument '" + w[1] + "' declared twice");
      Instrument ins;
      try {
        ins = MakeInstrument(w[2]);
      } catch (const std::invalid_argument& e) {
        Fail(e.what());
      }
      for (std::size_t i = 3; i + 1 < w.size(); i += 2) {
        if (w[i] == "volume")
          ins.sample.volume = Number(w[i + 1], 0, 64);
        else if (w[i] == "pan")
          ins.sample.panning = Number(w[i + 1], 0, 255);
        else
          Fail("unknown instrument option '" + w[i] + "'");
      }
      module_.instruments.push_back(ins);
      // The number is the 1-based position just filled in module_.instruments.
      instruments_[w[1]] = int(module_.instruments.size());
    } else if (w[0] == "track") {
      TrackLine(w);
    } else if (w[0] == "pattern") {
      // pattern NAME [like OTHER]
      if (w.size() != 2 && !(w.size() == 4 && w[2] == "like")) Fail("pattern NAME [like OTHER]");
      if (patterns_.count(w[1])) Fail("pattern '" + w[1] + "' written twice");
      PatternSource p;
      if (w.size() == 4) {
        if (!patterns_.count(w[3])) Fail("pattern '" + w[3] + "' is not written yet");
        // "like" copies the source pattern's bars and rhythms in full.
        p = patterns_[w[3]];
      }
      p.line = line_;
      patterns_[w[1]] = p;
      pattern_names_.push_back(w[1]);
      // std::map keeps element addresses stable across later inserts, so the pointer stays valid.
      open = &patterns_[w[1]];
      // Each pattern starts with no tracks replaced yet.
      replaced.clear();
    } else {
      Header(w);
    }
  }
  if (open) Fail("pattern not closed with 'end'");
  if (tracks_.empty()) Fail("no tracks");
  if (order_.empty()) Fail("no order");
  module_.channels = tracks_.back().first_channel + tracks_.back().voices;
  // Example: 5 channels become 6.
  module_.channels += module_.channels % 2;  // trackers expect an even count
  if (module_.channels > 32) Fail("more than 32 channels");
  std::map<std::string, int> index;
  // Patterns are rendered in written order, so a name's index is its position in pattern_names_.
  for (const auto& name : pattern_names_) {
    index[name] = int(module_.patterns.size());
    module_.patterns.push_back(Render(patterns_[name]));
  }
  for (const auto& name : order_) {
    if (!index.count(name)) Fail("order names unknown pattern '" + name + "'");
    module_.order.push_back(index[name]);
  }
  if (!restart_.empty()) {
    // The restart is the first place in the order where the named pattern appears.
    auto at = std::find(order_.begin(), order_.end(), restart_);
    if (at == order_.end()) Fail("restart names a pattern that is not in the order");
    module_.restart = int(at - order_.begin());
  }
  return module_;
}

}  // namespace

Module ParseSong(const std::string& text) { return Parser().Parse(text); }

}  // namespace xm
