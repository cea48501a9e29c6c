// A world-score submission as the game sends it: symbols that decode to
// "type=…|name=…|score=…|key=…|p=…|add=…|z=0…".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace world {

struct Submission {
  int type = 0;
  std::string name;  // code page 1251
  std::uint32_t score = 0;
  std::string key;
  std::string token;
  std::string add;  // code page 1251
};

struct SubmissionOrError {
  Submission submission;
  std::string error;  // empty when the submission is well formed
};

// Longest encoded submission accepted; the game's longest is well under half of it.
inline constexpr std::size_t MaxSubmissionSymbols = 400;

SubmissionOrError DecodeSubmission(std::string_view symbols);
// The text form, already decoded from symbols.
SubmissionOrError ParseSubmissionText(std::string_view text);

}  // namespace world
