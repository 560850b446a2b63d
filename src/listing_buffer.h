// Listing text on its way to a stream: lines are assembled in place and handed over in large
// writes, so that the cost of a write is shared by many lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

namespace tarnwick {

// A short listing is handed over in pieces of a few pages of the buffer, since each page costs a
// fault at its first touch; a long one in pieces that grow to the whole buffer, since each write
// costs a call. The room doubles after so many pieces of a size.
inline constexpr std::size_t firstListingRoom = 64 * 1024;
inline constexpr std::size_t mostListingRoom = 256 * 1024;
inline constexpr std::size_t piecesOfARoom = 64;

// The room once `handedOver` bytes have gone to the stream: 64 KiB up to 4 MiB, 128 KiB up to
// 8 MiB, 256 KiB on.
constexpr std::size_t listingRoomAfter(std::size_t handedOver) {
    std::size_t room = firstListingRoom;
    while (room < mostListingRoom && handedOver >= piecesOfARoom * room) {
        room *= 2;
    }
    return room;
}

struct ListingBuffer {
    FILE *out;
    std::size_t used;
    std::size_t room;       // how much of `text` lines fill before it is handed over
    std::size_t handedOver; // to `out`, which sets `room`
    bool failed;            // a write to `out` failed; nothing more is written
    std::array<char, mostListingRoom> text;
};

// A buffer that has handed nothing over to `out` yet.
void startListingBuffer(ListingBuffer &listing, FILE *out);

// Hands all text held to the stream and sets the room for what follows; false if this or an
// earlier write failed.
bool flushListing(ListingBuffer &listing);

} // namespace tarnwick
