// getaddrinfo does the resolving (numeric addresses and names alike); the first address that
// binds or connects is taken.

#include "doorhost/channels/net_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace net_address {
namespace {

constexpr size_t host_limit = 256;
constexpr size_t port_limit = 8;
constexpr char loopback[] = "127.0.0.1";

bool resolve(const char* text, bool passive, addrinfo** found, char* error, size_t error_size) {
  char host[host_limit], port[port_limit];
  if (!split(text, host, sizeof host, port, sizeof port, error, error_size)) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric addresses only (and localhost, from the hosts file): a door's address never needs
  // a name server, and a typo must not wait for one.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0) |
                   (std::strcmp(host, "localhost") == 0 ? 0 : AI_NUMERICHOST);
  int result = getaddrinfo(host[0] != '\0' ? host : nullptr, port, &hints, found);
  if (result != 0) {
    std::snprintf(error, error_size, "%s is not a numeric address (nor localhost): %s", text,
                  gai_strerror(result));
    return false;
  }
  return true;
}

bool wait_connected(int fd, int timeout_ms) {
  pollfd waiting{fd, POLLOUT, 0};
  int ready = poll(&waiting, 1, timeout_ms);
  if (ready <= 0) {
    errno = ready == 0 ? ETIMEDOUT : errno;
    return false;
  }
  int problem = 0;
  socklen_t length = sizeof problem;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &length);
  errno = problem;
  return problem == 0;
}

}  // namespace

bool split(const char* text, char* host, size_t host_size, char* port, size_t port_size,
           char* error, size_t error_size) {
  const char* host_start = text;
  size_t host_length = 0;
  const char* digits = nullptr;
  if (text[0] >= '0' && text[0] <= '9' && std::strspn(text, "0123456789") == std::strlen(text)) {
    host_start = loopback;
    host_length = sizeof loopback - 1;
    digits = text;
  } else if (text[0] == '[') {
    const char* close = std::strchr(text, ']');
    if (close == nullptr || close[1] != ':') {
      std::snprintf(error, error_size, "\"%s\" is not ADDR:PORT ([ADDR]:PORT for IPv6)", text);
      return false;
    }
    host_start = text + 1;
    host_length = static_cast<size_t>(close - host_start);
    digits = close + 2;
  } else {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr || std::strchr(text, ':') != colon) {
      std::snprintf(error, error_size, "\"%s\" is not ADDR:PORT ([ADDR]:PORT for IPv6)", text);
      return false;
    }
    host_length = static_cast<size_t>(colon - text);
    digits = colon + 1;
  }
  char* end = nullptr;
  long number = digits[0] >= '0' && digits[0] <= '9' ? std::strtol(digits, &end, 10) : -1;
  if (end == nullptr || *end != '\0' || number < 0 || number > 65535) {
    std::snprintf(error, error_size, "\"%s\": the port must be a number from 0 to 65535", text);
    return false;
  }
  if (host_length == 0 || host_length >= host_size) {
    std::snprintf(error, error_size, "\"%s\": the address is missing or too long", text);
    return false;
  }
  std::memcpy(host, host_start, host_length);
  host[host_length] = '\0';
  std::snprintf(port, port_size, "%ld", number);
  return true;
}

void describe(const sockaddr* address, socklen_t /*length*/, char* out, size_t size) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    std::snprintf(out, size, "%s:%u", text, static_cast<unsigned>(ntohs(v4->sin_port)));
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    std::snprintf(out, size, "[%s]:%u", text, static_cast<unsigned>(ntohs(v6->sin6_port)));
  } else {
    std::snprintf(out, size, "local");
  }
}

void describe_peer(int fd, char* out, size_t size) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::snprintf(out, size, "local");
    return;
  }
  describe(reinterpret_cast<sockaddr*>(&address), length, out, size);
}

namespace {

// Clears every bit of `bytes` after the first `bits`.
void keep_bits(unsigned char* bytes, size_t size, int bits) {
  for (size_t i = 0; i < size; ++i) {
    int left = bits - static_cast<int>(i) * 8;
    bytes[i] &= left >= 8 ? 0xff : left <= 0 ? 0 : static_cast<unsigned char>(0xff << (8 - left));
  }
}

}  // namespace

bool share_key(const char* address, int v4_prefix, int v6_prefix, char* out, size_t size) {
  char bare[INET6_ADDRSTRLEN + 2] = {};
  size_t length = std::strlen(address);
  if (length >= 2 && address[0] == '[' && address[length - 1] == ']') {
    address += 1;
    length -= 2;
  }
  if (length >= sizeof bare) {
    std::snprintf(out, size, "%s", address);
    return false;
  }
  std::memcpy(bare, address, length);
  in6_addr v6{};
  in_addr v4{};
  bool is_v4 = inet_pton(AF_INET, bare, &v4) == 1;
  if (!is_v4 && inet_pton(AF_INET6, bare, &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    is_v4 = true;
  } else if (!is_v4 && inet_pton(AF_INET6, bare, &v6) != 1) {
    std::snprintf(out, size, "%s", bare);
    return false;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (is_v4) {
    int bits = v4_prefix > 0 && v4_prefix < 32 ? v4_prefix : 32;
    keep_bits(reinterpret_cast<unsigned char*>(&v4), sizeof v4, bits);
    inet_ntop(AF_INET, &v4, text, sizeof text);
    if (bits < 32) {
      std::snprintf(out, size, "%s/%d", text, bits);
    } else {
      std::snprintf(out, size, "%s", text);
    }
    return true;
  }
  int bits = v6_prefix > 0 && v6_prefix < 128 ? v6_prefix : 128;
  keep_bits(v6.s6_addr, sizeof v6.s6_addr, bits);
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  std::snprintf(out, size, "%s/%d", text, bits);
  return false;
}

int listen_backlog() {
  // The kernel cuts a longer queue down to somaxconn, so where /proc/sys cannot be read (a
  // service with ProcSubset=pid) asking for a long one still gets the longest.
  int backlog = 65535;
  if (FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int read = 0;
    if (std::fscanf(file, "%d", &read) == 1 && read > 0) backlog = read;
    std::fclose(file);
  }
  return backlog;
}

int listen_on(const char* text, char* error, size_t error_size) {
  int backlog = listen_backlog();
  addrinfo* found = nullptr;
  if (!resolve(text, true, &found, error, error_size)) return -1;
  int fd = -1;
  int last_error = 0;
  const char* failed_call = "socket";
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      failed_call = "socket";
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    failed_call = bind(fd, at->ai_addr, at->ai_addrlen) != 0 ? "bind"
                  : listen(fd, backlog) != 0                 ? "listen"
                                                             : nullptr;
    if (failed_call != nullptr) {
      last_error = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0)
    std::snprintf(error, error_size, "cannot listen on %s: %s: %s", text, failed_call,
                  std::strerror(last_error));
  return fd;
}

int connect_to(const char* text, int timeout_ms, char* error, size_t error_size) {
  char host[host_limit], port[port_limit];
  if (!split(text, host, sizeof host, port, sizeof port, error, error_size)) return -1;
  if (std::strcmp(port, "0") == 0) {
    std::snprintf(error, error_size, "\"%s\": port 0 cannot be connected to", text);
    return -1;
  }
  addrinfo* found = nullptr;
  if (!resolve(text, false, &found, error, error_size)) return -1;
  int fd = -1;
  int last_error = 0;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    bool connected = connect(fd, at->ai_addr, at->ai_addrlen) == 0 ||
                     (errno == EINPROGRESS && wait_connected(fd, timeout_ms));
    if (!connected) {
      last_error = errno;
      close(fd);
      fd = -1;
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  freeaddrinfo(found);
  if (fd < 0)
    std::snprintf(error, error_size, "cannot connect to %s: %s", text, std::strerror(last_error));
  return fd;
}

}  // namespace net_address
