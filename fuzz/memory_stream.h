// The fuzz input as a read-only stream: reading it gives its bytes, NULs included, then the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tarnwick::fuzz {

inline FILE *openMemoryStream(const uint8_t *data, size_t size) {
    // fmemopen only reads in mode "r"; an empty input still needs a buffer to point at.
    static uint8_t none;
    FILE *stream = fmemopen(size == 0 ? &none : const_cast<uint8_t *>(data), size, "r");
    if (stream == nullptr) {
        std::perror("fmemopen");
        std::abort();
    }
    return stream;
}

} // namespace tarnwick::fuzz
