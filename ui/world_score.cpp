#include "ui/world_score.h"

#ifndef KV_WORLD_SERVER
#define KV_WORLD_SERVER "http://127.0.0.1:8080"
#endif

std::string WorldServerBase() {
  std::string base = KV_WORLD_SERVER;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string VersionCheckUrl(std::string_view base) {
  return std::string(base) + "/cgi/version.pl?version&prg=Klevaria";
}

std::string SubmissionUrl(std::string_view base, std::string_view symbols) {
  return std::string(base) + "/cgi/version.pl?hs&prg=Klevaria&inf=" + std::string(symbols);
}

std::string WorldTableUrl(std::string_view base) {
  return std::string(base) + "/cgi/version.pl?prg=Klevaria&show&type=0";
}

bool SendWorldScore(platform::HttpClient& http, std::string_view base, std::string_view name1251,
                    std::uint32_t score, std::string_view add_text1251) {
  const VersionReply version = ParseVersionToken(http.Get(VersionCheckUrl(base)));
  if (!version.ok) return false;
  const std::string text = BuildSubmissionText(name1251, score, version.token, add_text1251);
  http.Get(SubmissionUrl(base, BitsToSymbols(BytesToBits(text))));
  return true;
}
