// The AVR instruction set as one constant table of bit patterns, searched first match first.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

// What an operand slot of a table row holds; the values are shared by decoder and formatter.
enum : int32_t {
    operandNone = 0,
    operandGhostRegister = 1, // a second register field that must equal the first; matching only
    operandRegister = 2,
    operandRegisterFrom16 = 3,
    operandRegisterEven = 4,
    operandRegisterPairFrom24 = 5,
    operandBranchOffset = 6,
    operandRelativeOffset = 7,
    operandLongAddress = 8,
    operandIoRegister = 9,
    operandData = 10,
    operandDesRound = 11,
    operandComplementedData = 12,
    operandBitNumber = 13,
    operandRawWord = 14,
    operandX = 15,
    operandXPostIncrement = 16,
    operandXPreDecrement = 17,
    operandY = 18,
    operandYPostIncrement = 19,
    operandYPreDecrement = 20,
    operandYDisplacement = 21,
    operandZ = 22,
    operandZPostIncrement = 23,
    operandZPreDecrement = 24,
    operandZDisplacement = 25,
};

inline constexpr int32_t operandTypeCount = 26;

// One instruction pattern. `opcodeMask` is the value a word must have once the bits of both
// operand fields are cleared: a pattern to compare with, not a mask to apply.
struct _instructionInfo {
    char mnemonic[7];
    uint16_t opcodeMask;
    int32_t numOperands;
    uint16_t operandMasks[2];
    int32_t operandTypes[2];
};

inline constexpr int instructionSetSize = 145;

// The order is part of the behaviour: a word takes the first row that matches it, which is how
// the aliases (clr, lsl, ser, the flag instructions and branches) win over the general forms and
// how a word that is no instruction ends in ".DW". Each row carries its bit pattern: d and r are
// register fields, K constants, k addresses and offsets, A I/O addresses, b bit numbers, q
// displacements, x the raw word.
// clang-format off
inline constexpr std::array<_instructionInfo, instructionSetSize> instructionSet = {{
    {"break",  0x9598, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   0  1001 0101 1001 1000
    {"clc",    0x9488, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   1  1001 0100 1000 1000
    {"clh",    0x94D8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   2  1001 0100 1101 1000
    {"cli",    0x94F8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   3  1001 0100 1111 1000
    {"cln",    0x94A8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   4  1001 0100 1010 1000
    {"cls",    0x94C8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   5  1001 0100 1100 1000
    {"clt",    0x94E8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   6  1001 0100 1110 1000
    {"clv",    0x94B8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   7  1001 0100 1011 1000
    {"clz",    0x9498, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   8  1001 0100 1001 1000
    {"eicall", 0x9519, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //   9  1001 0101 0001 1001
    {"eijmp",  0x9419, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  10  1001 0100 0001 1001
    {"elpm",   0x95D8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  11  1001 0101 1101 1000
    {"icall",  0x9509, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  12  1001 0101 0000 1001
    {"ijmp",   0x9409, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  13  1001 0100 0000 1001
    {"lpm",    0x95C8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  14  1001 0101 1100 1000
    {"nop",    0x0000, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  15  0000 0000 0000 0000
    {"ret",    0x9508, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  16  1001 0101 0000 1000
    {"reti",   0x9518, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  17  1001 0101 0001 1000
    {"sec",    0x9408, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  18  1001 0100 0000 1000
    {"seh",    0x9458, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  19  1001 0100 0101 1000
    {"sei",    0x9478, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  20  1001 0100 0111 1000
    {"sen",    0x9428, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  21  1001 0100 0010 1000
    {"ses",    0x9448, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  22  1001 0100 0100 1000
    {"set",    0x9468, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  23  1001 0100 0110 1000
    {"sev",    0x9438, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  24  1001 0100 0011 1000
    {"sez",    0x9418, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  25  1001 0100 0001 1000
    {"sleep",  0x9588, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  26  1001 0101 1000 1000
    {"spm",    0x95E8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  27  1001 0101 1110 1000
    {"spm",    0x95F8, 1, {0x0000, 0x0000}, {operandZPostIncrement, operandNone}},         //  28  1001 0101 1111 1000
    {"wdr",    0x95A8, 0, {0x0000, 0x0000}, {operandNone, operandNone}},                   //  29  1001 0101 1010 1000
    {"des",    0x940B, 1, {0x00F0, 0x0000}, {operandDesRound, operandNone}},               //  30  1001 0100 KKKK 1011
    {"asr",    0x9405, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  31  1001 010d dddd 0101
    {"bclr",   0x9488, 1, {0x0070, 0x0000}, {operandBitNumber, operandNone}},              //  32  1001 0100 1bbb 1000
    {"brcc",   0xF400, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  33  1111 01kk kkkk k000
    {"brcs",   0xF000, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  34  1111 00kk kkkk k000
    {"breq",   0xF001, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  35  1111 00kk kkkk k001
    {"brge",   0xF404, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  36  1111 01kk kkkk k100
    {"brhc",   0xF405, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  37  1111 01kk kkkk k101
    {"brhs",   0xF005, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  38  1111 00kk kkkk k101
    {"brid",   0xF407, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  39  1111 01kk kkkk k111
    {"brie",   0xF007, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  40  1111 00kk kkkk k111
    {"brlo",   0xF000, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  41  1111 00kk kkkk k000
    {"brlt",   0xF004, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  42  1111 00kk kkkk k100
    {"brmi",   0xF002, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  43  1111 00kk kkkk k010
    {"brne",   0xF401, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  44  1111 01kk kkkk k001
    {"brpl",   0xF402, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  45  1111 01kk kkkk k010
    {"brsh",   0xF400, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  46  1111 01kk kkkk k000
    {"brtc",   0xF406, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  47  1111 01kk kkkk k110
    {"brts",   0xF006, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  48  1111 00kk kkkk k110
    {"brvc",   0xF403, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  49  1111 01kk kkkk k011
    {"brvs",   0xF003, 1, {0x03F8, 0x0000}, {operandBranchOffset, operandNone}},           //  50  1111 00kk kkkk k011
    {"bset",   0x9408, 1, {0x0070, 0x0000}, {operandBitNumber, operandNone}},              //  51  1001 0100 0bbb 1000
    {"call",   0x940E, 1, {0x01F1, 0x0000}, {operandLongAddress, operandNone}},            //  52  1001 010k kkkk 111k  kkkk kkkk kkkk kkkk
    {"clr",    0x2400, 1, {0x01F0, 0x020F}, {operandRegister, operandGhostRegister}},      //  53  0010 01rd dddd rrrr
    {"com",    0x9400, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  54  1001 010d dddd 0000
    {"dec",    0x940A, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  55  1001 010d dddd 1010
    {"inc",    0x9403, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  56  1001 010d dddd 0011
    {"jmp",    0x940C, 1, {0x01F1, 0x0000}, {operandLongAddress, operandNone}},            //  57  1001 010k kkkk 110k  kkkk kkkk kkkk kkkk
    {"lpm",    0x9004, 2, {0x01F0, 0x0000}, {operandRegister, operandZ}},                  //  58  1001 000d dddd 0100
    {"lpm",    0x9005, 2, {0x01F0, 0x0000}, {operandRegister, operandZPostIncrement}},     //  59  1001 000d dddd 0101
    {"lsl",    0x0C00, 1, {0x01F0, 0x020F}, {operandRegister, operandGhostRegister}},      //  60  0000 11rd dddd rrrr
    {"lsr",    0x9406, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  61  1001 010d dddd 0110
    {"neg",    0x9401, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  62  1001 010d dddd 0001
    {"pop",    0x900F, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  63  1001 000d dddd 1111
    {"xch",    0x9204, 2, {0x0000, 0x01F0}, {operandZ, operandRegister}},                  //  64  1001 001d dddd 0100
    {"las",    0x9205, 2, {0x0000, 0x01F0}, {operandZ, operandRegister}},                  //  65  1001 001d dddd 0101
    {"lac",    0x9206, 2, {0x0000, 0x01F0}, {operandZ, operandRegister}},                  //  66  1001 001d dddd 0110
    {"lat",    0x9207, 2, {0x0000, 0x01F0}, {operandZ, operandRegister}},                  //  67  1001 001d dddd 0111
    {"push",   0x920F, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  68  1001 001d dddd 1111
    {"rcall",  0xD000, 1, {0x0FFF, 0x0000}, {operandRelativeOffset, operandNone}},         //  69  1101 kkkk kkkk kkkk
    {"rjmp",   0xC000, 1, {0x0FFF, 0x0000}, {operandRelativeOffset, operandNone}},         //  70  1100 kkkk kkkk kkkk
    {"rol",    0x1C00, 1, {0x01F0, 0x020F}, {operandRegister, operandGhostRegister}},      //  71  0001 11rd dddd rrrr
    {"ror",    0x9407, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  72  1001 010d dddd 0111
    {"ser",    0xEF0F, 1, {0x00F0, 0x0000}, {operandRegisterFrom16, operandNone}},         //  73  1110 1111 dddd 1111
    {"swap",   0x9402, 1, {0x01F0, 0x0000}, {operandRegister, operandNone}},               //  74  1001 010d dddd 0010
    {"tst",    0x2000, 1, {0x01F0, 0x020F}, {operandRegister, operandGhostRegister}},      //  75  0010 00rd dddd rrrr
    {"adc",    0x1C00, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           //  76  0001 11rd dddd rrrr
    {"add",    0x0C00, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           //  77  0000 11rd dddd rrrr
    {"adiw",   0x9600, 2, {0x0030, 0x00CF}, {operandRegisterPairFrom24, operandData}},     //  78  1001 0110 KKdd KKKK
    {"and",    0x2000, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           //  79  0010 00rd dddd rrrr
    {"andi",   0x7000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandData}},         //  80  0111 KKKK dddd KKKK
    {"bld",    0xF800, 2, {0x01F0, 0x0007}, {operandRegister, operandBitNumber}},          //  81  1111 100d dddd 0bbb
    {"brbc",   0xF400, 2, {0x0007, 0x03F8}, {operandBitNumber, operandBranchOffset}},      //  82  1111 01kk kkkk kbbb
    {"brbs",   0xF000, 2, {0x0007, 0x03F8}, {operandBitNumber, operandBranchOffset}},      //  83  1111 00kk kkkk kbbb
    {"bst",    0xFA00, 2, {0x01F0, 0x0007}, {operandRegister, operandBitNumber}},          //  84  1111 101d dddd 0bbb
    {"cbi",    0x9800, 2, {0x00F8, 0x0007}, {operandIoRegister, operandBitNumber}},        //  85  1001 1000 AAAA Abbb
    {"cbr",    0x7000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandComplementedData}}, //  86  0111 KKKK dddd KKKK
    {"cp",     0x1400, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           //  87  0001 01rd dddd rrrr
    {"cpc",    0x0400, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           //  88  0000 01rd dddd rrrr
    {"cpi",    0x3000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandData}},         //  89  0011 KKKK dddd KKKK
    {"cpse",   0x1000, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           //  90  0001 00rd dddd rrrr
    {"elpm",   0x9006, 2, {0x01F0, 0x0000}, {operandRegister, operandZ}},                  //  91  1001 000d dddd 0110
    {"elpm",   0x9007, 2, {0x01F0, 0x0000}, {operandRegister, operandZPostIncrement}},     //  92  1001 000d dddd 0111
    {"eor",    0x2400, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           //  93  0010 01rd dddd rrrr
    {"fmul",   0x0308, 2, {0x0070, 0x0007}, {operandRegisterFrom16, operandRegisterFrom16}}, //  94  0000 0011 0ddd 1rrr
    {"fmuls",  0x0380, 2, {0x0070, 0x0007}, {operandRegisterFrom16, operandRegisterFrom16}}, //  95  0000 0011 1ddd 0rrr
    {"fmulsu", 0x0388, 2, {0x0070, 0x0007}, {operandRegisterFrom16, operandRegisterFrom16}}, //  96  0000 0011 1ddd 1rrr
    {"in",     0xB000, 2, {0x01F0, 0x060F}, {operandRegister, operandData}},               //  97  1011 0KKd dddd KKKK
    {"ld",     0x900C, 2, {0x01F0, 0x0000}, {operandRegister, operandX}},                  //  98  1001 000d dddd 1100
    {"ld",     0x900D, 2, {0x01F0, 0x0000}, {operandRegister, operandXPostIncrement}},     //  99  1001 000d dddd 1101
    {"ld",     0x900E, 2, {0x01F0, 0x0000}, {operandRegister, operandXPreDecrement}},      // 100  1001 000d dddd 1110
    {"ld",     0x8008, 2, {0x01F0, 0x0000}, {operandRegister, operandY}},                  // 101  1000 000d dddd 1000
    {"ld",     0x9009, 2, {0x01F0, 0x0000}, {operandRegister, operandYPostIncrement}},     // 102  1001 000d dddd 1001
    {"ld",     0x900A, 2, {0x01F0, 0x0000}, {operandRegister, operandYPreDecrement}},      // 103  1001 000d dddd 1010
    {"ld",     0x8000, 2, {0x01F0, 0x0000}, {operandRegister, operandZ}},                  // 104  1000 000d dddd 0000
    {"ld",     0x9001, 2, {0x01F0, 0x0000}, {operandRegister, operandZPostIncrement}},     // 105  1001 000d dddd 0001
    {"ld",     0x9002, 2, {0x01F0, 0x0000}, {operandRegister, operandZPreDecrement}},      // 106  1001 000d dddd 0010
    {"ldd",    0x8008, 2, {0x01F0, 0x2C07}, {operandRegister, operandYDisplacement}},      // 107  10q0 qq0d dddd 1qqq
    {"ldd",    0x8000, 2, {0x01F0, 0x2C07}, {operandRegister, operandZDisplacement}},      // 108  10q0 qq0d dddd 0qqq
    {"ldi",    0xE000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandData}},         // 109  1110 KKKK dddd KKKK
    {"lds",    0x9000, 2, {0x01F0, 0x0000}, {operandRegister, operandLongAddress}},        // 110  1001 000d dddd 0000  kkkk kkkk kkkk kkkk
    {"lds",    0xA000, 2, {0x00F0, 0x070F}, {operandRegisterFrom16, operandData}},         // 111  1010 0KKK dddd KKKK
    {"mov",    0x2C00, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           // 112  0010 11rd dddd rrrr
    {"movw",   0x0100, 2, {0x00F0, 0x000F}, {operandRegisterEven, operandRegisterEven}},   // 113  0000 0001 dddd rrrr
    {"mul",    0x9C00, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           // 114  1001 11rd dddd rrrr
    {"muls",   0x0200, 2, {0x00F0, 0x000F}, {operandRegisterFrom16, operandRegisterFrom16}}, // 115  0000 0010 dddd rrrr
    {"mulsu",  0x0300, 2, {0x0070, 0x0007}, {operandRegisterFrom16, operandRegisterFrom16}}, // 116  0000 0011 0ddd 0rrr
    {"or",     0x2800, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           // 117  0010 10rd dddd rrrr
    {"ori",    0x6000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandData}},         // 118  0110 KKKK dddd KKKK
    {"out",    0xB800, 2, {0x060F, 0x01F0}, {operandIoRegister, operandRegister}},         // 119  1011 1AAd dddd AAAA
    {"sbc",    0x0800, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           // 120  0000 10rd dddd rrrr
    {"sbci",   0x4000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandData}},         // 121  0100 KKKK dddd KKKK
    {"sbi",    0x9A00, 2, {0x00F8, 0x0007}, {operandIoRegister, operandBitNumber}},        // 122  1001 1010 AAAA Abbb
    {"sbic",   0x9900, 2, {0x00F8, 0x0007}, {operandIoRegister, operandBitNumber}},        // 123  1001 1001 AAAA Abbb
    {"sbis",   0x9B00, 2, {0x00F8, 0x0007}, {operandIoRegister, operandBitNumber}},        // 124  1001 1011 AAAA Abbb
    {"sbiw",   0x9700, 2, {0x0030, 0x00CF}, {operandRegisterPairFrom24, operandData}},     // 125  1001 0111 KKdd KKKK
    {"sbr",    0x6000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandData}},         // 126  0110 KKKK dddd KKKK
    {"sbrc",   0xFC00, 2, {0x01F0, 0x0007}, {operandRegister, operandBitNumber}},          // 127  1111 110d dddd 0bbb
    {"sbrs",   0xFE00, 2, {0x01F0, 0x0007}, {operandRegister, operandBitNumber}},          // 128  1111 111d dddd 0bbb
    {"st",     0x920C, 2, {0x0000, 0x01F0}, {operandX, operandRegister}},                  // 129  1001 001d dddd 1100
    {"st",     0x920D, 2, {0x0000, 0x01F0}, {operandXPostIncrement, operandRegister}},     // 130  1001 001d dddd 1101
    {"st",     0x920E, 2, {0x0000, 0x01F0}, {operandXPreDecrement, operandRegister}},      // 131  1001 001d dddd 1110
    {"st",     0x8208, 2, {0x0000, 0x01F0}, {operandY, operandRegister}},                  // 132  1000 001d dddd 1000
    {"st",     0x9209, 2, {0x0000, 0x01F0}, {operandYPostIncrement, operandRegister}},     // 133  1001 001d dddd 1001
    {"st",     0x920A, 2, {0x0000, 0x01F0}, {operandYPreDecrement, operandRegister}},      // 134  1001 001d dddd 1010
    {"st",     0x8200, 2, {0x0000, 0x01F0}, {operandZ, operandRegister}},                  // 135  1000 001d dddd 0000
    {"st",     0x9201, 2, {0x0000, 0x01F0}, {operandZPostIncrement, operandRegister}},     // 136  1001 001d dddd 0001
    {"st",     0x9202, 2, {0x0000, 0x01F0}, {operandZPreDecrement, operandRegister}},      // 137  1001 001d dddd 0010
    {"std",    0x8208, 2, {0x2C07, 0x01F0}, {operandYDisplacement, operandRegister}},      // 138  10q0 qq1d dddd 1qqq
    {"std",    0x8200, 2, {0x2C07, 0x01F0}, {operandZDisplacement, operandRegister}},      // 139  10q0 qq1d dddd 0qqq
    {"sts",    0x9200, 2, {0x0000, 0x01F0}, {operandLongAddress, operandRegister}},        // 140  1001 001d dddd 0000  kkkk kkkk kkkk kkkk
    {"sts",    0xA800, 2, {0x00F0, 0x070F}, {operandRegisterFrom16, operandData}},         // 141  1010 1KKK dddd KKKK
    {"sub",    0x1800, 2, {0x01F0, 0x020F}, {operandRegister, operandRegister}},           // 142  0001 10rd dddd rrrr
    {"subi",   0x5000, 2, {0x00F0, 0x0F0F}, {operandRegisterFrom16, operandData}},         // 143  0101 KKKK dddd KKKK
    {".DW",    0x0000, 1, {0xFFFF, 0x0000}, {operandRawWord, operandNone}},                // 144  xxxx xxxx xxxx xxxx
}};
// clang-format on

} // namespace tarnwick
