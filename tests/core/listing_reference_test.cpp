// The fast listing path against a plain rendering with snprintf and the listing's format
// strings, for every word under every option set. The rendering reads each word as the table
// and the words alone give it (the first matching row by a linear search, each field's masked
// bits, and the second word of a two-word instruction), never the decoder's state: the line must
// be what the words say, whatever the listing leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "avr_disasm.h"
#include "file.h"
#include "format.h"
#include "listing_support.h"
#include "word_texts.h"

namespace tarnwick {
namespace {

template<typename... Args>
void appendFormatted(std::string &text, const char *format, Args... args) {
    const int size = std::snprintf(nullptr, 0, format, args...);
    ASSERT_GE(size, 0);
    std::string formatted(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(formatted.data(), formatted.size(), format, args...);
    formatted.pop_back();
    text += formatted;
}

// The row and the normalised operands of `a` from the table's plain reading.
_disassembledInstruction plainDecoding(const _assembledInstruction &a) {
    _disassembledInstruction d{};
    d.address = a.address;
    d.instruction = &instructionSet[lookupInstruction(a.opcode, 0)];
    for (int slot = 0; slot < d.instruction->numOperands; ++slot) {
        d.operands[slot] = extractDataFromMask(a.opcode, d.instruction->operandMasks[slot]);
    }
    EXPECT_EQ(disassembleOperands(&d), 0);
    return d;
}

// The slot of the long address that a second word completes, or -1 for a one-word instruction.
int longAddressSlot(const _instructionInfo &row) {
    for (int slot = 0; slot < row.numOperands; ++slot) {
        if (row.operandTypes[slot] == operandLongAddress) {
            return slot;
        }
    }
    return -1;
}

// call and jmp name a 22-bit program word address, its upper six bits in the first word, shown
// as a byte address; the two-word lds and sts a data address, the second word.
uint32_t longAddressOf(const _disassembledInstruction &first, uint16_t secondWord) {
    const int slot = longAddressSlot(*first.instruction);
    if (first.instruction->operandMasks[slot] == 0) {
        return secondWord;
    }
    return (static_cast<uint32_t>(first.operands[slot]) << 16 | secondWord) * 2;
}

std::string referenceOperand(const _disassembledInstruction &d, int operandNum,
                             uint32_t longAddress, const _formattingOptions &fOptions) {
    std::string text;
    const int32_t value = d.operands[operandNum];
    const int width = fOptions.addressFieldWidth;
    const uint32_t destination = d.address + static_cast<uint32_t>(value) + 2U;
    switch (d.instruction->operandTypes[operandNum]) {
    case operandRegister:
    case operandRegisterFrom16:
    case operandRegisterEven:
    case operandRegisterPairFrom24:
        appendFormatted(text, "%s%d", "R", value);
        break;
    case operandBranchOffset:
    case operandRelativeOffset:
        if (fOptions.options & formatAddressLabel) {
            appendFormatted(text, "%s%0*X", fOptions.addressLabelPrefix, width, destination);
        } else if (value > 0) {
            appendFormatted(text, "%s+%d", ".", value);
        } else {
            appendFormatted(text, "%s%d", ".", value);
        }
        break;
    case operandLongAddress:
        appendFormatted(text, "%s%0*X", "0x", width, longAddress);
        break;
    case operandIoRegister:
        appendFormatted(text, "%s%02X", "$", value);
        break;
    case operandData:
    case operandComplementedData:
        if (fOptions.options & formatDataBinary) {
            char bits[9] = {};
            for (int bit = 7; bit >= 0; --bit) {
                bits[7 - bit] = (value >> bit) & 1 ? '1' : '0';
            }
            appendFormatted(text, "%s%s", "0b", bits);
        } else if (fOptions.options & formatDataDecimal) {
            appendFormatted(text, "%s%d", "", value);
        } else {
            appendFormatted(text, "%s%02X", "0x", value);
        }
        break;
    case operandDesRound:
        appendFormatted(text, "%s%02X", "0x", value);
        break;
    case operandBitNumber:
        appendFormatted(text, "%s%d", "", value);
        break;
    case operandRawWord:
        appendFormatted(text, "%s%0*X", "0x", width, value);
        break;
    case operandX:
        text = "X";
        break;
    case operandXPostIncrement:
        text = "X+";
        break;
    case operandXPreDecrement:
        text = "-X";
        break;
    case operandY:
        text = "Y";
        break;
    case operandYPostIncrement:
        text = "Y+";
        break;
    case operandYPreDecrement:
        text = "-Y";
        break;
    case operandYDisplacement:
        appendFormatted(text, "Y+%d", value);
        break;
    case operandZ:
        text = "Z";
        break;
    case operandZPostIncrement:
        text = "Z+";
        break;
    case operandZPreDecrement:
        text = "-Z";
        break;
    case operandZDisplacement:
        appendFormatted(text, "Z+%d", value);
        break;
    default:
        break;
    }
    return text;
}

// The line of `d`, whose words are `opcodes`: one, or the two of a two-word instruction, whose
// long address is `longAddress`.
std::string referenceLine(const _disassembledInstruction &d, const std::vector<uint16_t> &opcodes,
                          uint32_t longAddress, const _formattingOptions &fOptions) {
    std::string line;
    const int32_t options = fOptions.options;
    if (options & formatAddressLabel) {
        appendFormatted(line, "%s%0*X: ", fOptions.addressLabelPrefix, fOptions.addressFieldWidth,
                        d.address);
    } else if (options & formatAddress) {
        appendFormatted(line, "%4X:\t", d.address);
    }
    if ((options & formatOriginalOpcode) && !(options & formatAddressLabel)) {
        if (opcodes.size() == 2) {
            appendFormatted(line, "%02X %02X %02X %02X\t", opcodes[0] >> 8, opcodes[0] & 0xFF,
                            opcodes[1] >> 8, opcodes[1] & 0xFF);
        } else {
            appendFormatted(line, "%02X %02X\t\t", opcodes[0] >> 8, opcodes[0] & 0xFF);
        }
    }
    appendFormatted(line, "%s ", d.instruction->mnemonic);
    for (int operandNum = 0; operandNum < d.instruction->numOperands; ++operandNum) {
        if (operandNum > 0) {
            line += ", ";
        }
        line += referenceOperand(d, operandNum, longAddress, fOptions);
    }
    if (options & formatDestinationComment) {
        for (int operandNum = 0; operandNum < d.instruction->numOperands; ++operandNum) {
            const int32_t type = d.instruction->operandTypes[operandNum];
            if (type == operandBranchOffset || type == operandRelativeOffset) {
                appendFormatted(line, "%1s\t; %s%X", "", "0x",
                                d.address + static_cast<uint32_t>(d.operands[operandNum]) + 2U);
                break;
            }
        }
    }
    line += '\n';
    return line;
}

// Words listed through a listing with kept texts, as the drivers list them, and each line
// rendered the plain way beside them.
class BothListings {
public:
    explicit BothListings(const _formattingOptions &fOptions)
        : fOptions_(fOptions), out_(open_memstream(&text_, &size_)),
          listing_(newListing(out_, fOptions)) {
        resetDecoderState();
    }
    BothListings(const BothListings &) = delete;
    BothListings &operator=(const BothListings &) = delete;
    ~BothListings() {
        if (out_ != nullptr) {
            std::fclose(out_);
        }
        std::free(text_);
    }

    void list(const _assembledInstruction &a) {
        ASSERT_EQ(listWord(*listing_, a), resultOk);
        // Whatever word follows a first word is its second word.
        if (holdsFirstWord_) {
            holdsFirstWord_ = false;
            expected_ += referenceLine(firstWord_, {firstOpcode_, a.opcode},
                                       longAddressOf(firstWord_, a.opcode), fOptions_);
            return;
        }
        const _disassembledInstruction d = plainDecoding(a);
        if (longAddressSlot(*d.instruction) >= 0) {
            holdsFirstWord_ = true;
            firstWord_ = d;
            firstOpcode_ = a.opcode;
            return;
        }
        expected_ += referenceLine(d, {a.opcode}, 0, fOptions_);
    }

    // Whether the last word was the first of a two-word instruction, whose line waits.
    bool holdsFirstWord() const { return holdsFirstWord_; }

    // The listing as the buffer wrote it; called once, after the last word.
    std::string listed() {
        EXPECT_TRUE(flushListing(listing_->buffer));
        std::fclose(out_);
        out_ = nullptr;
        return {text_, size_};
    }

    const std::string &expected() const { return expected_; }

private:
    _formattingOptions fOptions_;
    char *text_ = nullptr;
    std::size_t size_ = 0;
    FILE *out_;
    ListingStorage listing_;
    bool holdsFirstWord_ = false;
    _disassembledInstruction firstWord_{};
    uint16_t firstOpcode_ = 0;
    std::string expected_;
};

class EveryWord : public ::testing::TestWithParam<int32_t> {};

// Each word in turn, a first word of a two-word instruction followed by a second word, twice
// over, so that the second pass finds the texts the first one left in the listing buffer.
TEST_P(EveryWord, ListsAsThePlainFormatsRenderIt) {
    BothListings listings(testing::makeOptions(GetParam()));
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t word = 0; word <= 0xFFFF; ++word) {
            // Addresses that vary in width, near zero and far up.
            const uint32_t address = pass == 0 ? word * 2 : 0xFFFF0000U + word * 6;
            listings.list({address, static_cast<uint16_t>(word)});
            if (listings.holdsFirstWord()) {
                listings.list({address + 2, 0x1234});
            }
        }
    }
    const std::string listed = listings.listed();
    const std::string &expected = listings.expected();
    ASSERT_EQ(listed.size(), expected.size());
    EXPECT_TRUE(listed == expected);
    for (std::size_t at = 0; at < listed.size(); ++at) {
        if (listed[at] != expected[at]) {
            const std::size_t lineStart = expected.rfind('\n', at) + 1;
            FAIL() << "first difference in the line\n"
                   << expected.substr(lineStart, expected.find('\n', at) - lineStart);
        }
    }
}

// Address fields of any width, as a library caller may ask for: lines that fit the listing
// buffer's first room, lines wider than that room or than the whole buffer, and negative widths
// (left-aligned, padded with blanks).
TEST(AnyAddressFieldWidth, ListsAsThePlainFormatsRenderIt) {
    const uint16_t words[] = {0xC000, 0xCFFD, 0xFFFF, 0x940E, 0x1234, 0x9508};
    for (const int32_t width : {0, 1, 9, 20, 21, 22, 200, 20000, 40000, 200000, -1, -12}) {
        for (const int32_t layout : {formatAddressLabel | formatDestinationComment,
                                     formatAddress | formatDestinationComment}) {
            _formattingOptions fOptions = testing::makeOptions(layout | formatDataHex);
            fOptions.addressFieldWidth = width;
            BothListings listings(fOptions);
            uint32_t address = 0x1A2A;
            for (const uint16_t word : words) {
                listings.list({address, word});
                address += 2;
            }
            EXPECT_TRUE(listings.listed() == listings.expected())
                << "width " << width << ", layout " << layout;
        }
    }
}

// Two-word instructions whose words lie in one record, listed by a driver from their kept texts
// (the second time round from the texts the first left) with the long operand that the first
// word's text keeps: every first word, with second words that set each bit of the operand,
// each followed by a word that the four bytes may have carried the address field to, as the
// plain printer lists the words one by one.
TEST(TwoWordRecords, ListAsThePlainPrinterListsTheirWords) {
    std::vector<testing::Word> words;
    std::string image;
    const uint32_t start = 0x3FFF0;
    uint32_t address = start;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t word = 0; word <= 0xFFFF; ++word) {
            _disassembledInstruction probe{};
            if (decodeWord(probe, {0, static_cast<uint16_t>(word)})) {
                continue;
            }
            for (const uint32_t second : {0x0000U, 0xFFFFU, 0x8001U, 0x1234U}) {
                const uint8_t bytes[] = {4 + 6 + 1,
                                         static_cast<uint8_t>(address >> 24),
                                         static_cast<uint8_t>(address >> 16),
                                         static_cast<uint8_t>(address >> 8),
                                         static_cast<uint8_t>(address),
                                         static_cast<uint8_t>(word),
                                         static_cast<uint8_t>(word >> 8),
                                         static_cast<uint8_t>(second),
                                         static_cast<uint8_t>(second >> 8),
                                         0x08,
                                         0x95};
                unsigned sum = 0;
                char line[64];
                char *out = line + std::snprintf(line, sizeof line, "S3");
                for (const uint8_t byte : bytes) {
                    out += std::snprintf(out, 3, "%02X", byte);
                    sum += byte;
                }
                std::snprintf(out, 4, "%02X\n", ~sum & 0xFF);
                image += line;
                words.push_back({address, static_cast<uint16_t>(word)});
                words.push_back({address + 2, static_cast<uint16_t>(second)});
                words.push_back({address + 4, 0x9508});
                address += 6;
            }
        }
    }
    for (const int32_t bits :
         {testing::defaultOptions, testing::defaultOptions | formatOriginalOpcode,
          formatAddressLabel | formatDestinationComment | formatDataHex}) {
        const _formattingOptions fOptions = testing::makeOptions(bits);
        std::string expected = testing::listWords(words, fOptions);
        if ((bits & formatAddressLabel) != 0) {
            char org[32];
            std::snprintf(org, sizeof org, "\n.org 0x%0*X\n", fOptions.addressFieldWidth,
                          start / 2);
            expected = org + expected;
        }
        resetDecoderState();
        resetSinkState();
        FILE *in = fmemopen(image.data(), image.size(), "r");
        ASSERT_NE(in, nullptr);
        char *text = nullptr;
        std::size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        ASSERT_EQ(disassembleSRecordFile(out, in, fOptions), resultOk);
        std::fclose(in);
        std::fclose(out);
        const std::string listed(text, size);
        std::free(text);
        EXPECT_TRUE(listed == expected) << "options " << bits;
    }
}

std::vector<int32_t> everyOptionSet() {
    std::vector<int32_t> sets;
    for (int32_t layout = 0; layout < 16; ++layout) {
        const int32_t bits =
            (layout & 1 ? formatAddressLabel : 0) | (layout & 2 ? formatAddress : 0) |
            (layout & 4 ? formatDestinationComment : 0) | (layout & 8 ? formatOriginalOpcode : 0);
        for (int32_t base : {formatDataHex, formatDataBinary, formatDataDecimal}) {
            sets.push_back(bits | base);
        }
    }
    return sets;
}

INSTANTIATE_TEST_SUITE_P(OptionSets, EveryWord, ::testing::ValuesIn(everyOptionSet()),
                         [](const auto &info) { return "options" + std::to_string(info.param); });

class KeptTexts : public ::testing::TestWithParam<int32_t> {};

// Every word's text made at once, in an order that mixes their forms: the texts that are the
// whole line fill the table from one end and the others from the other, so that a word's slot
// alone tells which it has. No two words share a slot; only the two words that come when the
// table is full, and those whose text does not fit (a field of 22 digits), have none.
TEST_P(KeptTexts, TheSlotAloneTellsATextThatIsTheWholeLine) {
    for (const int32_t width : {3, 22}) {
        _formattingOptions fOptions = testing::makeOptions(GetParam());
        fOptions.addressFieldWidth = width;
        char *text = nullptr;
        std::size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        ListingStorage listing = newListing(out, fOptions);
        ASSERT_NE(listing, nullptr);
        std::vector<uint8_t> bytes;
        for (uint32_t n = 0; n <= 0xFFFF; ++n) {
            const uint32_t word = (n * 40503U) & 0xFFFF; // an odd factor: each word once
            bytes.push_back(static_cast<uint8_t>(word));
            bytes.push_back(static_cast<uint8_t>(word >> 8));
        }
        makeWordText(*listing, wordAt(bytes.data()), std::span(bytes).subspan(2));
        std::vector<bool> taken(listing->texts.size());
        std::size_t withoutText = 0;
        for (uint32_t word = 0; word <= 0xFFFF; ++word) {
            const uint32_t slot = keptTextSlot(*listing, static_cast<uint16_t>(word));
            ASSERT_NE(slot, unmadeText) << "word " << word << ", width " << width;
            if (slot == decodedText) {
                ++withoutText;
                continue;
            }
            ASSERT_FALSE(taken[slot]) << "slot " << slot << " twice, width " << width;
            taken[slot] = true;
            const WordForm form = listing->texts[slot].form;
            ASSERT_NE(form, wordDecoded) << "word " << word;
            ASSERT_EQ(slot >= listing->plainTextsFrom, form == wordText)
                << "word " << word << ", slot " << slot << ", width " << width;
        }
        if (width == 3) {
            EXPECT_EQ(withoutText, 2U);
        } else {
            EXPECT_GT(withoutText, 2U);
        }
        listing.reset();
        std::fclose(out);
        std::free(text);
    }
}

INSTANTIATE_TEST_SUITE_P(OptionSets, KeptTexts, ::testing::ValuesIn(everyOptionSet()),
                         [](const auto &info) { return "options" + std::to_string(info.param); });

} // namespace
} // namespace tarnwick
