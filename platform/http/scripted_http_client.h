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

  // POSTs answer from a queue of their own (empty: they fail), and are kept with their bodies.
  void QueuePostResponse(std::string body) { post_responses_.push_back(std::move(body)); }
  struct Sent {
    std::string url;
    std::string body;
  };
  const std::vector<Sent>& Posts() const { return posts_; }

  std::string Post(const std::string& url, std::string_view body) override;

 private:
  static std::string Next(std::deque<std::string>& queue);

  std::deque<std::string> responses_;
  std::vector<std::string> requests_;
  std::deque<std::string> post_responses_;
  std::vector<Sent> posts_;
};

}  // namespace platform
