// The world-score rules that the game and the world-score server share: qualification and
// insertion into the local table, the version check's token, and the submission text with its
// symbol encoding. The server uses the same code to decode what the game sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/high_score_table.h"

// The 32 symbols of the submission encoding; the symbol for v is the character at v.
inline constexpr std::string_view SymbolAlphabet = "QWERTYUPASDFGHJKLZXCVBNM23456789";

// A new table entry's name is cut to this many characters.
inline constexpr size_t EnteredNameMax = 12;

struct VersionReply {
  bool ok = false;    // the answer begins with "OK"
  std::string token;  // the fifth "|"-field, or "" when there are fewer than five "|"
};
VersionReply ParseVersionToken(std::string_view response);

// "type=0|name=…|score=…|key=X|p=…|add=…|z=" padded with "0" to a multiple of 5 characters.
// Names and texts are code page 1251 bytes.
std::string BuildSubmissionText(std::string_view name1251, std::uint32_t score,
                                std::string_view token, std::string_view add_text1251);

// Eight "0"/"1" characters per byte, most significant bit first.
std::string BytesToBits(std::string_view bytes);
// Groups of five bits, left-padded with "0", each written as one symbol of SymbolAlphabet.
std::string BitsToSymbols(std::string_view bits);
// Exact inverses of the two above; nullopt for a character outside the alphabet or a length
// that no byte string can encode to.
std::optional<std::string> SymbolsToBits(std::string_view symbols);
std::optional<std::string> BitsToBytes(std::string_view bits);

// A score of the ended game earns a row only when it beats row 10. A negative score never does:
// compared as unsigned it would look huge.
bool Qualifies(std::int32_t score, const HighScoreTable& table);

// Places the score below every row that holds at least as much, shifts the rows under it down
// (row 10 drops out), names it (cut to 12 characters) and stores it masked. Returns the row
// index (0 = row 1), or nullopt with the table untouched when the score does not qualify.
std::optional<int> InsertHighScore(HighScoreTable& table, std::int32_t score,
                                   std::string_view name1251);
