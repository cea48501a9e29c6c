// The game's side of the world table: the addresses of the publisher's server and the two
// requests of a world submission. The encoding itself is the shared codec's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codecs/world_score.h"
#include "platform/http/http_client.h"

// The server the game was built to talk to, without a trailing "/".
std::string WorldServerBase();
std::string VersionCheckUrl(std::string_view base);
std::string SubmissionUrl(std::string_view base, std::string_view symbols);
std::string WorldTableUrl(std::string_view base);
// Where a game's replay goes, under the token its submission will carry.
std::string ReplayUploadUrl(std::string_view base, std::string_view token);

// What a world submission sends besides the score: the game's replay, through a client of its
// own (its time-outs allow for the larger body). None: no upload.
struct ReplayUpload {
  platform::HttpClient* http = nullptr;
  std::span<const std::uint8_t> replay;
};

// The requests of a world submission: the version check, the game's replay under its token, then
// the encoded score with the token. False when the version check fails (no "OK"): the caller
// tells the player and stays on the name entry. A replay that cannot be uploaded leaves the
// submission as it would be without one; neither answer is examined.
bool SendWorldScore(platform::HttpClient& http, std::string_view base, std::string_view name1251,
                    std::uint32_t score, std::string_view add_text1251,
                    const ReplayUpload& upload = {});
