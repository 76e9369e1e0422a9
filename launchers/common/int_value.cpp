/*
 * Parses into a 64-bit value first, so that 2147483648 is read whole and refused by the range test
 * instead of wrapping.
 */
#include "launcher/int_value.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace launcher {

bool ParseIntValue(const char *text, int32_t *result) {
    if (text == nullptr || result == nullptr) {
        return false;
    }
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it.
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *result = static_cast<int32_t>(value);
    return true;
}

}  // namespace launcher
