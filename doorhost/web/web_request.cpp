// The request checks: paths are matched exactly against a fixed table, never decoded and never
// joined to a directory; a path with a percent escape, a backslash or a dot segment is refused
// outright so that nothing downstream has to wonder what it means.

#include "doorhost/web/web_request.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace web_request {

Policy policy;

namespace {

struct DynamicRoute {
  const char* path;
  Route route;
};

constexpr DynamicRoute dynamic_routes[] = {
    {"/wall", Route::wall_page},      {"/wall.json", Route::wall_json},
    {"/wall.atom", Route::wall_atom}, {"/wall/events", Route::wall_events},
    {"/node", Route::node},
};

Verdict refuse(int status, const char* reason) {
  Verdict verdict;
  verdict.status = status;
  verdict.reason = reason;
  return verdict;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A path that could mean something else once decoded or normalised.
bool ambiguous(std::string_view path) {
  if (path.find('%') != std::string_view::npos) return true;
  if (path.find('\\') != std::string_view::npos) return true;
  if (path.find("//") != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

bool well_formed_origin(const char* origin) {
  if (std::strcmp(origin, "*") == 0) return true;
  const char* rest = nullptr;
  if (std::strncmp(origin, "http://", 7) == 0) rest = origin + 7;
  if (std::strncmp(origin, "https://", 8) == 0) rest = origin + 8;
  if (rest == nullptr || *rest == '\0') return false;
  for (const char* at = rest; *at != '\0'; ++at) {
    if (*at == '/' || *at == ' ' || static_cast<unsigned char>(*at) < 0x21) return false;
  }
  return true;
}

// The host of "name", "name:port", "[v6]" or "[v6]:port".
std::string_view host_name(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  size_t colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// An IPv4 dotted quad or an IPv6 literal: what nobody can point a name of theirs at.
bool is_address(std::string_view name) {
  if (name.empty()) return false;
  if (name.find(':') != std::string_view::npos) {
    for (char c : name) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// The page's own origin: its scheme (plain, or TLS at a reverse proxy) and the Host asked for.
bool same_as_host(const Request& request) {
  std::string_view origin = request.origin;
  if (equal_nocase(origin.substr(0, 7), "http://")) {
    origin.remove_prefix(7);
  } else if (equal_nocase(origin.substr(0, 8), "https://")) {
    origin.remove_prefix(8);
  } else {
    return false;
  }
  return !request.host.empty() && equal_nocase(origin, request.host);
}

}  // namespace

bool allow_host(const char* name, char* error, size_t error_size) {
  if (policy.host_count == host_limit || std::strlen(name) >= origin_length) {
    std::snprintf(error, error_size, "--web-host: at most %d names of at most %zu characters",
                  host_limit, origin_length - 1);
    return false;
  }
  std::snprintf(policy.hosts[policy.host_count++], origin_length, "%s", name);
  return true;
}

bool host_allowed(std::string_view host) {
  std::string_view name = host_name(host);
  if (is_address(name) || equal_nocase(name, "localhost")) return true;
  for (int i = 0; i < policy.host_count; ++i) {
    if (equal_nocase(name, policy.hosts[i])) return true;
  }
  for (int i = 0; i < policy.origin_count; ++i) {
    std::string_view origin = policy.origins[i];
    origin.remove_prefix(origin.find("://") + 3);
    if (equal_nocase(name, host_name(origin))) return true;
  }
  return false;
}

void reset() {
  policy = Policy{};
}

bool allow_origin(const char* origin, char* error, size_t error_size) {
  if (!well_formed_origin(origin) || std::strlen(origin) >= origin_length) {
    std::snprintf(error, error_size,
                  "--web-origin takes an origin such as https://bbs.example.org (scheme and host, "
                  "no path) or *, not \"%s\"",
                  origin);
    return false;
  }
  if (std::strcmp(origin, "*") == 0) {
    policy.any_origin = true;
    return true;
  }
  if (policy.origin_count == origin_limit) {
    std::snprintf(error, error_size, "--web-origin: at most %d origins", origin_limit);
    return false;
  }
  std::snprintf(policy.origins[policy.origin_count++], origin_length, "%s", origin);
  return true;
}

bool origin_allowed(const Request& request) {
  if (!request.has_origin) return true;
  if (policy.any_origin) return true;
  for (int i = 0; i < policy.origin_count; ++i) {
    if (equal_nocase(request.origin, policy.origins[i])) return true;
  }
  return same_as_host(request) && host_allowed(request.host);
}

Verdict check(const Request& request) {
  std::string_view target = request.target;
  if (target.empty() || target[0] != '/') return refuse(400, "the target is not a path");
  std::string_view path = target.substr(0, target.find('?'));
  if (ambiguous(path)) return refuse(400, "the path holds an escape, a backslash or a dot segment");
  bool get = request.method == "GET";
  bool head = request.method == "HEAD";
  Verdict verdict;
  verdict.status = 200;
  verdict.reason = "ok";
  verdict.asset = web_assets::find(path);
  if (verdict.asset != nullptr) {
    verdict.route = Route::asset;
  } else {
    for (const DynamicRoute& dynamic : dynamic_routes) {
      if (path == dynamic.path) verdict.route = dynamic.route;
    }
  }
  if (verdict.route == Route::none) return refuse(404, "not found");
  // A page of a foreign name that resolves to this board reads and acts as its own origin.
  if (request.has_origin && same_as_host(request) && !host_allowed(request.host))
    return refuse(403, "this board is not served under that name (see --web-host)");
  if (request.upgrade && verdict.route != Route::node)
    return refuse(404, "no WebSocket at this path");
  if (verdict.route == Route::node) {
    if (!get) return refuse(405, "method not allowed");
    if (!request.upgrade) return refuse(426, "this path takes a WebSocket");
    if (!origin_allowed(request)) return refuse(403, "the page's origin may not open a node");
    return verdict;
  }
  if (!get && !head) return refuse(405, "method not allowed");
  return verdict;
}

}  // namespace web_request
