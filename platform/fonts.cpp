/*
 * Turns a game font name into a font file path. The name is first swapped for a fontconfig family,
 * then fontconfig picks its best match at regular or bold weight. Answers are cached per name and
 * weight under one mutex, empty ones included, so a failed lookup is never retried.
 */
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <utility>

namespace platform {

std::string SubstituteFamily(const std::string& family) {
  // Faces with full Cyrillic; the last two are metric-compatible with the originals.
  if (family == "Comic Sans MS") return "Comfortaa";
  if (family == "Arial") return "Liberation Sans";
  if (family == "Courier New") return "Liberation Mono";
  return family;
}

std::string ResolveFontFile(const std::string& family, bool bold) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, bool>, std::string> cache;
  std::lock_guard lock(mutex);
  auto key = std::make_pair(family, bold);
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  std::string result;
  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    std::string name = SubstituteFamily(family);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // The language makes fontconfig rank faces that cover Russian higher.
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ru"));
    // Configured substitutions come before the defaults, and both come before FcFontMatch, which
    // expects a fully filled pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &res)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        result = reinterpret_cast<const char*>(file);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  cache[key] = result;
  return result;
}

}  // namespace platform
