/* C++ helpers for stand-ins whose entry points are C++ functions. */
#ifndef STUBKIT_STUBKIT_CXX_H
#define STUBKIT_STUBKIT_CXX_H

#include <stdexcept>
#include <string>

#include "stubkit/stubkit.h"

namespace stubkit {

// The forced result of func, or fallback; a forced "throw" throws here, as
// an outside C++ library may.
inline long Forced(const char *func, long fallback) {
    long value = 0;
    switch (stub_forced_result(func, &value)) {
        case STUB_FORCED_THROW:
            throw std::runtime_error(std::string("forced failure of ") + func);
        case STUB_FORCED_VALUE:
            return value;
        default:
            return fallback;
    }
}

// text as one journal token.
inline std::string Escaped(const std::string &text) {
    std::string out(4 * text.size() + 1, '\0');
    stub_escape(&out[0], out.size(), text.c_str());
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

}  // namespace stubkit

#endif
