/*
 * Tests the client from platform::CreateCurlHttpClient against a cpp-httplib server on a free
 * loopback port, run in a background thread, and against sockets that refuse or never answer. The
 * /echo handler copies the request headers into fixture members that the tests read once Get has
 * returned, and it answers with a cookie. /missing answers 404. Every failure case expects Get to
 * return an empty string.
 */
#include "platform/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// A loopback socket bound to a free port; listening or not.
class LoopbackSocket {
 public:
  // Port 0 in sin_port lets the kernel pick a free port, and getsockname reads it back. With
  // listen_on_it set, connections complete in the kernel's backlog of 4 but are never accepted.
  explicit LoopbackSocket(bool listen_on_it) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listen_on_it) listen(fd_, 4);
  }
  ~LoopbackSocket() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on the server thread, and the test reads these members only after Get has
    // returned the body.
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      accept_ = req.get_header_value("Accept");
      agent_ = req.get_header_value("User-Agent");
      content_type_ = req.get_header_value("Content-Type");
      cookie_ = req.get_header_value("Cookie");
      res.set_header("Set-Cookie", "session=abc; Path=/");
      res.set_content("hello", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    base_ = "http://127.0.0.1:" + std::to_string(port);
    runner_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    runner_.join();
  }

  httplib::Server server_;
  std::thread runner_;
  std::string base_;
  std::string accept_, agent_, content_type_, cookie_;
};

TEST_F(HttpClientTest, SendsTheGamesHeadersAndKeepsCookies) {
  auto http = platform::CreateCurlHttpClient();
  EXPECT_EQ(http->Get(base_ + "/echo"), "hello");
  EXPECT_EQ(accept_, "text/html, */*");
  EXPECT_EQ(agent_, "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(content_type_, "text/html");
  // The first request carries no cookie. The second sends back the session cookie set by the first
  // answer, so one client keeps cookies across its calls.
  EXPECT_EQ(cookie_, "");
  EXPECT_EQ(http->Get(base_ + "/echo"), "hello");
  EXPECT_EQ(cookie_, "session=abc");
}

TEST_F(HttpClientTest, FailuresGiveAnEmptyBody) {
  auto http = platform::CreateCurlHttpClient();
  // The body of the 404 answer, "not here", is dropped as well.
  EXPECT_EQ(http->Get(base_ + "/missing"), "");
  EXPECT_EQ(http->Get("not a url"), "");
  EXPECT_EQ(http->Get("file:///etc/hostname"), "");
}

TEST(HttpClientDeadServer, ClosedPortGivesEmptyResponse) {
  std::string url;
  {
    // The socket is bound but never listens, and it is closed at the end of the block, so nothing
    // accepts at the URL's port.
    LoopbackSocket closed(false);
    url = closed.Url();
  }
  EXPECT_EQ(platform::CreateCurlHttpClient()->Get(url), "");
}

TEST(HttpClientDeadServer, SilentServerTimesOut) {
  // Accepted by the kernel but never answered: only the time limit ends the request.
  LoopbackSocket silent(true);
  // The kernel accepts the connection into the backlog, so the 200 ms connect limit is met, and
  // only the 300 ms total limit ends the request.
  auto http = platform::CreateCurlHttpClient({.connect_ms = 200, .total_ms = 300});
  EXPECT_EQ(http->Get(silent.Url()), "");
}

}  // namespace
