#include <curl/curl.h>

#include <mutex>
#include <string>

#include "platform/http/http_client.h"

namespace platform {
namespace {

// Nothing the game asks for is near this size; a larger answer is not one of ours.
constexpr size_t kMaxBodyBytes = 1 << 20;

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body->size() + bytes > kMaxBodyBytes) return 0;  // curl then fails the transfer
  body->append(data, bytes);
  return bytes;
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, "Accept: text/html, */*");
    headers_ = curl_slist_append(headers_, "Content-Type: text/html");
    post_headers_ = curl_slist_append(post_headers_, "Accept: text/html, */*");
    post_headers_ = curl_slist_append(post_headers_, "Content-Type: application/octet-stream");
    // Sent at once, without waiting for the server to ask for it.
    post_headers_ = curl_slist_append(post_headers_, "Expect:");
  }
  ~CurlHttpClient() override {
    if (curl_) curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(post_headers_);
  }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  std::string Get(const std::string& url) override { return Perform(url, nullptr); }

  std::string Post(const std::string& url, std::string_view body) override {
    return Perform(url, &body);
  }

 private:
  // A GET, or a POST of `post`.
  std::string Perform(const std::string& url, const std::string_view* post) {
    if (!curl_ || !headers_ || !post_headers_) return {};
    std::string body;
    // One handle for the client's life keeps cookies and the connection between requests.
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    if (post) {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, post->data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
      curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, post_headers_);
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    }
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");  // also ignores proxy variables of the desktop
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A POST is not sent again to wherever a redirect points.
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, post ? 0L : 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connect_ms);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeouts_.total_ms);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl_);
    if (result != CURLE_OK) return {};
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return {};
    return body;
  }

  HttpTimeouts timeouts_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* post_headers_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpClient> CreateCurlHttpClient(HttpTimeouts timeouts) {
  return std::make_unique<CurlHttpClient>(timeouts);
}

}  // namespace platform
