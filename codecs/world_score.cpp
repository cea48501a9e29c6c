/*
 * Implements the world-score rules shared by game and server. Table scores are stored XOR-ed with
 * ScoreMask and unmasked only to compare them. A submission goes from text to bytes, to bits, to
 * five-bit symbols; SymbolsToBits and BitsToBytes run that path backwards and refuse anything the
 * encoder could not have produced.
 */
#include "codecs/world_score.h"

#include <string>

namespace {

std::uint32_t Unmasked(const HighScoreEntry& entry) { return entry.score_masked ^ ScoreMask; }

}  // namespace

VersionReply ParseVersionToken(std::string_view response) {
  VersionReply reply;
  reply.ok = response.substr(0, 2) == "OK";
  std::string_view rest = response;
  std::string_view field;
  // Each turn cuts one field off the front, so after five turns field is the fifth, e.g.
  // "OK|1|2|3|T|x" gives "T"; once a "|" is missing every later turn clears it.
  for (int turn = 0; turn < 5; ++turn) {
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
      field = {};
      continue;
    }
    field = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
  }
  reply.token = std::string(field);
  return reply;
}

std::string BuildSubmissionText(std::string_view name1251, std::uint32_t score,
                                std::string_view token, std::string_view add_text1251) {
  std::string text = "type=0";
  text += "|name=";
  text += name1251;
  text += "|score=";
  text += std::to_string(score);
  text += "|key=X";
  text += "|p=";
  text += token;
  text += "|add=";
  text += add_text1251;
  text += "|z=";
  while (text.size() % 5 != 0) text += '0';
  return text;
}

std::string BytesToBits(std::string_view bytes) {
  std::string bits;
  bits.reserve(bytes.size() * 8);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    for (int bit = 7; bit >= 0; --bit) bits += ((byte >> bit) & 1) ? '1' : '0';
  }
  return bits;
}

std::string BitsToSymbols(std::string_view bits) {
  // For example, 8 bits get two leading "0" to make 10, which become two symbols.
  std::string padded((5 - bits.size() % 5) % 5, '0');
  padded += bits;
  std::string symbols;
  symbols.reserve(padded.size() / 5);
  for (size_t at = 0; at < padded.size(); at += 5) {
    unsigned value = 0;
    for (size_t i = 0; i < 5; ++i) value = (value << 1) | (padded[at + i] != '0' ? 1 : 0);
    symbols += SymbolAlphabet[value];
  }
  return symbols;
}

std::optional<std::string> SymbolsToBits(std::string_view symbols) {
  std::string bits;
  bits.reserve(symbols.size() * 5);
  for (const char c : symbols) {
    const size_t value = SymbolAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    for (int bit = 4; bit >= 0; --bit) bits += ((value >> bit) & 1) ? '1' : '0';
  }
  return bits;
}

std::optional<std::string> BitsToBytes(std::string_view bits) {
  // The encoder left-pads to whole symbols, so whatever does not fill a byte is that padding;
  // it is less than a symbol wide and all "0" for anything the encoder produced.
  const size_t pad = bits.size() % 8;
  // One byte comes back from two symbols as 10 bits, so pad is 2; a pad of 5 or more could only
  // mean an extra symbol.
  if (pad >= 5) return std::nullopt;
  for (size_t i = 0; i < pad; ++i) {
    if (bits[i] != '0') return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(bits.size() / 8);
  for (size_t at = pad; at < bits.size(); at += 8) {
    unsigned value = 0;
    for (size_t i = 0; i < 8; ++i) {
      const char b = bits[at + i];
      if (b != '0' && b != '1') return std::nullopt;
      value = (value << 1) | (b == '1' ? 1 : 0);
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

bool Qualifies(std::int32_t score, const HighScoreTable& table) {
  if (score < 0) return false;
  // table.back() is the lowest row, so the table must not be empty; a score equal to it does not
  // qualify.
  return static_cast<std::uint32_t>(score) > Unmasked(table.back());
}

std::optional<int> InsertHighScore(HighScoreTable& table, std::int32_t score,
                                   std::string_view name1251) {
  if (!Qualifies(score, table)) return std::nullopt;
  const auto s = static_cast<std::uint32_t>(score);
  int row = static_cast<int>(table.size());  // 1-based: the row where the upward scan stops
  while (row > 0 && Unmasked(table[row - 1]) < s) --row;
  const int index = row;  // the new entry goes just below, as a 0-based index
  // Example: unmasked rows 100, 90, …, 10 and score 95 stop the scan at row 1, so entries from
  // index 1 on move down one and the last drops out. An equal score also stops the scan, so the
  // new entry lands below it.
  for (int i = static_cast<int>(table.size()) - 1; i > index; --i) table[i] = table[i - 1];
  table[index].name = std::string(name1251.substr(0, EnteredNameMax));
  table[index].score_masked = s ^ ScoreMask;
  return index;
}
