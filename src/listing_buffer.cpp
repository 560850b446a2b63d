#include "listing_buffer.h"

#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#define TARNWICK_HAVE_STDIO_EXT 1
#endif
#include <unistd.h>

#include "format.h"
#include "number_text.h"

namespace tarnwick {
namespace {

// The descriptor that `size` bytes may be written to past stdio, or -1 where they go through
// it. Through stdio, a write larger than its buffer (4 KiB on a file or a pipe) costs at least
// two write calls: the stream fills its buffer and writes it, then writes whole buffers of the
// rest straight and keeps what is left over for the next. Written straight after stdio's own
// text, the same bytes reach the file in the same order in one call. Only a stream whose
// buffering is settled (by its first write) and full, holding a descriptor, and only for at least
// two of its buffers, so that no text ever takes more calls than stdio gives it: a terminal, an
// unbuffered stream, small writes between ".org" lines and streams of memory stay with stdio.
int descriptorPastStdio(FILE *out, std::size_t size) {
#ifdef TARNWICK_HAVE_STDIO_EXT
    const std::size_t stdioBuffer = __fbufsize(out);
    if (stdioBuffer <= 1 || __flbf(out) != 0 || size < 2 * stdioBuffer) {
        return -1;
    }
    return fileno(out);
#else
    (void)out;
    (void)size;
    return -1;
#endif
}

// Writes `size` bytes to `out` as writeAll does: false when this or an earlier write to the
// stream failed, with the stream's error indicator set either way. Out of line, so that what
// calls a flush for room (prepareWord, once in many words) stays small.
TARNWICK_NOINLINE bool handOver(FILE *out, const char *text, std::size_t size) {
    const int descriptor = descriptorPastStdio(out, size);
    // What stdio holds (a ".org" line) goes first; a stream that cannot write it keeps to stdio.
    if (descriptor < 0 || fflush(out) != 0) {
        return writeAll(out, text, size);
    }
    while (size != 0) {
        const ssize_t written = ::write(descriptor, text, size);
        if (written <= 0) {
            // The stream's own write of what is left meets the failure too and sets its error
            // indicator, which the program checks when it closes the output.
            return writeAll(out, text, size);
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return ferror(out) == 0;
}

} // namespace

void startListingBuffer(ListingBuffer &listing, FILE *out) {
    listing.out = out;
    listing.used = 0;
    listing.handedOver = 0;
    listing.room = listingRoomAfter(0);
    listing.failed = false;
}

bool flushListing(ListingBuffer &listing) {
    if (listing.used != 0 && !listing.failed) {
        listing.failed = !handOver(listing.out, listing.text.data(), listing.used);
    }
    listing.handedOver += listing.used;
    listing.room = listingRoomAfter(listing.handedOver);
    listing.used = 0;
    return !listing.failed;
}

} // namespace tarnwick
