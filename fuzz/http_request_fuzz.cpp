// An HTTP request head as any bytes, through the parser the web listener uses and its checks:
// a request taken for a route has an exact, undecoded path with no escape, backslash or dot
// segment; every refusal carries a status and a reason; a WebSocket goes only to /node.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "doorhost/web/web_request.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

// The fuzz build has no web pages (they need npm); a few paths of the same shape stand in for
// the embedded table, so that the lookup and the checks around it run as they do in doorhost.
namespace web_assets {
const unsigned char page_bytes[] = "<!DOCTYPE html>";
const Asset embedded[] = {
    {"/", "text/html", page_bytes, sizeof page_bytes - 1},
    {"/xterm.js", "text/javascript", page_bytes, sizeof page_bytes - 1},
    {"/page.css", "text/css", page_bytes, sizeof page_bytes - 1},
};
const int embedded_count = 3;
}  // namespace web_assets

namespace {

namespace http = boost::beast::http;

bool one_of(int status, std::initializer_list<int> allowed) {
  for (int each : allowed) {
    if (status == each) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    char error[256];
    web_request::reset();
    web_request::allow_origin("https://bbs.example.org", error, sizeof error);
    web_request::allow_host("board.example.net", error, sizeof error);
    return true;
  }();
  (void)ready;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8192);
  parser.eager(true);
  boost::system::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (error || !parser.is_header_done()) return 0;
  const auto& request = parser.get();
  web_request::Request checked;
  checked.method = std::string_view(request.method_string().data(), request.method_string().size());
  checked.target = std::string_view(request.target().data(), request.target().size());
  checked.upgrade = boost::beast::websocket::is_upgrade(request);
  auto origin = request.find(http::field::origin);
  checked.has_origin = origin != request.end();
  if (checked.has_origin)
    checked.origin = std::string_view(origin->value().data(), origin->value().size());
  auto host = request.find(http::field::host);
  if (host != request.end())
    checked.host = std::string_view(host->value().data(), host->value().size());
  web_request::Verdict verdict = web_request::check(checked);
  require(verdict.reason != nullptr && verdict.reason[0] != '\0', "every verdict has a reason");
  require(one_of(verdict.status, {200, 400, 403, 404, 405, 426}), "a known status");
  require((verdict.status == 200) == (verdict.route != web_request::Route::none),
          "a route exactly when the request is taken");
  if (verdict.status != 200) return 0;
  std::string_view path = checked.target.substr(0, checked.target.find('?'));
  require(!path.empty() && path[0] == '/', "a taken path starts at the root");
  require(path.find('%') == std::string_view::npos && path.find('\\') == std::string_view::npos,
          "a taken path holds no escape");
  require(path.find("/.") == std::string_view::npos, "a taken path holds no dot segment");
  require(!checked.upgrade || verdict.route == web_request::Route::node,
          "a WebSocket goes only to the node route");
  require(verdict.route != web_request::Route::asset || verdict.asset != nullptr,
          "an asset route names its file");
  if (checked.has_origin && verdict.route == web_request::Route::node)
    require(web_request::origin_allowed(checked), "a node is opened only from an allowed origin");
  return 0;
}
