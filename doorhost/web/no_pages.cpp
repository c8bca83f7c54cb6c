// The table of web pages in a doorhost built without them (make WEB=off): empty, so that the
// listener's code links; doorhost refuses --web before it would start.
#include "doorhost/web/web_assets.h"

namespace web_assets {

const Asset embedded[1] = {{"", "", nullptr, 0}};
const int embedded_count = 0;

}  // namespace web_assets
