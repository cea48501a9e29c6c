#include "server/submission.h"

#include <optional>

#include "codecs/world_score.h"

namespace world {
namespace {

constexpr std::size_t kNameMax = EnteredNameMax;
constexpr std::size_t kAddMax = 10;  // the Options screen's text holds at most this many
constexpr std::size_t kKeyMax = 16;
constexpr std::size_t kTokenMax = 64;

SubmissionOrError Fail(std::string error) { return {{}, std::move(error)}; }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Player-typed text may hold any printable 1251 character, '|' and '=' included.
bool Printable(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

bool ParseScore(std::string_view digits, std::uint32_t& out) {
  if (!AllDigits(digits) || digits.size() > 10) return false;
  std::uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

// Reads "|score=D|key=K|p=T|add=" at the front of `s`; returns where the add text begins.
std::optional<std::size_t> MatchMiddle(std::string_view s, Submission& out) {
  auto take = [&s](std::string_view label) {
    if (s.substr(0, label.size()) != label) return false;
    s.remove_prefix(label.size());
    return true;
  };
  auto field = [&s]() {
    const std::size_t bar = s.find('|');
    const std::string_view value = s.substr(0, bar);
    s.remove_prefix(bar == std::string_view::npos ? s.size() : bar);
    return value;
  };
  const std::size_t size = s.size();
  if (!take("|score=") || !ParseScore(field(), out.score)) return std::nullopt;
  if (!take("|key=")) return std::nullopt;
  out.key = std::string(field());
  if (!take("|p=")) return std::nullopt;
  out.token = std::string(field());
  if (!take("|add=")) return std::nullopt;
  return size - s.size();
}

}  // namespace

SubmissionOrError ParseSubmissionText(std::string_view text) {
  Submission sub;
  constexpr std::string_view kType = "type=";
  constexpr std::string_view kName = "|name=";
  if (text.substr(0, kType.size()) != kType) return Fail("no type");
  text.remove_prefix(kType.size());
  const std::size_t type_end = text.find('|');
  const std::string_view type = text.substr(0, type_end);
  // The game sends only the one table's type; no other table is kept.
  if (type != "0") return Fail("bad type");
  sub.type = 0;
  text.remove_prefix(type.size());
  if (text.substr(0, kName.size()) != kName) return Fail("no name");
  text.remove_prefix(kName.size());

  // Only "0" follows the real terminator, so the last one is it even if the add text has one.
  const std::size_t z = text.rfind("|z=");
  if (z == std::string_view::npos) return Fail("no z");
  const std::string_view padding = text.substr(z + 3);
  if (padding.size() > 4 || padding.find_first_not_of('0') != std::string_view::npos) {
    return Fail("bad z");
  }
  const std::string_view fields = text.substr(0, z);

  // The name may itself hold "|score=", so try each occurrence until the fixed fields fit.
  std::string error = "bad fields";
  for (std::size_t at = fields.find("|score="); at != std::string_view::npos;
       at = fields.find("|score=", at + 1)) {
    Submission candidate = sub;
    const auto add_at = MatchMiddle(fields.substr(at), candidate);
    if (!add_at) continue;
    candidate.name = std::string(fields.substr(0, at));
    candidate.add = std::string(fields.substr(at + *add_at));
    if (candidate.name.size() > kNameMax || !Printable(candidate.name)) {
      error = "bad name";
    } else if (candidate.add.size() > kAddMax || !Printable(candidate.add)) {
      error = "bad add";
    } else if (candidate.key.size() > kKeyMax) {
      error = "bad key";
    } else if (candidate.token.empty() || candidate.token.size() > kTokenMax) {
      error = "bad token";
    } else {
      return {std::move(candidate), {}};
    }
  }
  return Fail(error);
}

SubmissionOrError DecodeSubmission(std::string_view symbols) {
  if (symbols.empty()) return Fail("empty submission");
  if (symbols.size() > MaxSubmissionSymbols) return Fail("submission too long");
  const auto bits = SymbolsToBits(symbols);
  if (!bits) return Fail("bad symbols");
  const auto text = BitsToBytes(*bits);
  if (!text) return Fail("bad symbols");
  return ParseSubmissionText(*text);
}

}  // namespace world
