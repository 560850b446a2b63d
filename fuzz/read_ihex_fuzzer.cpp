// Read_IHexRecord over the input, line after line, to the end of the stream.
#include <cstdlib>

#include "fuzz_target.h"
#include "ihex.h"
#include "memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *in = tarnwick::fuzz::openMemoryStream(data, size);
    IHexRecord record{};
    // Every call that does not end the loop consumes at least one character. The record
    // carries over from call to call, as it does in the driver.
    for (int status = recordOk; status != recordEndOfFile && status != recordErrorFile;) {
        status = Read_IHexRecord(&record, in);
        if (status == recordOk) {
            // Two digits of count, two of type (or a sign and one), and a checksum that holds.
            if (record.dataLen < 0 || record.dataLen > IHEX_MAX_DATA_LEN || record.type < -0xF ||
                record.type > 0xFF || record.checksum != Checksum_IHexRecord(&record)) {
                std::abort();
            }
        } else if (status != recordErrorInvalid && status != recordEmptyLine &&
                   status != recordEndOfFile && status != recordErrorFile) {
            std::abort();
        }
    }
    fclose(in);
    return 0;
}
