// The HTTP listener of the servers with small limits, against clients that misbehave from many
// addresses of 127.0.0.0/8: a header without end, requests that never finish, one address with
// many connections, every connection taken.
#include "server/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tcp_client.h"

namespace {

using namespace std::chrono_literals;
using kvtest::Loopback;
using kvtest::TcpClient;

constexpr std::uint32_t kHonest = 0x7F000001;

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(world::HttpLimits limits, std::vector<std::string> exempt = {}) {
    world::TrustedProxies proxies;
    for (const auto& a : exempt) proxies.Add(a);
    server_ = std::make_unique<world::HttpServer>(
        limits, proxies, [](const world::HttpRequest& req, world::HttpResponse& res) {
          res.Set(200, req.method + " " + req.path + " " + req.Param("q") + " " + req.body);
        });
    ASSERT_TRUE(server_->Bind("127.0.0.1", 0));
    port_ = server_->Port();
    runner_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
  }
  // An honest request, answered.
  bool Answered(std::uint32_t from = kHonest) {
    return kvtest::Get(from, port_, "/x?q=1").find("200 OK") != std::string::npos;
  }
  // Waits for the listener's books to show `open` connections.
  bool OpenBecomes(std::size_t open) {
    for (int i = 0; i < 500 && server_->Stats().open != open; ++i)
      std::this_thread::sleep_for(10ms);
    return server_->Stats().open == open;
  }

  std::unique_ptr<world::HttpServer> server_;
  std::thread runner_;
  int port_ = 0;
};

TEST_F(HttpServerTest, AnswersWithTheRequestDecoded) {
  Start({});
  const std::string answer = kvtest::Get(kHonest, port_, "/a%20b?q=x%7Cy&q=2");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("GET /a b x|y "), std::string::npos) << answer;
  TcpClient post(kHonest, port_);
  post.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  EXPECT_NE(post.ReadAll(5s).find("POST /p  hello"), std::string::npos);
}

TEST_F(HttpServerTest, AHeaderWithoutEndOrABodyTooLargeEndsTheRequest) {
  world::HttpLimits limits;
  Start(limits);
  TcpClient endless(Loopback(0, 0, 2), port_);
  endless.Send("GET /x HTTP/1.1\r\nHost: h\r\nX-Long: ");
  std::string line(4096, 'a');
  bool closed = false;
  // The server stops reading once its buffer is full, and says so.
  for (int i = 0; i < 1000 && !closed; ++i) closed = !endless.Send(line);
  const std::string answer = endless.ReadAll(5s);
  EXPECT_NE(answer.find(" 431 "), std::string::npos) << answer.substr(0, 80);
  TcpClient big(Loopback(0, 0, 3), port_);
  big.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" +
           std::string(8192, 'b'));
  EXPECT_NE(big.ReadAll(5s).find(" 413 "), std::string::npos);
  EXPECT_TRUE(Answered());
  EXPECT_TRUE(OpenBecomes(0));
}

TEST_F(HttpServerTest, ARequestMustArriveInTime) {
  world::HttpLimits limits;
  limits.request_time = 300ms;
  Start(limits);
  TcpClient slow(Loopback(0, 0, 2), port_);
  const auto start = std::chrono::steady_clock::now();
  // A byte at a time keeps the connection busy, never idle, and never done.
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    slow.Send("G");
    closed = slow.ClosedWithin(50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(server_->Stats().timed_out, 1u);
  EXPECT_TRUE(Answered());
}

TEST_F(HttpServerTest, TheUploadPathAloneTakesLargerBodiesAndMoreTime) {
  world::HttpLimits limits;
  limits.request_time = 300ms;
  limits.upload_path = "/up";
  limits.upload_bytes = 64 * 1024;
  limits.upload_time = 60s;
  Start(limits);
  // 40 KiB to the upload path, in slices that take longer than any other request may.
  const std::string body(40 * 1024, 'r');
  TcpClient upload(Loopback(0, 0, 2), port_);
  upload.Send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n");
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < body.size(); at += body.size() / 8) {
    ASSERT_TRUE(upload.Send(body.substr(at, body.size() / 8)));
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_NE(upload.ReadAll(5s).find("200 OK"), std::string::npos);
  EXPECT_EQ(server_->Stats().timed_out, 0u);

  // Past the upload's own cap, or that size anywhere else (or by another method), is refused.
  struct Case {
    const char* request_line;
    std::size_t size;
  };
  for (const Case& c : {Case{"POST /up", 64 * 1024 + 1}, Case{"POST /x", 40 * 1024},
                        Case{"PUT /up", 40 * 1024}}) {
    TcpClient big(Loopback(0, 0, 3), port_);
    big.Send(std::string(c.request_line) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " +
             std::to_string(c.size) + "\r\n\r\n");
    EXPECT_NE(big.ReadAll(5s).find(" 413 "), std::string::npos) << c.request_line;
  }
  // A body that says nothing of its size is cut where the cap is.
  TcpClient chunked(Loopback(0, 0, 4), port_);
  chunked.Send("POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
  bool closed = false;
  for (int i = 0; i < 20 && !closed; ++i) closed = !chunked.Send("1000\r\n" + body.substr(0, 4096) + "\r\n");
  EXPECT_TRUE(closed || chunked.ClosedWithin(5s));
  EXPECT_TRUE(Answered());
}

TEST_F(HttpServerTest, OneAddressHoldsAFewConnectionsAndAProxyAny) {
  world::HttpLimits limits;
  limits.per_address = 3;
  Start(limits, {"127.0.0.9"});
  std::vector<std::unique_ptr<TcpClient>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<TcpClient>(Loopback(0, 0, 2), port_));
  ASSERT_TRUE(OpenBecomes(3));
  TcpClient fourth(Loopback(0, 0, 2), port_);
  EXPECT_TRUE(fourth.ClosedWithin(5s));
  EXPECT_EQ(server_->Stats().refused, 1u);
  // Others are served meanwhile, the proxy with as many connections as it likes.
  EXPECT_TRUE(Answered());
  std::vector<std::unique_ptr<TcpClient>> proxied;
  for (int i = 0; i < 6; ++i)
    proxied.push_back(std::make_unique<TcpClient>(Loopback(0, 0, 9), port_));
  for (auto& p : proxied) p->Send("GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  for (auto& p : proxied) EXPECT_NE(p->ReadAll(5s).find("200 OK"), std::string::npos);
  // A connection given back makes room for the next.
  held.pop_back();
  ASSERT_TRUE(OpenBecomes(2));
  EXPECT_TRUE(Answered(Loopback(0, 0, 2)));
}

TEST_F(HttpServerTest, WhenEveryConnectionIsTakenTheOldestStillSendingGoes) {
  world::HttpLimits limits;
  limits.connections = 8;
  Start(limits);
  std::vector<std::unique_ptr<TcpClient>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<TcpClient>(Loopback(0, 1, i + 1), port_));
    slow.back()->Send("GET /x HTTP/1.1\r\n");
    ASSERT_TRUE(OpenBecomes(static_cast<std::size_t>(i + 1)));
  }
  // The ninth, an honest request, is answered; the first slow one made room for it.
  EXPECT_TRUE(Answered());
  EXPECT_TRUE(slow[0]->ClosedWithin(5s));
  for (std::size_t i = 1; i < slow.size(); ++i) EXPECT_FALSE(slow[i]->ClosedWithin(10ms)) << i;
  EXPECT_EQ(server_->Stats().evicted, 1u);
}

TEST_F(HttpServerTest, RequestsThatWaitHoldUpNoOther) {
  // Slow requests wait until released; while they wait, every listener thread stays free.
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> waiting{0};
  world::HttpLimits limits;
  limits.threads = 1;
  limits.workers = 4;
  server_ = std::make_unique<world::HttpServer>(
      limits, world::TrustedProxies{},
      [&](const world::HttpRequest& req, world::HttpResponse& res) {
        if (req.path == "/slow") {
          ++waiting;
          std::unique_lock lock(mutex);
          released_cv.wait(lock, [&] { return released; });
        }
        res.Set(200, req.path);
      },
      [](const world::HttpRequest& req) { return req.path == "/slow"; });
  ASSERT_TRUE(server_->Bind("127.0.0.1", 0));
  port_ = server_->Port();
  runner_ = std::thread([this] { server_->Run(); });
  std::vector<std::unique_ptr<TcpClient>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<TcpClient>(Loopback(0, 0, 2), port_));
    slow.back()->Send("GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  }
  for (int i = 0; i < 500 && waiting < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(waiting, 4);
  EXPECT_TRUE(Answered());
  // Stopping waits for the answers under way, and they all arrive.
  std::thread stopper([this] { server_->Stop(); });
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  for (auto& c : slow) EXPECT_NE(c->ReadAll(5s).find("200 OK"), std::string::npos);
  stopper.join();
}

}  // namespace
