// The link file: `key = value` lines naming the echo area, its format, this board's address and
// name, the default author, the command after a post and the area's tag.
#include "doorhost/wall/ftn/interbbs.h"

namespace interbbs {}  // namespace interbbs
