// What the web listener makes of one request before it answers: which route the path names
// (only exact paths of the embedded pages and of the wall, node and event routes), whether the
// method fits, and whether a WebSocket's Origin is the page's own or one the sysop allowed.
#pragma once

#include <cstddef>
#include <string_view>

#include "doorhost/web/web_assets.h"

namespace web_request {

constexpr int origin_limit = 8;        // --web-origin given at most this often
constexpr size_t origin_length = 256;  // longest origin kept
constexpr int host_limit = 8;          // --web-host given at most this often

enum class Route { none, asset, wall_page, wall_json, wall_atom, wall_events, node };

struct Request {
  std::string_view method;
  std::string_view target;  // as sent: path and perhaps a query
  bool upgrade = false;     // asks for a WebSocket
  bool has_origin = false;
  std::string_view origin;
  std::string_view host;
};

struct Verdict {
  int status = 400;
  Route route = Route::none;
  const web_assets::Asset* asset = nullptr;
  const char* reason = "bad request";  // a short text for the answer's body and the log
};

struct Policy {
  char origins[origin_limit][origin_length] = {};
  int origin_count = 0;
  bool any_origin = false;                     // "*": every Origin may open a node
  char hosts[host_limit][origin_length] = {};  // names the board is reached by (--web-host)
  int host_count = 0;
};

extern Policy policy;

void reset();

// Adds an origin that may open nodes besides the page's own ("*" for any); false with a
// message when it is malformed or one too many.
bool allow_origin(const char* origin, char* error, size_t error_size);

// Adds a host name that browsers may reach the board by; false with a message when one too many.
bool allow_host(const char* name, char* error, size_t error_size);

// Whether a page reached under this Host may act as its own origin: an address (the
// listener's, as browsers are pointed at it), localhost, a --web-host name or the host of a
// --web-origin. Any other name is what a DNS-rebinding page shows.
bool host_allowed(std::string_view host);

// Whether a WebSocket with this Origin may open a node. A request without Origin comes from a
// client that is no browser, which no web page can steer, so it may.
bool origin_allowed(const Request& request);

// The verdict on one request: 200 with its route, or the status to answer with.
Verdict check(const Request& request);

}  // namespace web_request
