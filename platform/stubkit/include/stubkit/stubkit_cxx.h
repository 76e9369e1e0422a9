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

// The text of a journal token: undoes the escapes of stub_escape (\s \t \n \r
// \\ \xHH). A backslash before any other byte, or a \x without two hex digits,
// leaves that byte as it stands.
inline std::string Unescaped(const std::string &token) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < token.size(); i++) {
        if (token[i] != '\\' || i + 1 >= token.size()) {
            out += token[i];
            continue;
        }
        char c = token[++i];
        switch (c) {
            case 's':
                out += ' ';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x':
                if (i + 2 < token.size() && hex(token[i + 1]) >= 0 && hex(token[i + 2]) >= 0) {
                    out += static_cast<char>(hex(token[i + 1]) * 16 + hex(token[i + 2]));
                    i += 2;
                } else {
                    out += c;
                }
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace stubkit

#endif
