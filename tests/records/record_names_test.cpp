// The library's names for what its records and calls hold: the record types of each format,
// as the readers give them, and the text of every status.
#include <climits>
#include <string_view>

#include <gtest/gtest.h>

#include "ihex.h"
#include "record_status.h"
#include "record_test_support.h"
#include "srecord.h"

namespace {

using namespace records_test;

// The four plain numbers must fall through to the shared fallback text. INT_MIN is the hard one:
// it has no positive counterpart in an int, so a lookup that negated the status to index a table
// would overflow on it.
TEST(RecordStatusText, NamesEveryStatusAndOnlyThose) {
    const struct {
        int status;
        std::string_view text;
    } cases[] = {
        {recordOk, "success"},
        {recordErrorFile, "stream error"},
        {recordEndOfFile, "end of file"},
        {recordErrorInvalid, "not a valid record"},
        {recordErrorArguments, "invalid arguments"},
        {recordEmptyLine, "empty line"},
        {1, "unknown record status"},
        {-6, "unknown record status"},
        {INT_MIN, "unknown record status"},
        {INT_MAX, "unknown record status"},
    };
    for (const auto &[status, text] : cases) {
        SCOPED_TRACE(status);
        const char *described = Describe_RecordStatus(status);
        // This has to stop the case, since the next comparison builds a string_view from the
        // pointer, which is undefined for null.
        ASSERT_NE(described, nullptr);
        EXPECT_EQ(described, text);
        // A static text: the same one at every call.
        EXPECT_EQ(Describe_RecordStatus(status), described);
    }
}

// Ties each constant to a real line instead of to a number. The type is the fourth byte after the
// colon, so ":020000040001F9" carries 04 and must match ihexExtendedLinearAddress.
TEST(RecordTypeNames, IHexTypesAreWhatTheReaderGives) {
    const struct {
        int type;
        std::string_view line;
    } cases[] = {
        {ihexData, ":020000000C945E"},
        {ihexEndOfFile, ":00000001FF"},
        {ihexExtendedSegmentAddress, ":020000021000EC"},
        {ihexStartSegmentAddress, ":0400000300003800C1"},
        {ihexExtendedLinearAddress, ":020000040001F9"},
        {ihexStartLinearAddress, ":04000005000000CD2A"},
    };
    for (const auto &[type, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string{line}));
        const auto in = streamWith(line);
        // The sentinel fills type with 0xA5 bytes, so a reader that reported success without
        // setting the type would not match by chance.
        IHexRecord record = sentinelRecord<IHexRecord>();
        ASSERT_EQ(Read_IHexRecord(&record, in.get()), recordOk);
        EXPECT_EQ(record.type, type);
    }
}

// The number in a name is the width of the type's address field, as the reader takes it.
TEST(RecordTypeNames, SRecordTypesAreWhatTheReaderGivesWithTheirAddressWidth) {
    const struct {
        int type;
        std::string_view line;
        int addressBits;
    } cases[] = {
        {srecordHeader, "S00600004844521B", 16},    {srecordData16, "S10500000C945A", 16},
        {srecordData24, "S205012345AAE7", 24},      {srecordData32, "S307000100000102F4", 32},
        {srecordReserved, "S40500000000FA", 32},    {srecordCount16, "S5030002FA", 16},
        {srecordCount24, "S604000002F9", 24},       {srecordTermination32, "S70500000000FA", 32},
        {srecordTermination24, "S804000000FB", 24}, {srecordTermination16, "S9030000FC", 16},
    };
    for (const auto &[type, line, addressBits] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string{line}));
        const auto in = streamWith(line);
        SRecord record = sentinelRecord<SRecord>();
        ASSERT_EQ(Read_SRecord(&record, in.get()), recordOk);
        EXPECT_EQ(record.type, type);
        // The table counts hex digits, four bits each, and is indexed by the type number: S2 has
        // six digits, which gives 24. A new type needs an entry there as well as a line here.
        EXPECT_EQ(4 * SRecord_Address_Lengths[type], addressBits);
    }
}

} // namespace
