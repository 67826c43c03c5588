#include "core/plugin_config_loader/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

std::nullopt_t fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return std::nullopt;
}

std::nullopt_t fail_errno(std::string* why, int err) { return fail(why, std::strerror(err)); }

// Why a stat result is refused, or empty when it describes a regular file within the cap.
std::string refusal(const struct stat& st, size_t cap) {
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (static_cast<unsigned long long>(st.st_size) > cap) return "larger than " + std::to_string(cap) + " bytes";
  return {};
}

}  // namespace

std::optional<std::string> read_config_file(const std::filesystem::path& path, size_t cap, std::string* why) {
  // Look before opening: opening some devices has side effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail_errno(why, errno);
  if (std::string r = refusal(st, cap); !r.empty()) return fail(why, std::move(r));

  // O_NONBLOCK: should the entry be swapped for a FIFO in between, open and read still return at once.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return fail_errno(why, errno);
  if (::fstat(f.fd, &st) != 0) return fail_errno(why, errno);
  if (std::string r = refusal(st, cap); !r.empty()) return fail(why, std::move(r));

  std::string out;
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The file grew while being read; give up once it passes the cap.
      if (out.size() > cap) return fail(why, "larger than " + std::to_string(cap) + " bytes");
      out.resize(std::min(cap + 1, out.size() * 2 + 64));
    }
    ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(why, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > cap) return fail(why, "larger than " + std::to_string(cap) + " bytes");
  out.resize(got);
  return out;
}

}  // namespace mossglint::core::plugin_config_loader
