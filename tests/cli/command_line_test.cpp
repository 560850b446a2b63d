// The command line as a user meets it: options, the two streams, the input format, the exit
// status. Every case runs the built program and compares all it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "run_tarnwick.h"

namespace tarnwick::testing {
namespace {

// Runs the program on small images and holds its output, messages and exit status against the
// texts defined here. The constants are built in the order they are written, so those that later
// ones use, as `usage` in `noProgramFile`, must stay above them. The table's rows pass through one
// parameterized test that feeds the input and compares both streams; the tests after it need real
// files and so set up a scratch directory first. The usage text is expected on standard error when
// help is asked for, but on standard output after a bad option, where standard error has the
// option's message.
const std::string usage =
    "Usage: tarnwick <option(s)> <file>\n"
    " Disassembles AVR program file <file>. Use - for standard input.\n"
    "Written by the Tarnwick developers.\n"
    "\n"
    " Additional Options:\n"
    "  -o, --out-file <output file>\tWrite to output file instead of standard output.\n"
    "  -t, --file-type <type>\tSpecify the file type of the object file.\n"
    "  -l, --address-label <prefix> \tCreate ghetto address labels with \n"
    "\t\t\t\tthe specified label prefix.\n"
    "  --original\t\t\tPrint original opcode data alongside\n"
    "\t\t\t\tdisassembly.\n"
    "  --data-base-hex\t\tRepresent data constants in hexadecimal\n"
    "\t\t\t\t(default).\n"
    "  --data-base-bin\t\tRepresent data constants in binary.\n"
    "  --data-base-dec\t\tRepresent data constants in decimal.\n"
    "  --no-addresses\t\tDo not display the address alongside\n"
    "\t\t\t\tdisassembly.\n"
    "  --no-destination-comments\tDo not display the destination address\n"
    "\t\t\t\tcomments of relative branch/jump/call\n"
    "\t\t\t\tinstructions.\n"
    "  -h, --help\t\t\tDisplay this usage/help.\n"
    "  -v, --version\t\t\tDisplay the program's version.\n"
    "\n"
    "Supported file types:\n"
    "  Atmel Generic\t\t\tgeneric\n"
    "  Intel HEX8 \t\t\tihex\n"
    "  Motorola S-Record \t\tsrecord\n"
    "\n";

const std::string version = "Tarnwick version 1.9 - 04/03/2011.\n"
                            "Written by the Tarnwick developers.\n";

// The message and the whole usage go to the same stream, so one string holds both; the exit status
// is 1 here, whereas usage after a bad option comes with 0.
const std::string noProgramFile =
    "Error: No program file specified! Use - for standard input.\n\n" + usage;
const std::string notRecognized = "Unable to auto-recognize file type by first character.\n"
                                  "Please specify file type with -t,--file-type option.\n";

// The same four words in each format: jmp 0x068, ldi R24 0x01, and a brne back to 0x002.
const std::string ihexProgram = ":080000000C94340081E0E9F7E3\n:00000001FF\n";
// The count 0B covers two address bytes, eight data bytes and the checksum: 2 + 8 + 1 = 11. The
// data bytes are those of the Intel HEX program, low byte of each word first; only the framing and
// the checksum differ.
const std::string srecordProgram = "S10B00000C94340081E0E9F7DF\nS9030000FC\n";
// Addresses count words here and the word is written high byte first, so 940C stands for the bytes
// 0C 94 of the other two formats.
const std::string genericProgram = "000000:940C\n000001:0034\n000002:E081\n000003:F7E9\n";
// Addresses are in bytes: the jmp takes the words at 0 and 2, so the next line is 4. Its operand
// word 0034 counts words, and 0x34 * 2 = 0x68. The brne at 6 counts from the word after it: 8 - 6
// = 2, the address in the comment.
const std::string listing = "   0:\tjmp 0x068\n"
                            "   4:\tldi R24, 0x01\n"
                            "   6:\tbrne .-6 \t; 0x2\n";

struct CommandLineCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    std::vector<std::string> arguments;
    // Reaches the program as standard input; it matters only where the arguments make the program
    // read "-".
    std::string input;
    std::string out;
    // Compared whole, like `out`: an empty string demands that nothing is written to the stream.
    std::string err;
    int status;
};

// Rows are filled by position, in the order of the struct's fields. Most rows reuse the same four
// words, so what differs from `listing` is the effect of the options alone. The cut to seven
// characters shows from both sides: "srecords" becomes the valid "srecord", while "motorola" is
// reported as "motorol". In RecognizedGenericLetter the word address 00000A is listed as 14, since
// 0xA * 2 = 0x14.
const CommandLineCase commandLineCases[] = {
    // Help, version and bad options end the run while the options are parsed.
    {"NoArguments", {}, "", "", noProgramFile, 1},
    {"HelpShort", {"-h"}, "", "", usage, 0},
    {"HelpLong", {"--help", "-"}, ihexProgram, "", usage, 0},
    {"VersionShort", {"-v"}, "", "", version, 0},
    {"VersionLong", {"--version"}, "", "", version, 0},
    {"VersionBeforeHelp", {"-v", "-h"}, "", "", version, 0},
    {"HelpBeforeVersion", {"-h", "-v"}, "", "", usage, 0},
    {"UnknownShortOption", {"-x", "-"}, ihexProgram, usage, "tarnwick: invalid option -- 'x'\n", 0},
    {"UnknownLongOption",
     {"--bogus", "-"},
     ihexProgram,
     usage,
     "tarnwick: unrecognized option '--bogus'\n",
     0},
    {"ShortOptionWithoutArgument",
     {"-o"},
     "",
     usage,
     "tarnwick: option requires an argument -- 'o'\n",
     0},
    {"LongOptionWithoutArgument",
     {"--file-type"},
     "",
     usage,
     "tarnwick: option '--file-type' requires an argument\n",
     0},
    {"HelpAfterUnopenableOutput", {"-o", "/nonexistent/listing.txt", "-h"}, "", "", usage, 0},

    // The streams.
    {"OutputUnderMissingDirectory",
     {"-o", "/nonexistent/listing.txt", "-"},
     ihexProgram,
     "",
     "Error: Cannot open output file for writing: No such file or directory\n",
     1},
    {"OutputIsDirectory",
     {"-o", "/", "-"},
     ihexProgram,
     "",
     "Error: Cannot open output file for writing: Is a directory\n",
     1},
    {"OutputDashIsStandardOutput", {"-o", "-", "-"}, ihexProgram, listing, "", 0},
    {"MissingInputFile",
     {"/nonexistent/program.hex"},
     "",
     "",
     "Error: Cannot open program file for disassembly: No such file or directory\n",
     1},
    {"ArgumentsAfterInputIgnored", {"-", "/nonexistent/program.hex"}, ihexProgram, listing, "", 0},
    {"OptionAfterInputName",
     {"-", "--no-addresses"},
     ihexProgram,
     "jmp 0x068\nldi R24, 0x01\nbrne .-6 \t; 0x2\n",
     "",
     0},

    // Recognition by the first character, which the driver then reads again.
    {"RecognizedIHex", {"-"}, ihexProgram, listing, "", 0},
    {"RecognizedSRecord", {"-"}, srecordProgram, listing, "", 0},
    {"RecognizedGenericDigit", {"-"}, genericProgram, listing, "", 0},
    {"RecognizedGenericLetter", {"-"}, "00000A:9508\n", "  14:\tret \n", "", 0},
    {"LowerCaseSNotRecognized", {"-"}, "s10B00000C94340081E0E9F7F0\n", "", notRecognized, 1},
    {"LeadingBlankNotRecognized", {"-"}, " " + ihexProgram, "", notRecognized, 1},
    {"LeadingLineEndNotRecognized", {"-"}, "\n" + ihexProgram, "", notRecognized, 1},
    {"HighByteNotRecognized", {"-"}, "\xC0" + genericProgram, "", notRecognized, 1},
    {"EmptyInputNotRecognized", {"-"}, "", "", notRecognized, 1},

    // The named file type: case-insensitive, cut to 7 characters, the last one wins.
    {"EmptyInputAsGeneric", {"-t", "generic", "-"}, "", "", "", 0},
    {"TypeUpperCase", {"-t", "IHEX", "-"}, ihexProgram, listing, "", 0},
    {"TypeMixedCase", {"--file-type", "Srecord", "-"}, srecordProgram, listing, "", 0},
    {"TypeCutToSevenCharacters", {"-t", "srecords", "-"}, srecordProgram, listing, "", 0},
    {"TypeEmptyMeansRecognize", {"-t", "", "-"}, genericProgram, listing, "", 0},
    {"LaterTypeWins", {"-t", "hex", "-t", "ihex", "-"}, ihexProgram, listing, "", 0},
    {"UnknownType",
     {"-t", "hex", "-"},
     ihexProgram,
     "",
     "Unknown file type hex.\nSee program help/usage for supported file types.\n",
     1},
    {"UnknownTypeShownCut",
     {"-t", "motorola", "-"},
     srecordProgram,
     "",
     "Unknown file type motorol.\nSee program help/usage for supported file types.\n",
     1},
    {"TypeOverridesRecognition",
     {"-t", "ihex", "-"},
     srecordProgram,
     "",
     "Invalid Intel HEX formatted file!\n",
     1},

    // The listing options.
    {"NoAddresses",
     {"--no-addresses", "-"},
     ihexProgram,
     "jmp 0x068\nldi R24, 0x01\nbrne .-6 \t; 0x2\n",
     "",
     0},
    {"NoDestinationComments",
     {"--no-destination-comments", "-"},
     ihexProgram,
     "   0:\tjmp 0x068\n   4:\tldi R24, 0x01\n   6:\tbrne .-6\n",
     "",
     0},
    {"OriginalOpcodes",
     {"--original", "-"},
     ihexProgram,
     "   0:\t94 0C 00 34\tjmp 0x068\n   4:\tE0 81\t\tldi R24, 0x01\n   6:\tF7 E9\t\tbrne .-6 \t; "
     "0x2\n",
     "",
     0},
    {"DataBaseBinary",
     {"--data-base-bin", "-"},
     ihexProgram,
     "   0:\tjmp 0x068\n   4:\tldi R24, 0b00000001\n   6:\tbrne .-6 \t; 0x2\n",
     "",
     0},
    {"DataBaseLastWinsDecimal",
     {"--data-base-bin", "--data-base-dec", "-"},
     ihexProgram,
     "   0:\tjmp 0x068\n   4:\tldi R24, 1\n   6:\tbrne .-6 \t; 0x2\n",
     "",
     0},
    {"DataBaseLastWinsHex",
     {"--data-base-dec", "--data-base-hex", "-"},
     ihexProgram,
     listing,
     "",
     0},
    {"AddressLabels",
     {"-l", "L_", "-"},
     ihexProgram,
     "\n.org 0x000\nL_000: jmp 0x068\nL_004: ldi R24, 0x01\nL_006: brne L_002 \t; 0x2\n",
     "",
     0},
    {"AddressLabelCutToSevenCharacters",
     {"--address-label", "ABCDEFGHI", "-"},
     ihexProgram,
     "\n.org 0x000\nABCDEFG000: jmp 0x068\nABCDEFG004: ldi R24, 0x01\n"
     "ABCDEFG006: brne ABCDEFG002 \t; 0x2\n",
     "",
     0},
    {"LaterAddressLabelWins",
     {"-l", "A_", "-l", "B_", "--original", "--no-addresses", "-"},
     ihexProgram,
     "\n.org 0x000\nB_000: jmp 0x068\nB_004: ldi R24, 0x01\nB_006: brne B_002 \t; 0x2\n",
     "",
     0},
};

// Test names and failure reports show the case by its name.
void PrintTo(const CommandLineCase &c, std::ostream *os) {
    *os << c.name;
}

// Holds no state: it only names the suite and ties it to the type of the table's rows, which
// GetParam then returns.
class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, WritesExactlyThis) {
    const CommandLineCase &expected = GetParam();
    const Outcome outcome = runTarnwick(expected.arguments, expected.input);
    // EXPECT rather than ASSERT, so that a failing case reports both streams and the status
    // together; a wrong status is often explained by the error text.
    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.status, expected.status);
}

// The last argument replaces GoogleTest's running numbers with the row's name, so a single case
// can be picked by a filter such as Cases/CommandLine.WritesExactlyThis/HelpShort.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(commandLineCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The output file is created while the options are parsed, before anything can fail.
TEST(OutputFile, CreatedBeforeTheInputIsOpened) {
    const ScratchDirectory scratch;
    // The test never writes missing.hex, so opening the input fails at a point where the listing
    // file has already been opened.
    const Outcome outcome =
        runTarnwick({"-o", scratch.file("listing.txt"), scratch.file("missing.hex")});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "Error: Cannot open program file for disassembly: No such file or directory\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(readFile(scratch.file("listing.txt")), "");
}

TEST(OutputFile, TakesTheListingOfANamedInput) {
    const ScratchDirectory scratch;
    {
        std::FILE *program = std::fopen(scratch.file("program.srec").c_str(), "w");
        // ASSERT, because the writes below cannot go on with a null stream.
        ASSERT_NE(program, nullptr);
        std::fputs(srecordProgram.c_str(), program);
        // Closing flushes the text to the file; the program started below would otherwise find it
        // empty or cut short.
        std::fclose(program);
    }
    // No file type is given, so this also covers recognition by the first character on a named
    // file.
    const Outcome outcome =
        runTarnwick({"--out-file", scratch.file("listing.txt"), scratch.file("program.srec")});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(readFile(scratch.file("listing.txt")), listing);
}

TEST(OutputFile, TheLastNamedFileDecidesAndDashDoesNotUndoIt) {
    const ScratchDirectory scratch;
    // The first three pairs are options with their arguments; the last "-" stands alone and names
    // the input. The "-" given to -o leaves second.txt in force, though on its own it means
    // standard output.
    const Outcome outcome = runTarnwick(
        {"-o", scratch.file("first.txt"), "-o", scratch.file("second.txt"), "-o", "-", "-"},
        ihexProgram);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    // The earlier file is still created, but the listing goes to the later one alone.
    EXPECT_EQ(readFile(scratch.file("first.txt")), "");
    EXPECT_EQ(readFile(scratch.file("second.txt")), listing);
}

TEST(OutputFile, AnExistingFileIsTruncated) {
    const ScratchDirectory scratch;
    {
        std::FILE *old = std::fopen(scratch.file("listing.txt").c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("an older and much longer listing than the new one\n", old);
        std::fclose(old);
    }
    const Outcome outcome = runTarnwick({"-o", scratch.file("listing.txt"), "-"}, genericProgram);
    EXPECT_EQ(outcome.status, 0);
    // The comparison covers the whole file, so a listing appended behind the old line would fail.
    EXPECT_EQ(readFile(scratch.file("listing.txt")), listing);
}

// `tarnwick program.hex >listing.txt 2>&1`: the message comes after the whole listing, not
// among its last lines, which stdio may still hold when the failure is found.
TEST(OneFileForBothStreams, TheMessageFollowsTheListing) {
    std::string valid;
    // Each record holds 16 bytes, eight words, at address 0 again, so the listing has 8000 words.
    // The six characters of address, colon and tab before each text bring it well past the size
    // asserted below.
    for (int record = 0; record < 1000; ++record) {
        valid += ":10000000000102030405060708090A0B0C0D0E0F78\n";
    }
    // This run, with its streams apart, supplies the expected listing, so the test need not spell
    // it out.
    const Outcome listed = runTarnwick({"-"}, valid);
    ASSERT_EQ(listed.status, 0);
    ASSERT_GT(listed.out.size(), 64U * 1024); // more than any buffer on the way holds

    const ScratchDirectory scratch;
    {
        std::FILE *program = std::fopen(scratch.file("program.hex").c_str(), "w");
        ASSERT_NE(program, nullptr);
        // The bad line comes last, so the failure is found only when the whole listing has been
        // composed.
        std::fputs((valid + "not a record\n").c_str(), program);
        std::fclose(program);
    }
    // One descriptor serves both streams, as 2>&1 does: they share a file offset, and each write
    // lands behind the one before. Opening the file twice would give two offsets, and the streams
    // would overwrite each other.
    const int both = open(scratch.file("both.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(both, 0);
    const int in = open(scratch.file("program.hex").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // The wait must end before the file is read, since the program may still be writing until it
    // exits. runTarnwick does not serve here, as it returns the two streams apart and their order
    // would be lost.
    const int status = waitForTarnwick(startTarnwick({"-"}, in, both, both));
    close(in);
    close(both);
    EXPECT_EQ(status, 1);
    // A message written ahead of the listing's buffered rest would stand in the middle of the text
    // and break this equality.
    EXPECT_EQ(readFile(scratch.file("both.txt")),
              listed.out + "Invalid Intel HEX formatted file!\n");
}

} // namespace
} // namespace tarnwick::testing
