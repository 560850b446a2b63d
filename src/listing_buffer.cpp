#include "listing_buffer.h"

#include "format.h"

namespace tarnwick {

bool flushListing(ListingBuffer &listing) {
    if (listing.used != 0 && !listing.failed) {
        listing.failed = !writeAll(listing.out, listing.text.data(), listing.used);
    }
    listing.used = 0;
    return !listing.failed;
}

} // namespace tarnwick
