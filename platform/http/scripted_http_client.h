// Headless HTTP client: answers from a queue of prepared bodies and records every address asked
// for, so game code can be tested without a server.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/http/http_client.h"

namespace platform {

class ScriptedHttpClient : public HttpClient {
 public:
  // Answers in order; once the queue is empty every request fails ("").
  void QueueResponse(std::string body) { responses_.push_back(std::move(body)); }
  const std::vector<std::string>& Requests() const { return requests_; }

  std::string Get(const std::string& url) override;

 private:
  std::deque<std::string> responses_;
  std::vector<std::string> requests_;
};

}  // namespace platform
