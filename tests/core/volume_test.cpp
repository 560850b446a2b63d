// Large images listed by the drivers' fast paths and by their plain twins, byte for byte: the
// block reader with its direct line reading against Read_ line by line, the listing buffer and
// its kept texts against the plain printer word by word, and the per-word sink on a stream
// against the drivers. A wrong reading that a line's checksum hides, or a fault of a rule that
// only a rare layout of records reaches, shows only on some lines in hundreds: the images are
// made here, from a fixed seed, of every record length, line end and case of digit, of random
// bytes and of code drawn from the instruction set's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "avr_disasm.h"
#include "avr_instructionset.h"
#include "block_reading.h"
#include "file.h"
#include "listing_support.h"
#include "reference_listing.h"
#include "run_tarnwick.h"

namespace tarnwick {
namespace {

using fuzz::Driver;
using fuzz::RecordFormat;

// The sanitizers' unoptimised build runs the same images, fewer of their lines.
#ifdef NDEBUG
constexpr std::size_t volumeDivisor = 1;
#else
constexpr std::size_t volumeDivisor = 10;
#endif

// splitmix64: the same numbers on every machine and library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = state_ += 0x9E3779B97F4A7C15U;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    bool oneIn(uint32_t n) { return below(n) == 0; }
    uint8_t byte() { return static_cast<uint8_t>(next()); }

private:
    uint64_t state_;
};

// A program's bytes, made as they are taken: stretches of instruction words, each drawn from a
// row of the instruction set with its fields filled at random (a two-word instruction followed
// by its second word), and stretches of random bytes, little-endian words either way.
class ProgramBytes {
public:
    explicit ProgramBytes(Random &random) : random_(random) {}

    uint8_t next() {
        if (at_ == stretch_.size()) {
            makeStretch();
        }
        return stretch_[at_++];
    }

    // A word as the Atmel Generic format holds it.
    uint16_t nextWord() {
        const uint8_t low = next();
        return static_cast<uint16_t>(low | next() << 8);
    }

private:
    void makeStretch() {
        stretch_.clear();
        at_ = 0;
        const uint32_t size = 1 + random_.below(3000);
        const bool code = random_.below(4) != 0;
        while (stretch_.size() < size) {
            if (!code) {
                stretch_.push_back(random_.byte());
                continue;
            }
            // Every row but the last, ".DW", which any word matches.
            const _instructionInfo &row = instructionSet[random_.below(instructionSetSize - 1)];
            const auto fields = static_cast<uint16_t>(row.operandMasks[0] | row.operandMasks[1]);
            pushWord(static_cast<uint16_t>(row.opcodeMask | (random_.next() & fields)));
            if (row.operandTypes[0] == operandLongAddress ||
                row.operandTypes[1] == operandLongAddress) {
                pushWord(static_cast<uint16_t>(random_.next()));
            }
        }
    }
    void pushWord(uint16_t word) {
        stretch_.push_back(static_cast<uint8_t>(word));
        stretch_.push_back(static_cast<uint8_t>(word >> 8));
    }

    Random &random_;
    std::vector<uint8_t> stretch_;
    std::size_t at_ = 0;
};

// Writes record lines as their producers do, each in upper case, lower case or both, ended by
// LF or CR LF, with an empty line now and then.
class LineWriter {
public:
    LineWriter(std::string &text, Random &random) : text_(text), random_(random) {}

    void begin(std::string_view startCode) {
        const uint32_t style = random_.below(10);
        digits_ = !producerLineEnd_.empty() || style < 5 ? "0123456789ABCDEF"
                  : style < 8                            ? "0123456789abcdef"
                                                         : nullptr;
        text_ += startCode;
    }
    void digit(unsigned value) {
        const char *const digits = digits_ != nullptr ? digits_
                                   : random_.oneIn(2) ? "0123456789ABCDEF"
                                                      : "0123456789abcdef";
        text_ += digits[value & 0xF];
    }
    void byte(unsigned value) {
        digit(value >> 4);
        digit(value);
    }
    void colon() { text_ += ':'; }
    // From here on every line in upper case with this line end, as one producer writes them;
    // an empty line end goes back to any style.
    void writeAsOneProducer(std::string_view lineEnd) { producerLineEnd_ = lineEnd; }
    void end() {
        text_ += !producerLineEnd_.empty() ? producerLineEnd_ : random_.oneIn(2) ? "\r\n" : "\n";
        if (random_.oneIn(500)) {
            text_ += random_.oneIn(2) ? "\r\n" : "\n";
        }
    }

private:
    std::string &text_;
    Random &random_;
    const char *digits_ = nullptr;
    std::string_view producerLineEnd_;
};

// The lengths of the records: mostly those of the common producers, now and then a short one
// (no word of its own, a single odd byte) and any length the format allows.
std::size_t recordLength(Random &random, std::size_t longest) {
    switch (random.below(16)) {
    case 0:
    case 1:
        return 32;
    case 2:
    case 3:
        return random.below(6);
    case 4:
    case 5:
    case 6:
        return random.below(static_cast<uint32_t>(longest) + 1);
    default:
        return 16;
    }
}

// Where the program goes on after a gap: anywhere near its start, even or odd, at the edge of
// 64 KiB, back at 0, or (where the format has the addresses) at the sign bit or the top.
uint32_t jumpAddress(Random &random, bool wideAddresses) {
    switch (random.below(wideAddresses ? 7 : 4)) {
    case 0:
        return random.below(0x40000) & ~1U;
    case 1:
        return random.below(0x40000) | 1U;
    case 2:
        return 0xFFF0 + random.below(32);
    case 3:
        return random.below(8);
    case 4:
        return 0x7FFFFFF0U + random.below(32);
    case 5:
        return 0xFFFFFFE0U + random.below(32);
    default:
        return static_cast<uint32_t>(random.next());
    }
}

// One record line of each format, its checksum worked out.
void writeIHexRecord(LineWriter &line, unsigned type, uint32_t address,
                     std::span<const uint8_t> data) {
    line.begin(":");
    unsigned sum =
        static_cast<unsigned>(data.size()) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
    line.byte(static_cast<unsigned>(data.size()));
    line.byte(address >> 8);
    line.byte(address);
    line.byte(type);
    for (const uint8_t byte : data) {
        line.byte(byte);
        sum += byte;
    }
    line.byte(0x100 - (sum & 0xFF));
    line.end();
}

void writeSRecord(LineWriter &line, int type, uint32_t address, std::span<const uint8_t> data) {
    const auto addressBytes = static_cast<unsigned>(SRecord_Address_Lengths[type] / 2);
    const unsigned count = addressBytes + static_cast<unsigned>(data.size()) + 1;
    line.begin("S");
    line.digit(static_cast<unsigned>(type));
    line.byte(count);
    unsigned sum = count;
    for (unsigned shift = 8 * addressBytes; shift != 0; shift -= 8) {
        line.byte(address >> (shift - 8));
        sum += address >> (shift - 8) & 0xFF;
    }
    for (const uint8_t byte : data) {
        line.byte(byte);
        sum += byte;
    }
    line.byte(~sum & 0xFF);
    line.end();
}

void writeGenericRecord(LineWriter &line, uint32_t wordAddress, uint16_t word) {
    line.begin("");
    for (unsigned shift = 24; shift != 0; shift -= 8) {
        line.byte(wordAddress >> (shift - 8));
    }
    line.colon();
    line.byte(word >> 8);
    line.byte(word);
    line.end();
}

// An Intel HEX8 image of about `lines` lines: data records of every length, extended linear
// and segment address records where the addresses need them, and the other records between.
std::string ihexImage(uint64_t seed, std::size_t lines) {
    Random random(seed);
    ProgramBytes program(random);
    std::string text;
    LineWriter line(text, random);
    const auto record = [&](unsigned type, uint32_t address, std::span<const uint8_t> data) {
        writeIHexRecord(line, type, address, data);
    };
    uint32_t address = random.below(4);
    uint32_t base = 0;
    std::vector<uint8_t> data;
    for (std::size_t written = 0; written < lines; ++written) {
        if (random.oneIn(300)) {
            // The end-of-file record ends nothing; start addresses move nothing.
            const uint8_t start[4] = {random.byte(), random.byte(), random.byte(), random.byte()};
            switch (random.below(4)) {
            case 0:
                record(1, 0, {});
                break;
            case 1:
                record(3, 0, start);
                break;
            case 2:
                record(5, 0, start);
                break;
            default: {
                const uint8_t upper[2] = {static_cast<uint8_t>(base >> 24),
                                          static_cast<uint8_t>(base >> 16)};
                record(4, 0, upper);
            }
            }
            continue;
        }
        if (random.oneIn(64)) {
            address = jumpAddress(random, true);
        }
        if (address - base > 0xFFFF) {
            if (address < 0x100000 && random.oneIn(2)) {
                const uint32_t segment = address >> 4 & 0xF000;
                const uint8_t field[2] = {static_cast<uint8_t>(segment >> 8), 0};
                record(2, 0, field);
                base = segment << 4;
            } else {
                const uint8_t field[2] = {static_cast<uint8_t>(address >> 24),
                                          static_cast<uint8_t>(address >> 16)};
                record(4, 0, field);
                base = address & 0xFFFF0000U;
            }
            ++written;
        }
        data.resize(recordLength(random, IHEX_MAX_DATA_LEN));
        for (uint8_t &byte : data) {
            byte = program.next();
        }
        record(0, address - base, data);
        address += static_cast<uint32_t>(data.size());
    }
    return text;
}

// A Motorola S-Record image of about `lines` lines: S1, S2 and S3 data records as wide as their
// addresses need (or wider) of every length, and header, count and termination records between.
std::string srecordImage(uint64_t seed, std::size_t lines) {
    Random random(seed);
    ProgramBytes program(random);
    std::string text;
    LineWriter line(text, random);
    const auto record = [&](int type, uint32_t address, std::span<const uint8_t> data) {
        writeSRecord(line, type, address, data);
    };
    uint32_t address = random.below(4);
    std::vector<uint8_t> data;
    const uint8_t header[] = {'v', 'o', 'l', 'u', 'm', 'e'};
    record(0, 0, header);
    for (std::size_t written = 1; written < lines; ++written) {
        if (random.oneIn(300)) {
            constexpr int others[] = {0, 5, 7, 8, 9};
            const int type = others[random.below(5)];
            record(type, type == 5 ? static_cast<uint32_t>(written) & 0xFFFF : 0,
                   type == 0 ? std::span(header) : std::span<const uint8_t>());
            continue;
        }
        if (random.oneIn(64)) {
            address = jumpAddress(random, true);
        }
        int type = address <= 0xFFFF ? 1 : address <= 0xFFFFFF ? 2 : 3;
        if (type < 3 && random.oneIn(8)) {
            ++type;
        }
        data.resize(
            recordLength(random, SRECORD_MAX_DATA_LEN + 2 - SRecord_Address_Lengths[type] / 2));
        for (uint8_t &byte : data) {
            byte = program.next();
        }
        record(type, address, data);
        address += static_cast<uint32_t>(data.size());
    }
    return text;
}

// An Atmel Generic image of `lines` lines, one word each, at word addresses that mostly follow
// each other; stretches of them as one producer writes them, the lines of a run alike.
std::string genericImage(uint64_t seed, std::size_t lines) {
    Random random(seed);
    ProgramBytes program(random);
    std::string text;
    LineWriter line(text, random);
    uint32_t address = random.below(4);
    for (std::size_t written = 0; written < lines; ++written) {
        if (random.oneIn(64)) {
            address = random.oneIn(4) ? random.below(8) : random.below(0xFFFF00);
        }
        if (random.oneIn(200)) {
            constexpr std::string_view styles[] = {"", "\n", "\r\n"};
            line.writeAsOneProducer(styles[random.below(3)]);
        }
        writeGenericRecord(line, address, program.nextWord());
        address = (address + 1) & 0xFFFFFF;
    }
    return text;
}

struct FormatCase {
    const char *name;
    Driver driver;
    RecordFormat format;
    std::string (*image)(uint64_t seed, std::size_t lines);
    std::size_t lines; // of the release build's large image
};

// The large images' lines are as long as their records: a few hundred thousand in all.
const FormatCase formatCases[] = {
    {"IHex", disassembleIHexFile, RecordFormat::ihex, ihexImage, 150000},
    {"SRecord", disassembleSRecordFile, RecordFormat::srecord, srecordImage, 150000},
    {"Generic", disassembleGenericFile, RecordFormat::atmelGeneric, genericImage, 300000},
};

struct OptionSet {
    const char *name;
    int32_t bits;
    const char *prefix;
};

// Every line mode, each data base, with and without destination comments.
const OptionSet optionSets[] = {
    {"Default", testing::defaultOptions, "L_"},
    {"NoAddresses", formatDestinationComment | formatDataHex, "L_"},
    {"Original", testing::defaultOptions | formatOriginalOpcode, "L_"},
    {"OriginalNoAddresses", formatOriginalOpcode | formatDestinationComment | formatDataBinary,
     "L_"},
    {"Binary", formatAddress | formatDataBinary, "L_"},
    {"Decimal", formatAddress | formatDestinationComment | formatDataDecimal, "L_"},
    {"NoComments", formatAddress | formatDataHex, "L_"},
    {"Labels", formatAddressLabel | testing::defaultOptions, "L_"},
    // The longest prefix; the opcode bytes, which label mode leaves out.
    {"LabelsLongPrefix", formatAddressLabel | formatOriginalOpcode | formatDataDecimal, "label__"},
};

_formattingOptions optionsOf(const OptionSet &set) {
    return testing::makeOptions(set.bits, set.prefix);
}

// The read(2) calls this process has made so far, or -1 where the system does not count them.
long readCallsSoFar() {
    return testing::procField("/proc/self/io", "syscr:");
}

// What a stream is handed, against the listing it should be: only where it parts from it is
// kept, so that a large image's listing is held once.
class ListingCheck {
public:
    explicit ListingCheck(std::string_view expected) : expected_(expected) {}

    // A stream that hands everything to take().
    FILE *open() {
        cookie_io_functions_t io{};
        io.write = [](void *cookie, const char *data, std::size_t size) -> ssize_t {
            static_cast<ListingCheck *>(cookie)->take({data, size});
            return static_cast<ssize_t>(size);
        };
        return fopencookie(this, "w", io);
    }

    void take(std::string_view text) {
        const std::size_t taken = text.size();
        if (partsAt_ == std::string_view::npos) {
            const std::string_view due = expected_.substr(std::min(size_, expected_.size()));
            const auto parted = std::mismatch(text.begin(), text.end(), due.begin(), due.end());
            if (parted.first != text.end()) {
                const auto offset = static_cast<std::size_t>(parted.first - text.begin());
                partsAt_ = size_ + offset;
                text.remove_prefix(offset);
            } else {
                text = {};
            }
        }
        if (from_.size() < 200) {
            from_ += text.substr(0, 200 - from_.size());
        }
        size_ += taken;
    }

    // Empty when the stream was handed the listing; else the line where it parted from it.
    std::string difference() const {
        std::size_t at = partsAt_;
        if (at == std::string_view::npos) {
            if (size_ == expected_.size()) {
                return {};
            }
            at = std::min(size_, expected_.size());
        }
        const std::size_t lineStart = at == 0 ? 0 : expected_.rfind('\n', at - 1) + 1;
        const std::string_view before = expected_.substr(lineStart, at - lineStart);
        const std::string_view expectedLine =
            expected_.substr(lineStart, expected_.find('\n', lineStart) - lineStart);
        const std::string actualLine = std::string(before) + from_.substr(0, from_.find('\n'));
        const auto lineNumber =
            std::count(expected_.begin(), expected_.begin() + static_cast<long>(lineStart), '\n') +
            1;
        return "listing line " + std::to_string(lineNumber) + " is\n  \"" + actualLine +
               "\"\nwhere it should be\n  \"" + std::string(expectedLine) + "\"\n(" +
               std::to_string(size_) + " and " + std::to_string(expected_.size()) +
               " bytes in all)";
    }

private:
    std::string_view expected_;
    std::size_t size_ = 0;
    std::size_t partsAt_ = std::string_view::npos;
    std::string from_; // what came from where it parted, the first bytes
};

// Where `actual` parts from `expected`: the line and both forms of it; empty when they agree.
std::string firstDifference(std::string_view actual, std::string_view expected) {
    ListingCheck check(expected);
    check.take(actual);
    return check.difference();
}

// The driver on `in` into `out`, from the state of program start.
int runDriver(Driver driver, FILE *in, FILE *out, const _formattingOptions &fOptions) {
    resetDecoderState();
    resetSinkState();
    const int result = driver(out, in, fOptions);
    std::fclose(out);
    return result;
}

// The fast path: the image in a file read through its descriptor, which is what the program's
// input is once it is made unbuffered; the first character read and pushed back, as recognition
// does, unless the format is named.
int listThroughBlocks(Driver driver, std::string_view image, FILE *out,
                      const _formattingOptions &fOptions, bool recognized = true) {
    FILE *in = fdopen(testing::memoryFile("image", image), "r");
    setvbuf(in, nullptr, _IONBF, 0);
    if (recognized) {
        ungetc(fgetc(in), in);
    }
    const long readsBefore = readCallsSoFar();
    const int result = runDriver(driver, in, out, fOptions);
    const long readsAfter = readCallsSoFar();
    std::fclose(in);
    // Read through stdio, an unbuffered stream would take a call for every byte.
    if (readsBefore >= 0 && image.size() > BlockReader::blockSize) {
        EXPECT_LE(readsAfter - readsBefore,
                  static_cast<long>(image.size() / (BlockReader::blockSize / 2) + 8))
            << "the drivers did not read the input in blocks";
    }
    return result;
}

// The plain reading: a stream without a descriptor, read line by line by Read_.
int listThroughStream(Driver driver, std::string_view image, FILE *out,
                      const _formattingOptions &fOptions) {
    FILE *in = fuzz::openImage({reinterpret_cast<const uint8_t *>(image.data()), image.size()});
    const int result = runDriver(driver, in, out, fOptions);
    std::fclose(in);
    return result;
}

// A listing collected whole, for the small images.
struct Listed {
    std::string listing;
    int result;
};

template<typename List>
Listed collect(List list) {
    char *text = nullptr;
    std::size_t size = 0;
    Listed listed{};
    listed.result = list(open_memstream(&text, &size));
    listed.listing.assign(text, size);
    std::free(text);
    return listed;
}

std::string referenceOf(Driver driver, std::string_view image, const _formattingOptions &fOptions) {
    return fuzz::referenceListing(
        driver, {reinterpret_cast<const uint8_t *>(image.data()), image.size()}, fOptions);
}

// Test names and failure reports show the cases by their names.
void PrintTo(const FormatCase &format, std::ostream *os) {
    *os << format.name;
}
void PrintTo(const OptionSet &set, std::ostream *os) {
    *os << set.name;
}

using VolumeCase = std::tuple<FormatCase, OptionSet>;

std::string caseName(const ::testing::TestParamInfo<VolumeCase> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

class Volume : public ::testing::TestWithParam<VolumeCase> {};

// The image read in blocks with its plain lines taken straight from them, and read line by line
// by Read_, each listed by the drivers, against the plain reference of the same image.
TEST_P(Volume, FastAndPlainPathsListTheSame) {
    const FormatCase &format = std::get<0>(GetParam());
    const OptionSet &optionSet = std::get<1>(GetParam());
    const std::string image =
        format.image(0x5EED'0000 + format.lines, format.lines / volumeDivisor);
    const _formattingOptions fOptions = optionsOf(optionSet);

    const std::string expected = referenceOf(format.driver, image, fOptions);
    ListingCheck blocks(expected);
    EXPECT_EQ(listThroughBlocks(format.driver, image, blocks.open(), fOptions), resultOk);
    ListingCheck stream(expected);
    EXPECT_EQ(listThroughStream(format.driver, image, stream.open(), fOptions), resultOk);
    const std::string blocksDifference = blocks.difference();
    EXPECT_TRUE(blocksDifference.empty()) << "read in blocks: " << blocksDifference;
    const std::string streamDifference = stream.difference();
    EXPECT_TRUE(streamDifference.empty()) << "read by Read_: " << streamDifference;
}

INSTANTIATE_TEST_SUITE_P(Images, Volume,
                         ::testing::Combine(::testing::ValuesIn(formatCases),
                                            ::testing::ValuesIn(optionSets)),
                         caseName);

// A line of an image with one fault of the kinds that a reading of the direct path could take
// for something else: a digit for another digit or a character at the edge of the digits, a
// pair's digits or two characters the other way round, the checksum or the count off, a
// character more or fewer, another line end, a line cut short, another start code.
std::string damaged(std::string line, Random &random) {
    std::string end = "\n";
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        end = "\r\n";
    }
    if (line.size() < 4) {
        return line + end;
    }
    const auto size = static_cast<uint32_t>(line.size());
    const uint32_t at = random.below(size);
    constexpr std::string_view digits = "0123456789ABCDEFabcdef";
    static constexpr char strangerCharacters[] = "/:@G`g x+-\t\0\x80S";
    constexpr std::string_view strangers(strangerCharacters, sizeof strangerCharacters - 1);
    switch (random.below(10)) {
    case 0:
        line[at] = digits[random.below(digits.size())];
        break;
    case 1:
        line[at] = strangers[random.below(strangers.size())];
        break;
    case 2: {
        const uint32_t pair = at & ~1U;
        std::swap(line[pair], line[pair + 1 < size ? pair + 1 : pair]);
        break;
    }
    case 3:
        std::swap(line[at], line[random.below(size)]);
        break;
    case 4: {
        // The checksum, the last pair, by one or by half a byte's range.
        constexpr std::string_view upper = "0123456789ABCDEF";
        const unsigned value =
            static_cast<unsigned>(std::strtoul(line.substr(size - 2).c_str(), nullptr, 16));
        const unsigned changed =
            (value + (random.oneIn(2) ? 0x80 : 0xFF + 2 * random.below(2))) & 0xFF;
        line[size - 2] = upper[changed >> 4];
        line[size - 1] = upper[changed & 0xF];
        break;
    }
    case 5:
        line.erase(at, 1);
        break;
    case 6:
        line.insert(at, 1, digits[random.below(digits.size())]);
        break;
    case 7: {
        constexpr const char *ends[] = {"\r", "\n\r", " \n", "\r \n", "\r\r\n", "\t\n"};
        end = ends[random.below(6)];
        break;
    }
    case 8:
        line.resize(random.below(size));
        break;
    default:
        line[0] = line[0] == ':' ? ';' : line[0] == 'S' ? 's' : 'x';
        break;
    }
    return line + end;
}

// The lines of `image`, every other one damaged.
std::string damagedImage(const std::string &image, uint64_t seed) {
    Random random(seed);
    std::string bytes;
    for (std::size_t start = 0; start < image.size();) {
        const std::size_t end = image.find('\n', start);
        const std::string line = image.substr(start, end - start);
        bytes += random.oneIn(2) ? damaged(line, random) : line + "\n";
        start = end + 1;
    }
    return bytes;
}

class DamagedLines : public ::testing::TestWithParam<FormatCase> {};

// Read_ on a stream and the block reader as the drivers take its records, call by call: the
// record, or the failure and what the record kept of the line.
TEST_P(DamagedLines, ReadAsTheRecordReadersReadThem) {
    const FormatCase &format = GetParam();
    const std::string bytes = damagedImage(
        format.image(0xDA3A'0000 + format.lines, format.lines / 2 / volumeDivisor), format.lines);
    const auto expected = fuzz::readThroughStream(format.format, bytes, {});
    const auto actual =
        fuzz::readThroughBlocks(format.format, bytes, {}, {}, fuzz::BlockPath::records);
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t failures = 0;
    for (std::size_t call = 0; call < actual.size(); ++call) {
        ASSERT_EQ(fuzz::describe(actual[call]), fuzz::describe(expected[call])) << "call " << call;
        failures += expected[call].status == recordErrorInvalid ? 1 : 0;
    }
    // Most faults make a line invalid, some leave a valid line or only change what it holds.
    EXPECT_GT(failures, actual.size() / 10);
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedLines, ::testing::ValuesIn(formatCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Where a small image starts: the first words of a run, even and odd, and the edge of 64 KiB.
uint32_t smallImageStart(Random &random) {
    constexpr uint32_t starts[] = {0, 1, 2, 3, 4, 5, 6, 7, 0x100, 0x101, 0xFFFE, 0xFFFF};
    return random.oneIn(8) ? random.below(0x20000) : starts[random.below(std::size(starts))];
}

// A few records that the rules of a run take apart: records with no word of their own (empty,
// a single byte), odd bytes that wait across records, empty and other records between them,
// the next record right after, a byte before or after, or elsewhere.
std::string smallImage(const FormatCase &format, Random &random) {
    ProgramBytes program(random);
    std::string text;
    LineWriter line(text, random);
    uint32_t address = smallImageStart(random);
    const uint32_t records = 1 + random.below(6);
    uint32_t base = 0;
    std::vector<uint8_t> data;
    for (uint32_t record = 0; record < records; ++record) {
        if (record != 0 && random.oneIn(3)) {
            address = random.oneIn(2) ? address + random.below(5) - 2 : smallImageStart(random);
        }
        if (format.format == RecordFormat::atmelGeneric) {
            writeGenericRecord(line, address / 2, program.nextWord());
            address += 2;
            continue;
        }
        data.resize(random.oneIn(6) ? random.below(20) : random.below(6));
        for (uint8_t &byte : data) {
            byte = program.next();
        }
        if (format.format == RecordFormat::ihex) {
            if (address - base > 0xFFFF) {
                base = address & 0xFFFF0000U;
                const uint8_t upper[2] = {static_cast<uint8_t>(base >> 24),
                                          static_cast<uint8_t>(base >> 16)};
                writeIHexRecord(line, 4, 0, upper);
            }
            writeIHexRecord(line, 0, address - base, data);
            if (random.oneIn(4)) {
                writeIHexRecord(line, 1, 0, {});
            }
        } else {
            writeSRecord(line, address <= 0xFFFF ? 1 : 2, address, data);
            if (random.oneIn(4)) {
                writeSRecord(line, 5, record, {});
            }
        }
        address += static_cast<uint32_t>(data.size());
    }
    return text;
}

class SmallImages : public ::testing::TestWithParam<FormatCase> {};

// Many small images, each from the state of program start, in label mode (where a run starts
// and whether a record has a word that continues it) and with the opcode bytes (which words the
// bytes of the records make).
TEST_P(SmallImages, ListAsThePlainReferenceListsThem) {
    const FormatCase &format = GetParam();
    Random random(0x5A11 + format.lines);
    const _formattingOptions optionSets[] = {
        testing::makeOptions(formatAddressLabel | testing::defaultOptions),
        testing::makeOptions(testing::defaultOptions | formatOriginalOpcode),
    };
    for (std::size_t image = 0; image < 3000 / volumeDivisor; ++image) {
        const std::string bytes = smallImage(format, random);
        for (const _formattingOptions &fOptions : optionSets) {
            const std::string expected = referenceOf(format.driver, bytes, fOptions);
            const bool recognized = random.oneIn(2);
            const Listed blocks = collect([&](FILE *out) {
                return listThroughBlocks(format.driver, bytes, out, fOptions, recognized);
            });
            const Listed stream = collect(
                [&](FILE *out) { return listThroughStream(format.driver, bytes, out, fOptions); });
            ASSERT_TRUE(blocks.result == resultOk && blocks.listing == expected)
                << "read in blocks, options " << fOptions.options << ", image\n"
                << bytes << firstDifference(blocks.listing, expected);
            ASSERT_TRUE(stream.result == resultOk && stream.listing == expected)
                << "read by Read_, options " << fOptions.options << ", image\n"
                << bytes << firstDifference(stream.listing, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SmallImages, ::testing::ValuesIn(formatCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Label fields narrower than the addresses, as a library caller may ask for: in a run of
// records from 0 on, the field grows by a digit at the carries from F to 10 and from FF to 100,
// where it has no digit before its last to move on, or none that may.
TEST(NarrowLabelFields, ListAsThePlainReferenceListsThem) {
    Random random(0x0A7);
    std::string image;
    LineWriter line(image, random);
    // Words whose text is the whole line, and a branch back to the record's start.
    const uint8_t data[16] = {0x00, 0x00, 0x08, 0x95, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xCF};
    for (uint32_t address = 0; address < 0x120; address += sizeof data) {
        writeIHexRecord(line, 0, address, data);
    }
    writeIHexRecord(line, 1, 0, {});
    for (const int32_t width : {0, 1, 2}) {
        _formattingOptions fOptions =
            testing::makeOptions(formatAddressLabel | testing::defaultOptions);
        fOptions.addressFieldWidth = width;
        const std::string expected = referenceOf(disassembleIHexFile, image, fOptions);
        const Listed blocks = collect([&](FILE *out) {
            return listThroughBlocks(disassembleIHexFile, image, out, fOptions);
        });
        EXPECT_TRUE(blocks.result == resultOk && blocks.listing == expected)
            << "width " << width << firstDifference(blocks.listing, expected);
    }
}

class PlainSink : public ::testing::TestWithParam<VolumeCase> {};

// The words of an image handed one at a time to the sink on a stream, which must have handed
// each word's lines (its ".org" line included) to the stream by the time it returns: together
// the drivers' listing of the image.
TEST_P(PlainSink, ListsEachWordAsTheDriversListItBeforeItReturns) {
    const FormatCase &format = std::get<0>(GetParam());
    const OptionSet &optionSet = std::get<1>(GetParam());
    const std::string image =
        format.image(0x5111'0000 + format.lines, format.lines / 200 / volumeDivisor);
    const _formattingOptions fOptions = optionsOf(optionSet);
    const Listed drivers =
        collect([&](FILE *out) { return listThroughBlocks(format.driver, image, out, fOptions); });
    ASSERT_EQ(drivers.result, resultOk);

    std::vector<_assembledInstruction> words;
    FILE *in = fuzz::openImage({reinterpret_cast<const uint8_t *>(image.data()), image.size()});
    ASSERT_TRUE(fuzz::forEachWord(format.driver, in, [&](uint32_t address, uint16_t opcode) {
        words.push_back({address, opcode});
        return true;
    }));
    std::fclose(in);

    // How far the listing reaches after each word, word by word the documented way.
    std::vector<std::size_t> reach;
    testing::CapturedOutput reference;
    FILE *referenceOut = testing::openCapturedOutput(reference);
    resetDecoderState();
    fuzz::ReferenceSink plain{referenceOut, fOptions};
    for (const _assembledInstruction &word : words) {
        ASSERT_TRUE(plain.word(word.address, word.opcode));
        reach.push_back(reference.text.size());
    }
    plain.end();
    std::fclose(referenceOut);
    ASSERT_TRUE(reference.text == drivers.listing)
        << firstDifference(drivers.listing, reference.text);

    testing::CapturedOutput sunk;
    FILE *out = testing::openCapturedOutput(sunk);
    resetDecoderState();
    resetSinkState();
    for (std::size_t word = 0; word < words.size(); ++word) {
        ASSERT_EQ(disassembleAndPrint(out, words[word], fOptions), resultOk);
        ASSERT_TRUE(sunk.text.size() == reach[word] &&
                    std::string_view(sunk.text) ==
                        std::string_view(drivers.listing).substr(0, reach[word]))
            << "after word " << word << " of " << words.size() << " (address 0x" << std::hex
            << words[word].address << ", 0x" << words[word].opcode << std::dec << "), "
            << firstDifference(sunk.text, std::string_view(drivers.listing).substr(0, reach[word]));
    }
    // As the drivers do at the end of the input, a first word that waits is listed as data.
    fuzz::ReferenceSink{out, fOptions}.end();
    std::fclose(out);
    EXPECT_TRUE(sunk.text == drivers.listing) << firstDifference(sunk.text, drivers.listing);
}

INSTANTIATE_TEST_SUITE_P(Images, PlainSink,
                         ::testing::Combine(::testing::ValuesIn(formatCases),
                                            ::testing::ValuesIn(optionSets)),
                         caseName);

} // namespace
} // namespace tarnwick
