#include "core/plugin_config_loader/safe_file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mossglint::core::plugin_config_loader {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> read_config_file(const std::filesystem::path& path, size_t cap) {
  // Look before opening: opening some devices has side effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<unsigned long long>(st.st_size) > cap) return std::nullopt;

  // O_NONBLOCK: should the entry be swapped for a FIFO in between, open and read still return at once.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return std::nullopt;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<unsigned long long>(st.st_size) > cap) return std::nullopt;

  std::string out;
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The file grew while being read; give up once it passes the cap.
      if (out.size() > cap) return std::nullopt;
      out.resize(std::min(cap + 1, out.size() * 2 + 64));
    }
    ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > cap) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace mossglint::core::plugin_config_loader
