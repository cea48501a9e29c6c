#include "server/http_limits.h"

#include <sys/socket.h>

namespace world {

void ApplyHttpLimits(httplib::Server& http, std::size_t workers) {
  http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // The library's own defaults are long or unlimited; nothing the game sends needs more.
  http.set_payload_max_length(4096);
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  http.set_keep_alive_max_count(20);
  http.set_keep_alive_timeout(5);
  // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
  http.set_tcp_nodelay(true);
  // The library's default shares the port with any other process (SO_REUSEPORT); a second
  // server started by mistake must fail instead of taking half the requests.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

}  // namespace world
