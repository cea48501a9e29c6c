/*
 * Fills a buffer from the kernel with getrandom, looping because a call may return fewer bytes
 * than asked and retrying calls cut short by a signal.
 */
#include "server/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace world {

void RandomBytes(std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source");
    }
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace world
