#include "block_reader.h"

#include <cstring>

#include "record_status.h"
#include "record_text.h"

namespace tarnwick {

int nextRecordLine(BlockReader &reader, std::size_t lineSize, char *&text, std::size_t &length) {
    char *const piece = reader.block.data() + reader.begin;
    const std::size_t available = reader.end - reader.begin;
    const std::size_t limit = lineSize - 1;
    const std::size_t scanned = available < limit ? available : limit;
    if (const auto *lineEnd = static_cast<char *>(std::memchr(piece, '\n', scanned))) {
        // The LF becomes the NUL that fgets would store behind it: the cut finds the same text.
        const auto size = static_cast<std::size_t>(lineEnd - piece) + 1;
        reader.begin += size;
        piece[size - 1] = '\0';
        text = piece;
    } else if (available >= limit) {
        std::memcpy(reader.cutPiece.data(), piece, limit);
        reader.cutPiece[limit] = '\0';
        reader.begin += limit;
        text = reader.cutPiece.data();
    } else if (reader.atEnd) {
        if (available == 0) {
            return recordEndOfFile;
        }
        piece[available] = '\0'; // the block's spare byte when the piece reaches its end
        reader.begin = reader.end;
        text = piece;
    } else {
        return lineNeedsInput;
    }
    return records::cutRecordLine(text, length);
}

int readBlock(BlockReader &reader) {
    // What is left is the start of a piece, shorter than any line buffer: it moves to the front.
    const std::size_t kept = reader.end - reader.begin;
    std::memmove(reader.block.data(), reader.block.data() + reader.begin, kept);
    reader.begin = 0;
    reader.end = kept;
    const long count =
        reader.read(reader.source, reader.block.data() + kept, BlockReader::blockSize - kept);
    if (count < 0) {
        return recordErrorFile;
    }
    if (count == 0) {
        reader.atEnd = true;
    }
    reader.end += static_cast<std::size_t>(count);
    return recordOk;
}

} // namespace tarnwick
