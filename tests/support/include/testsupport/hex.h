// Bytes as lowercase hex, two digits a byte, as the peer tools and the
// decoders read them.
#ifndef TESTSUPPORT_HEX_H
#define TESTSUPPORT_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::string Hex(const void *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

inline std::string Hex(const std::string &bytes) {
    return Hex(bytes.data(), bytes.size());
}

inline std::string Hex(const std::vector<uint8_t> &bytes) {
    return Hex(bytes.data(), bytes.size());
}

}  // namespace testsupport

#endif
