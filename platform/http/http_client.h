// The HTTP client the game uses for the world table: plain synchronous requests on the game's
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The response body, or "" when the request failed in any way (no answer, time-out, an error
  // status): the game treats every failure alike.
  virtual std::string Get(const std::string& url) = 0;
  // The same for a POST of `body` (application/octet-stream).
  virtual std::string Post(const std::string& url, std::string_view body) = 0;
};

// The request is abandoned after these, so a dead or silent server never freezes the game for
// long.
struct HttpTimeouts {
  long connect_ms = 3000;
  long total_ms = 15000;
};

// Keeps its cookies for as long as it lives, like a browser session.
std::unique_ptr<HttpClient> CreateCurlHttpClient(HttpTimeouts timeouts = {});

}  // namespace platform
