/*
 * Reads and replaces the settings record file with POSIX calls. ReadConfigFile keeps the record
 * only when the file yields its full size, and reports a failed close beside it. WriteConfigFile
 * writes a new temporary file beside the target, forces it to disk and renames it over the old
 * file. On any error it removes the temporary file and throws through Fail.
 */
#include "ui/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& path, int err) {
  throw ESettingsWriteError("Cannot write " + path + ": " + std::strerror(err));
}

// Writes all of `data`, resuming after signals and partial writes; the errno of a failure.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

ConfigReadResult ReadConfigFile(const std::string& path, int (*close_file)(int fd)) {
  ConfigReadResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  SettingsBytes bytes{};
  std::size_t got = 0;
  // A zero read (end of file) or an error ends the loop early, and the result then stays empty.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The file is closed on every path once opened, but close_failed is set only together with a
  // full record.
  const bool closed = (close_file ? close_file : ::close)(fd) == 0;
  if (got == bytes.size()) {
    result.bytes = bytes;
    result.close_failed = !closed;
  }
  return result;
}

void WriteConfigFile(const std::string& path, const SettingsBytes& bytes) {
  std::vector<char> temp(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  // mkstemp needs a writable, zero-terminated name ending in six X's, which it replaces in place.
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) Fail(path, errno);
  const std::string temp_path(temp.data());
  // mkstemp makes the file private; the settings file is as readable as any other.
  int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  if (err == 0) err = WriteAll(fd, bytes.data(), bytes.size());
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Close always runs. Its error counts only when no earlier step failed, so the first error is
  // the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  // Renaming within one folder replaces the old file in one step: readers see either the old
  // record or the whole new one.
  if (err == 0 && std::rename(temp_path.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp_path.c_str());
    Fail(path, err);
  }
}
