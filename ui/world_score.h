// The game's side of the world table: the addresses of the publisher's server and the two
// requests of a world submission. The encoding itself is the shared codec's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/world_score.h"
#include "platform/http/http_client.h"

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
