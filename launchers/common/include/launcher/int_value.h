#ifndef LAUNCHER_INT_VALUE_H
#define LAUNCHER_INT_VALUE_H

#include <cstdint>

namespace launcher {

// true only when text is one decimal integer within int32 and nothing else:
// white space and a sign may come before the digits, nothing after them.
// result is left untouched on failure.
bool ParseIntValue(const char *text, int32_t *result);

}  // namespace launcher

#endif
