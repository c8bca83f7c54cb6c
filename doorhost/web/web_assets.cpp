// Lookup in the embedded table; the table itself is generated at build time.

#include "doorhost/web/web_assets.h"

namespace web_assets {

const Asset* find(std::string_view path) {
  for (int i = 0; i < embedded_count; ++i) {
    if (path == embedded[i].path) return &embedded[i];
  }
  return nullptr;
}

}  // namespace web_assets
