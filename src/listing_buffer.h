// Listing text on its way to a stream: lines are assembled in place and handed over in large
// writes, so that the cost of a write is shared by many lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

namespace tarnwick {

struct ListingBuffer {
    FILE *out;
    std::size_t used;
    bool failed; // a write to `out` failed; nothing more is written
    std::array<char, 65536> text;
};

// Hands all text held to the stream; false if this or an earlier write failed.
bool flushListing(ListingBuffer &listing);

} // namespace tarnwick
