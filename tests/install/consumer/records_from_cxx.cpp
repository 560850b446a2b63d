// A C++ user of the installed record library: S-Records written, read back and compared.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <tarnwick/record_status.h>
#include <tarnwick/srecord.h>

namespace {

// Failed checks are counted instead of ending the run, so later checks still report; main turns
// the count into the exit status.
int failures = 0;

void expect(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "records_from_cxx: %s\n", what);
        ++failures;
    }
}

// Owns the temporary file and closes it on destruction. The pointer is null if tmpfile failed, so
// main tests it before calling firstLine.
struct Stream {
    std::FILE *file = std::tmpfile();
    ~Stream() {
        if (file)
            std::fclose(file);
    }
    std::string firstLine() const {
        std::array<char, 128> line{};
        std::rewind(file);
        if (!std::fgets(line.data(), static_cast<int>(line.size()), file))
            line[0] = '\0';
        // Back to the start once more, so that the Read_SRecord that follows in main gets this
        // same line.
        std::rewind(file);
        return line.data();
    }
};

} // namespace

int main() {
    constexpr std::array<std::uint8_t, 2> jmp{0x0C, 0x94};
    Stream stream;
    if (!stream.file) {
        std::perror("records_from_cxx: tmpfile");
        return 1;
    }

    SRecord written{};
    expect(New_SRecord(srecordData16, 0x0000, jmp.data(), static_cast<int>(jmp.size()), &written) ==
               recordOk,
           "New_SRecord");
    // Count 05 + data 0C + 94 = A5 (both address bytes are zero), and the ones' complement of A5
    // is 5A.
    expect(Checksum_SRecord(&written) == 0x5A, "Checksum_SRecord");
    expect(Write_SRecord(&written, stream.file) == recordOk, "Write_SRecord");
    expect(stream.firstLine() == "S10500000C945A\r\n", "the S-Record line");

    SRecord read{};
    expect(Read_SRecord(&read, stream.file) == recordOk, "Read_SRecord");
    expect(read.type == srecordData16 && read.address == 0 && read.dataLen == 2 &&
               read.data[0] == jmp[0] && read.data[1] == jmp[1] && read.checksum == 0x5A,
           "the S-Record read back");
    // The first read must have consumed the CR LF as well, or this one would not find the end.
    expect(Read_SRecord(&read, stream.file) == recordEndOfFile, "the end of the stream");
    expect(SRecord_Address_Lengths[3] == 8, "the address digits of an S3 record");
    // jmp holds only two bytes, so the length has to be refused before the data is read.
    expect(New_SRecord(srecordData16, 0, jmp.data(), SRECORD_MAX_DATA_LEN + 1, &written) ==
               recordErrorArguments,
           "a data length beyond the maximum");
    expect(std::string(Describe_RecordStatus(recordErrorArguments)) == "invalid arguments",
           "Describe_RecordStatus");
    return failures ? 1 : 0;
}
