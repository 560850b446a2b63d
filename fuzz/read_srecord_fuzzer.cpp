// Read_SRecord over the input, line after line, to the end of the stream.
#include <cstdlib>

#include "fuzz_target.h"
#include "memory_stream.h"
#include "srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *in = tarnwick::fuzz::openMemoryStream(data, size);
    SRecord record{};
    // Every call that does not end the loop consumes at least one character. The record
    // carries over from call to call, as it does in the driver.
    for (int status = recordOk; status != recordEndOfFile && status != recordErrorFile;) {
        status = Read_SRecord(&record, in);
        if (status == recordOk) {
            if (record.type < 0 || record.type > 9 || record.dataLen < 0 ||
                record.dataLen > SRECORD_MAX_DATA_LEN ||
                record.checksum != Checksum_SRecord(&record)) {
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
