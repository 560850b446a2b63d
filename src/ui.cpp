// The command line: options into formatting options, the two streams, the input format, the
// driver and the exit status.
#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "disasm_types.h"
#include "file.h"

namespace tarnwick {
namespace {

// Written only by getopt_long, through the flag references of long_options.
int no_addresses = 0;
int no_destination_comments = 0;
int original_opcode = 0;
int data_base = 0;

enum : int { dataBaseHex = 8, dataBaseBin = 16, dataBaseDec = 32 };

const std::array<option, 12> long_options{{
    {"address-label", required_argument, nullptr, 'l'},
    {"file-type", required_argument, nullptr, 't'},
    {"out-file", required_argument, nullptr, 'o'},
    {"data-base-hex", no_argument, &data_base, dataBaseHex},
    {"data-base-bin", no_argument, &data_base, dataBaseBin},
    {"data-base-dec", no_argument, &data_base, dataBaseDec},
    {"original", no_argument, &original_opcode, 1},
    {"no-addresses", no_argument, &no_addresses, 1},
    {"no-destination-comments", no_argument, &no_destination_comments, 1},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
}};

// In the perror form, for an input that cannot be opened, or whose first read fails.
constexpr const char *inputFailureMessage = "Error: Cannot open program file for disassembly";

constexpr const char *creditLine = "Written by the Tarnwick developers.\n";

void printUsage(FILE *stream, const char *programName) {
    fprintf(stream, "Usage: %s <option(s)> <file>\n", programName);
    fputs(" Disassembles AVR program file <file>. Use - for standard input.\n", stream);
    fputs(creditLine, stream);
    fputs("\n", stream);
    fputs(" Additional Options:\n"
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
          "\n",
          stream);
    fputs("Supported file types:\n  Atmel Generic\t\t\tgeneric\n  Intel HEX8 \t\t\tihex\n"
          "  Motorola S-Record \t\tsrecord\n\n",
          stream);
}

void printVersion(FILE *stream) {
    fputs("Tarnwick version 1.9 - 04/03/2011.\n", stream);
    fputs(creditLine, stream);
}

// Option arguments longer than the 7 characters of their buffer are cut.
void copyOptionArgument(char (&buffer)[8], std::string_view argument) {
    const std::size_t kept = std::min(argument.size(), sizeof buffer - 1);
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, argument.data(), kept);
}

// The keyword of the format whose records begin with `firstCharacter`, or nullptr.
const char *recognizeFileType(int firstCharacter) {
    const auto c = static_cast<signed char>(firstCharacter);
    if (c == ':') {
        return "ihex";
    }
    if (c == 'S') {
        return "srecord";
    }
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        return "generic";
    }
    return nullptr;
}

using Driver = int (*)(FILE *, FILE *, _formattingOptions);

struct FileTypeDriver {
    const char *keyword;
    Driver driver;
};

constexpr std::array<FileTypeDriver, 3> fileTypeDrivers{{
    {"generic", disassembleGenericFile},
    {"ihex", disassembleIHexFile},
    {"srecord", disassembleSRecordFile},
}};

} // namespace
} // namespace tarnwick

int main(int argc, char *argv[]) {
    using namespace tarnwick;

    _formattingOptions fOptions{};
    fOptions.addressFieldWidth = 3;
    char fileType[8] = {};
    FILE *fileOut = stdout;
    int outputOpenErrno = 0;

    for (;;) {
        const int optionCode = getopt_long(argc, argv, "o:t:l:hv", long_options.data(), nullptr);
        if (optionCode == -1) {
            break;
        }
        switch (optionCode) {
        case 0:
            break;
        case 'l':
            fOptions.options |= formatAddressLabel;
            copyOptionArgument(fOptions.addressLabelPrefix, optarg);
            break;
        case 't':
            copyOptionArgument(fileType, optarg);
            break;
        case 'o':
            // The file is created now, even if a later option ends the run.
            if (std::string_view(optarg) != "-") {
                fileOut = fopen(optarg, "w");
                outputOpenErrno = errno;
            }
            break;
        case 'h':
            printUsage(stderr, argv[0]);
            exit(EXIT_SUCCESS);
        case 'v':
            printVersion(stderr);
            exit(EXIT_SUCCESS);
        default:
            printUsage(stdout, argv[0]);
            exit(EXIT_SUCCESS);
        }
    }

    if (no_addresses == 0) {
        fOptions.options |= formatAddress;
    }
    if (no_destination_comments == 0) {
        fOptions.options |= formatDestinationComment;
    }
    if (data_base == dataBaseBin) {
        fOptions.options |= formatDataBinary;
    } else if (data_base == dataBaseDec) {
        fOptions.options |= formatDataDecimal;
    } else {
        fOptions.options |= formatDataHex;
    }
    if (original_opcode != 0) {
        fOptions.options |= formatOriginalOpcode;
    }

    if (fileOut == nullptr) {
        errno = outputOpenErrno;
        perror("Error: Cannot open output file for writing");
        exit(EXIT_FAILURE);
    }

    if (optind == argc) {
        fputs("Error: No program file specified! Use - for standard input.\n\n", stderr);
        printUsage(stderr, argv[0]);
        fclose(fileOut);
        exit(EXIT_FAILURE);
    }

    FILE *fileIn = std::string_view(argv[optind]) == "-" ? stdin : fopen(argv[optind], "r");
    if (fileIn == nullptr) {
        perror(inputFailureMessage);
        fclose(fileOut);
        exit(EXIT_FAILURE);
    }

    // The drivers read the input in large blocks through its descriptor when stdio holds no more
    // of it than the character that recognition pushes back.
    setvbuf(fileIn, nullptr, _IONBF, 0);

    if (fileType[0] == '\0') {
        const int firstCharacter = fgetc(fileIn);
        if (firstCharacter == EOF && ferror(fileIn) != 0) {
            // A directory opens but cannot be read; nor can a failing or empty non-blocking
            // input. That is no unknown format.
            perror(inputFailureMessage);
            fclose(fileOut);
            fclose(fileIn);
            exit(EXIT_FAILURE);
        }
        const char *recognized = recognizeFileType(firstCharacter);
        if (recognized == nullptr) {
            fputs("Unable to auto-recognize file type by first character.\n", stderr);
            fputs("Please specify file type with -t,--file-type option.\n", stderr);
            fclose(fileOut);
            fclose(fileIn);
            exit(EXIT_FAILURE);
        }
        copyOptionArgument(fileType, recognized);
        ungetc(firstCharacter, fileIn);
    }

    Driver disassembleFile = nullptr;
    for (const FileTypeDriver &candidate : fileTypeDrivers) {
        if (strcasecmp(fileType, candidate.keyword) == 0) {
            disassembleFile = candidate.driver;
            break;
        }
    }
    if (disassembleFile == nullptr) {
        fprintf(stderr, "Unknown file type %s.\n", fileType);
        fputs("See program help/usage for supported file types.\n", stderr);
        fclose(fileOut);
        fclose(fileIn);
        exit(EXIT_FAILURE);
    }

    const int retVal = disassembleFile(fileOut, fileIn, fOptions);

    // Writes that went unchecked on the way (".org" lines) and the rest of the listing that stdio
    // still buffers fail here at the latest. A listing that did not reach its file is not
    // complete; the drivers have already said so if they saw the failure themselves.
    const bool outputFailed = ferror(fileOut) != 0;
    const bool closeFailed = fclose(fileOut) != 0;
    fclose(fileIn);
    if ((outputFailed || closeFailed) && retVal != resultWriteError) {
        fputs("Error writing formatted disassembly to file!\n", stderr);
    }
    exit(retVal < 0 || outputFailed || closeFailed ? EXIT_FAILURE : EXIT_SUCCESS);
}
