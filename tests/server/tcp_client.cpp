/*
 * Opens raw IPv4 TCP connections to a loopback server from a chosen loopback source address and
 * drives them with plain send, recv and poll calls. ConnectFrom binds the socket to the source
 * address before connecting. TcpClient takes such a socket at construction and closes it on
 * destruction, and each member checks the descriptor first, so a failed connect makes every call
 * return its empty or false answer. ReadAll and ClosedWithin each measure one deadline on the
 * steady clock and shorten every poll to the time left. Get combines these into a single GET and
 * returns what arrives before the server hangs up or the time runs out.
 */
#include "tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kvtest {

using Clock = std::chrono::steady_clock;

int ConnectFrom(std::uint32_t from, int port, bool wait) {
  // Without `wait` the socket is non-blocking, so connect returns at once with EINPROGRESS and the
  // caller gets a socket that is still connecting.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(0x7F000001);
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  // Binding first fixes the source address the server sees. A failed bind, or a connect failure
  // other than the EINPROGRESS a non-blocking socket reports, closes the descriptor and yields -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
       (wait || errno != EINPROGRESS))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TcpClient::TcpClient(std::uint32_t from, int port) : fd_(ConnectFrom(from, port)) {}

TcpClient::~TcpClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::Send(const std::string& bytes) {
  // MSG_NOSIGNAL makes a send on a connection the peer has closed fail with an error instead of
  // raising SIGPIPE. A short send also counts as failure.
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(bytes.size());
}

std::string TcpClient::ReadAll(std::chrono::milliseconds within) {
  std::string out;
  const auto end = Clock::now() + within;
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or error from poll goes round again; the next pass recomputes the time left and
    // leaves once it reaches zero.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero from recv means the server closed the connection; that, or an error, ends the read with
    // whatever was gathered so far.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool TcpClient::ClosedWithin(std::chrono::milliseconds within) {
  const auto end = Clock::now() + within;
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    // Arriving data is thrown away; only end of stream or a recv error counts as closed.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
  // A client that never connected counts as closed.
  return true;
}

std::string Get(std::uint32_t from, int port, const std::string& path,
                std::chrono::milliseconds within) {
  TcpClient c(from, port);
  // Connection: close asks the server to hang up after answering, so ReadAll can end on the close
  // instead of waiting out `within`.
  if (!c.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
    return {};
  return c.ReadAll(within);
}

}  // namespace kvtest
