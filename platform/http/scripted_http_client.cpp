/*
 * Records each request, Get URLs alone and Post URLs with their bodies, and answers it from its
 * own queue in order; Next gives "" once that queue runs dry.
 */
#include "platform/http/scripted_http_client.h"

namespace platform {

std::string ScriptedHttpClient::Next(std::deque<std::string>& queue) {
  if (queue.empty()) return {};
  std::string body = std::move(queue.front());
  queue.pop_front();
  return body;
}

std::string ScriptedHttpClient::Get(const std::string& url) {
  requests_.push_back(url);
  return Next(responses_);
}

std::string ScriptedHttpClient::Post(const std::string& url, std::string_view body) {
  posts_.push_back({url, std::string(body)});
  return Next(post_responses_);
}

}  // namespace platform
