#include "platform/http/scripted_http_client.h"

namespace platform {

std::string ScriptedHttpClient::Get(const std::string& url) {
  requests_.push_back(url);
  if (responses_.empty()) return {};
  std::string body = std::move(responses_.front());
  responses_.pop_front();
  return body;
}

}  // namespace platform
