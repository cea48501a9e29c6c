/*
 * Builds the server addresses of a world submission and sends one. WorldServerBase strips trailing
 * slashes so that every builder can append a path starting with "/". SendWorldScore must run the
 * version check first: its token goes into the replay upload address and into the encoded score
 * text.
 */
#include "ui/world_score.h"

#include <cctype>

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

std::string ReplayUploadUrl(std::string_view base, std::string_view token) {
  // The token is whatever the server answered: anything but its own alphabet is escaped.
  std::string url = std::string(base) + "/cgi/replay?prg=Klevaria&tk=";
  for (const char c : token) {
    const auto u = static_cast<unsigned char>(c);
    // Unreserved characters pass through unchanged; any other byte becomes "%" and two hex digits,
    // from its high and low four bits. For example, '/' (47) gives 2 and 15, so "%2F".
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      url += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      url += '%';
      url += kHex[u >> 4];
      url += kHex[u & 15];
    }
  }
  return url;
}

bool SendWorldScore(platform::HttpClient& http, std::string_view base, std::string_view name1251,
                    std::uint32_t score, std::string_view add_text1251,
                    const ReplayUpload& upload) {
  const VersionReply version = ParseVersionToken(http.Get(VersionCheckUrl(base)));
  if (!version.ok) return false;
  // The upload happens only with both a client and a non-empty replay, and the result of the Post
  // is discarded.
  if (upload.http && !upload.replay.empty()) {
    upload.http->Post(ReplayUploadUrl(base, version.token),
                      std::string_view(reinterpret_cast<const char*>(upload.replay.data()),
                                       upload.replay.size()));
  }
  const std::string text = BuildSubmissionText(name1251, score, version.token, add_text1251);
  http.Get(SubmissionUrl(base, BitsToSymbols(BytesToBits(text))));
  return true;
}
