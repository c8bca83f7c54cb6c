// The empty page table of a relinfo built without emscripten: --export-web says so.
#include "relinfo/page_files.h"

namespace relinfo_page {

const Asset embedded[] = {{"", "", nullptr, 0}};
const int embedded_count = 0;

}  // namespace relinfo_page
