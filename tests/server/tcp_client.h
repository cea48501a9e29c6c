// A raw TCP connection to a server on loopback, from any address of 127.0.0.0/8: for requests
// that a well-behaved client would never send, or would never send so slowly.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvtest {

class TcpClient {
 public:
  // Connects from `from` (host order, 127.x.y.z) to 127.0.0.1:`port`; Open() tells whether it
  // did.
  TcpClient(std::uint32_t from, int port);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool Open() const { return fd_ >= 0; }
  // False once the server has closed the connection (or it never opened).
  bool Send(const std::string& bytes);
  // Everything the server sends until it closes or `within` passes.
  std::string ReadAll(std::chrono::milliseconds within);
  // Waits until the server closes the connection; false when it has not within `within`.
  bool ClosedWithin(std::chrono::milliseconds within);

 private:
  int fd_ = -1;
};

// A socket connected (or, when `wait` is false, connecting without blocking) from `from` to
// 127.0.0.1:`port`; -1 when it cannot be.
int ConnectFrom(std::uint32_t from, int port, bool wait = true);

// A GET of `path` on a fresh connection from `from`; the whole answer, or empty.
std::string Get(std::uint32_t from, int port, const std::string& path,
                std::chrono::milliseconds within = std::chrono::seconds(5));

// 127.a.b.c in host order.
constexpr std::uint32_t Loopback(int a, int b, int c) {
  return 0x7F000000u | static_cast<std::uint32_t>(a << 16 | b << 8 | c);
}

}  // namespace kvtest
