// Read_AtmelGenericRecord over the input, line after line, to the end of the stream.
#include <cstdlib>

#include "atmel_generic.h"
#include "fuzz_target.h"
#include "memory_stream.h"

namespace {

// Six characters of address: six digits at most, or a sign and five.
bool addressFitsItsField(uint32_t address) {
    return address <= 0xFFFFFF || address >= 0xFFF00001;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *in = tarnwick::fuzz::openMemoryStream(data, size);
    // Every call that does not end the loop consumes at least one character.
    for (int status = recordOk; status != recordEndOfFile && status != recordErrorFile;) {
        constexpr AtmelGenericRecord untouched{0xDEADBEEF, 0xBEEF};
        AtmelGenericRecord record = untouched;
        status = Read_AtmelGenericRecord(&record, in);
        if (status == recordOk) {
            if (!addressFitsItsField(record.address)) {
                std::abort();
            }
        } else if (status != recordErrorInvalid && status != recordEmptyLine &&
                   status != recordEndOfFile && status != recordErrorFile) {
            std::abort();
        } else if (record.address != untouched.address || record.data != untouched.data) {
            std::abort();
        }
    }
    fclose(in);
    return 0;
}
