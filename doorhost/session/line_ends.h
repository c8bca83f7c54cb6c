// Enter as the caller's terminal sends it: CR LF, CR NUL, a lone CR and a lone LF each become
// one CR, whatever channel they came over; every other byte passes unchanged.
#pragma once

#include <cstddef>

namespace line_ends {

void reset();

// Folds `length` bytes in place; gives the new length. A CR at the end of one call still
// swallows the LF or NUL that starts the next.
size_t fold(char* bytes, size_t length);

}  // namespace line_ends
