// The world-score rules that need no screen: qualification and insertion into the local table,
// the version check's token, the submission text and its symbol encoding, and the server's
// addresses. The server uses the same code to decode what the game sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_client.h"
#include "ui/high_score_table.h"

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

// The server the game was built to talk to, without a trailing "/".
std::string WorldServerBase();
std::string VersionCheckUrl(std::string_view base);
std::string SubmissionUrl(std::string_view base, std::string_view symbols);
std::string WorldTableUrl(std::string_view base);

// The requests of a world submission: the version check, then the encoded score with its token.
// False when the version check fails (no "OK"): the caller tells the player and stays on the
// name entry. The submission's own answer is not examined.
bool SendWorldScore(platform::HttpClient& http, std::string_view base, std::string_view name1251,
                    std::uint32_t score, std::string_view add_text1251);
