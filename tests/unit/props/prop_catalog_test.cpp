// SPDX-License-Identifier: GPL-3.0-or-later
// The property catalogue: the property table, value tables and choices,
// data type names, and value texts, untrusted values included.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/props/prop_catalog.h"
#include "core/props/prop_desc_ptp.h"
#include "ptp/ptp.h"

using namespace PropCatalog;

namespace {

// Checks the property catalogue against expected values written out by hand, from table contents
// to the text shown for a raw value. One parameterized test compares a row per known property with
// the lookup functions, and a sweep over all 16-bit codes shows that no others are known. Further
// tests cover index and value conversion, labels and type names. The value text tests pass raw
// storage of a stated type to valueText, directly or through numberText, and end with descriptors
// unpacked by the PTP library. The time tests change the process-wide TZ variable, so their
// fixture restores it.
std::string hex4(uint16_t v) {
    char b[8];
    snprintf(b, sizeof b, "%04X", unsigned(v));
    return b;
}

// ---- Property table ------------------------------------------------------------

struct PropRow {
    uint16_t code;
    const char* nameText;
    EditControl editor;
    WriteWidth write;
    bool pauses;
    size_t records;  // in the table of its write width
    const char* first;
    const char* last;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PropRow's namespace.
// Failures then show the property's name instead of the raw bytes of the struct.
void PrintTo(const PropRow& row, std::ostream* os) { *os << row.nameText; }

class PropertyTable : public ::testing::TestWithParam<PropRow> {};

TEST_P(PropertyTable, NameControlWidthPauseAndTable) {
    const PropRow& row = GetParam();
    EXPECT_TRUE(isKnown(row.code));
    EXPECT_EQ(row.nameText, nameText(row.code));
    EXPECT_EQ(row.editor, editControl(row.code));
    EXPECT_EQ(row.write, writeWidth(row.code));
    EXPECT_EQ(row.pauses, pausesViewfinder(row.code));

    const ValueTable t8 = valueTable(row.code, TableKind::Bits8);
    const ValueTable t16 = valueTable(row.code, TableKind::Bits16);
    EXPECT_TRUE(valueTable(row.code, TableKind::Bits32).records.empty());
    // Rows that write neither 8 nor 16 bits also take the 16-bit table as their own. For 0xD033
    // with 0 records, the checks below therefore require both tables to be empty.
    const ValueTable& own = row.write == WriteWidth::Bits8 ? t8 : t16;
    const ValueTable& other = row.write == WriteWidth::Bits8 ? t16 : t8;
    EXPECT_TRUE(other.records.empty());
    // This has to be an ASSERT: with a wrong count the test must stop here, because front() and
    // back() on an empty table are undefined.
    ASSERT_EQ(row.records, own.records.size());
    EXPECT_EQ(row.records, choiceLabels(row.code).size());
    if (row.records > 0) {
        EXPECT_STREQ(row.first, own.records.front().name);
        EXPECT_STREQ(row.last, own.records.back().name);
    }
}

constexpr EditControl C = EditControl::Choice;
constexpr WriteWidth W8 = WriteWidth::Bits8, W16 = WriteWidth::Bits16;

// The lambda at the end names each case after its code, such as CodeD001. GoogleTest needs these
// names to be unique, so a code may appear in one row only.
INSTANTIATE_TEST_SUITE_P(
    All19, PropertyTable,
    ::testing::Values(
        PropRow{0xD001, "0xD001 - Beep Mode", C, W8, false, 2, "Off", "On"},
        PropRow{0xD006, "0xD006 - Image Quality", C, W8, true, 3, "Normal", "Superfine"},
        PropRow{0xD008, "0xD008 - Image Size", C, W8, true, 3, "Large", "Small"},
        PropRow{0xD00A, "0xD00A - Flash Mode", C, W8, true, 5, "Off", "On (red eye)"},
        PropRow{0xD00C, "0xD00C - Tv/Av Setting", C, W8, true, 4, "Program AE", "Manual"},
        PropRow{0xD010, "0xD010 - Metering Mode", C, W8, true, 3, "Center-Weighted Averaging",
                "Evaluative Light Metering"},
        PropRow{0xD011, "0xD011 - Macro Mode", C, W8, true, 2, "Off", "On"},
        PropRow{0xD012, "0xD012 - Focusing Point", C, W16, true, 2, "Manual selection - center", "Automatic selection"},
        PropRow{0xD013, "0xD013 - White Balance", C, W8, true, 7, "Auto", "Custom"},
        PropRow{0xD01C, "0xD01C - ISO Speed", C, W16, true, 5, "ISO 50", "Auto"},
        PropRow{0xD01D, "0xD01D - Aperture", C, W16, true, 10, "2.8", "8.0"},
        PropRow{0xD01E, "0xD01E - Shutter Speed", C, W16, true, 46, "15\"", "1/2000"},
        PropRow{0xD01F, "0xD01F - Exp Compensation", C, W8, true, 13, "+2", "-2"},
        PropRow{0xD02A, "0xD02A - Zoom", C, W16, false, 11, "Optical zoom 1x - 3x 0/6 ", "Digital zoom 2.5x"},
        PropRow{0xD032, "0xD032 - Camera Model", EditControl::None, WriteWidth::None, false, 0, "", ""},
        PropRow{0xD033, "0xD033 - Camera Owner", EditControl::TextField, WriteWidth::None, false, 0, "", ""},
        PropRow{0xD034, "0xD034 - Unix Time", EditControl::SetFromComputer, WriteWidth::Time32, false, 0, "", ""},
        PropRow{0xD040, "0xD040 - Photo Effect", C, W16, true, 6, "Effect off",
                "Black & white (affects White balance)"},
        PropRow{0xD041, "0xD041 - Assist Light", C, W16, true, 2, "Off", "On"}),
    [](const ::testing::TestParamInfo<PropRow>& info) { return "Code" + hex4(info.param.code); });

TEST(PropertyTable, ExactlyThe19CodesAreKnown) {
    EXPECT_EQ(19u, properties().size());
    int known = 0;
    // The counter is wider than the codes because a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would never end. Each true result adds 1 to the sum.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) known += isKnown(uint16_t(code));
    EXPECT_EQ(19, known);

    // 0xD029 and 0xD035 lie directly beside the known codes 0xD02A and 0xD034, so a lookup that
    // settles for the nearest entry would fail here.
    for (uint16_t code : {0x0000, 0x5001, 0xD029, 0xD035, 0xFFFF}) {
        SCOPED_TRACE(hex4(code));
        EXPECT_EQ("0x" + hex4(code) + " - - unknown -", nameText(code));
        EXPECT_EQ(nullptr, find(code));
        EXPECT_EQ(EditControl::None, editControl(code));
        EXPECT_EQ(WriteWidth::None, writeWidth(code));
        EXPECT_FALSE(pausesViewfinder(code));
        EXPECT_TRUE(choiceLabels(code).empty());
        for (TableKind k : {TableKind::Bits8, TableKind::Bits16, TableKind::Bits32})
            EXPECT_TRUE(valueTable(code, k).records.empty());
    }
}

// ---- Value tables and choices ----------------------------------------------------

TEST(ValueTables, IndexAndValueAtFallBackToZero) {
    const ValueTable iso = valueTable(0xD01C, TableKind::Bits16);
    // The expected index must not be 0, since 0 is also the answer for a value that is not found.
    EXPECT_EQ(4, indexOf(iso, 0x0000));                                  // "Auto" is last, not first
    EXPECT_EQ(0x0058u, valueAt(iso, 3));                                 // "ISO 400"
    EXPECT_EQ(0x05u, valueAt(valueTable(0xD006, TableKind::Bits8), 2));  // "Superfine"

    const ValueTable aperture = valueTable(0xD01D, TableKind::Bits16);
    // The table has ten records, so index 10 is one past the end. It and the negative index give 0
    // instead of reading outside the table.
    EXPECT_EQ(0u, valueAt(aperture, 10));
    EXPECT_EQ(0u, valueAt(aperture, -1));
    // A missing value gives the index of the first record, so the index alone does not tell the
    // two cases apart.
    EXPECT_EQ(0, indexOf(aperture, 0x99));
    EXPECT_EQ(0u, valueAt(valueTable(0xD01C, TableKind::Bits32), 0));
    EXPECT_EQ(0, indexOf(valueTable(0xD01C, TableKind::Bits32), 0));
}

// Every record's value is unique in its table, so a choice written and read
// back selects the same record.
TEST(ValueTables, ChoicesRoundTripThroughValues) {
    for (const PropInfo& p : properties()) {
        // Properties without a value table also land on Bits16 here; their table is empty and the
        // inner loop does nothing.
        const TableKind kind = p.write == WriteWidth::Bits8 ? TableKind::Bits8 : TableKind::Bits16;
        const ValueTable t = valueTable(p.code, kind);
        for (size_t i = 0; i < t.records.size(); ++i) {
            SCOPED_TRACE(std::string(p.name) + " #" + std::to_string(i));
            // Were a value listed twice, indexOf could return only one of the two positions and
            // the other would fail. For ISO speed, index 4 gives 0x0000, which must lead back to
            // 4.
            EXPECT_EQ(int(i), indexOf(t, valueAt(t, int(i))));
            EXPECT_LE(t.records[i].value, kind == TableKind::Bits8 ? 0xFFu : 0xFFFFu);
        }
    }
}

TEST(ValueTables, OnlyShutterSpeedLabelsDifferFromNames) {
    const std::vector<const char*> labels = choiceLabels(0xD01E);
    const ValueTable t = valueTable(0xD01E, TableKind::Bits16);
    // Guards the fixed indexes below, which reach up to 18.
    ASSERT_EQ(46u, labels.size());
    int differing = 0;
    // Compares the characters, not the pointers, and adds 1 for each label that differs from its
    // record's name.
    for (size_t i = 0; i < labels.size(); ++i) differing += strcmp(labels[i], t.records[i].name) != 0;
    EXPECT_EQ(16, differing);
    // The labels sampled at 0 and 17 carry the seconds mark, those at 1, 7 and 16 do not. Indexes
    // 1 to 16 make sixteen labels, the same number as the count above.
    EXPECT_STREQ("15\"", labels[0]);
    EXPECT_STREQ("13", labels[1]);
    EXPECT_STREQ("3 2", labels[7]);
    EXPECT_STREQ("0 4", labels[16]);
    EXPECT_STREQ("0\"3", labels[17]);
    EXPECT_STREQ("1/4", labels[18]);

    for (const PropInfo& p : properties()) {
        if (p.code == 0xD01E || p.editor != EditControl::Choice) continue;
        const TableKind kind = p.write == WriteWidth::Bits8 ? TableKind::Bits8 : TableKind::Bits16;
        const ValueTable own = valueTable(p.code, kind);
        const std::vector<const char*> l = choiceLabels(p.code);
        // Indexing the records by the label count relies on both lists having the same length,
        // which the PropertyTable test checks for each property.
        for (size_t i = 0; i < l.size(); ++i) EXPECT_STREQ(own.records[i].name, l[i]) << p.name;
    }
}

// ---- Data type names ---------------------------------------------------------------

TEST(DataTypeNames, StandardCodesAndUnknown) {
    // Array codes are the scalar code plus 0x4000: 0x0002 is uint8 and 0x4002 is auint8. The
    // unknown rows test the edges: one past each range, 0x4000 itself, and 0xFFFE next to the
    // string code.
    const struct {
        uint16_t code;
        const char* name;
    } rows[] = {
        {0x0000, "undef"},       {0x0001, "int8"},        {0x0002, "uint8"},       {0x0003, "int16"},
        {0x0004, "uint16"},      {0x0005, "int32"},       {0x0006, "uint32"},      {0x0007, "int64"},
        {0x0008, "uint64"},      {0x0009, "int128"},      {0x000A, "uint128"},     {0x4001, "aint8"},
        {0x4002, "auint8"},      {0x4003, "aint16"},      {0x4004, "auint16"},     {0x4005, "aint32"},
        {0x4006, "auint32"},     {0x4007, "aint64"},      {0x4008, "auint64"},     {0x4009, "aint128"},
        {0x400A, "auint128"},    {0xFFFF, "str"},         {0x000B, "- unknown -"}, {0x4000, "- unknown -"},
        {0x400B, "- unknown -"}, {0xFFFE, "- unknown -"},
    };
    for (const auto& r : rows) EXPECT_STREQ(r.name, dataTypeName(r.code)) << hex4(r.code);
}

// ---- Value texts -------------------------------------------------------------------

struct NumberRow {
    uint16_t code, type;
    uint32_t value;  // stored at the type's width
    const char* text;
};

std::string numberText(const NumberRow& r) {
    // Sixteen zeroed bytes leave room for a 128-bit type, of which the default branch fills only
    // the first eight.
    unsigned char storage[16] = {};
    switch (scalarWidth(r.type)) {
    case 1: {
        // Narrowing before the copy keeps the low byte on any host. Copying the first byte of the
        // 32-bit value would give the high byte on a big-endian machine.
        uint8_t v = uint8_t(r.value);
        memcpy(storage, &v, 1);
        break;
    }
    case 2: {
        uint16_t v = uint16_t(r.value);
        memcpy(storage, &v, 2);
        break;
    }
    case 4: memcpy(storage, &r.value, 4); break;
    default: {
        uint64_t v = r.value;
        memcpy(storage, &v, 8);
        break;
    }
    }
    return valueText(r.code, r.type, storage);
}

TEST(ValueText, NumbersByDataType) {
    // The type decides the path as much as the property does. 0xD01F with 0x18 as UINT8 is found
    // in the 8-bit table and reads "0", but as INT8 it skips the table: the byte 0xFF is -1, which
    // widens to 0xFFFFFFFF.
    const NumberRow rows[] = {
        // Table lookups, known and unknown values.
        {0xD013, PTP_DTC_UINT8, 0x07, "Fluorescent H"},
        {0xD013, PTP_DTC_UINT8, 0x05, "Unknown"},
        {0xD006, PTP_DTC_UINT8, 0x05, "Superfine"},
        {0xD01F, PTP_DTC_UINT8, 0x18, "0"},
        {0xD01C, PTP_DTC_UINT16, 0x0000, "Auto"},
        {0xD01E, PTP_DTC_UINT16, 0x002B, "3\"2"},
        {0xD01E, PTP_DTC_UINT16, 0x0090, "1/2000"},
        {0xD02A, PTP_DTC_UINT16, 3, "Optical zoom 1x - 3x 3/6 "},
        {0xD040, PTP_DTC_UINT16, 6, "Unknown"},
        // A type that does not fit the property's table kind.
        {0xD001, PTP_DTC_UINT16, 0x0001, "Unknown"},
        {0xD01C, PTP_DTC_UINT8, 0x48, "Unknown"},
        {0xD001, PTP_DTC_UINT32, 0x0001, "Unknown"},
        {0x5001, PTP_DTC_UINT8, 0x00, "Unknown"},
        // Signed types read as hexadecimal, widened with their sign.
        {0xD01F, PTP_DTC_INT8, 0xFF, "0xFFFFFFFF"},
        {0xD01F, PTP_DTC_INT8, 0x7F, "0x7F"},
        {0xD001, PTP_DTC_INT8, 0x01, "0x1"},
        {0xD01E, PTP_DTC_INT16, 0x8001, "0xFFFF8001"},
        {0xD01E, PTP_DTC_INT16, 0x1234, "0x1234"},
        {0xD01E, PTP_DTC_INT32, 0xDEADBEEF, "0xDEADBEEF"},
        {0xD01E, PTP_DTC_INT32, 0, "0x0"},
        // Types without a text.
        {0xD01E, PTP_DTC_INT64, 1, "- unknown -"},
        {0xD01E, PTP_DTC_UINT64, 1, "- unknown -"},
        {0xD01E, PTP_DTC_UINT128, 1, "- unknown -"},
        {0xD01E, PTP_DTC_UNDEF, 1, "- unknown -"},
        {0xD01E, 0x1234, 1, "- unknown -"},
    };
    for (const NumberRow& r : rows)
        EXPECT_EQ(r.text, numberText(r)) << propertyName(r.code) << " as " << dataTypeName(r.type) << " " << r.value;
}

TEST(ValueText, NullValueOfEveryType) {
    // A null value must give the unknown text before its type or property matters. 0xD034 is among
    // the codes because it is formatted as a time, not looked up in a table.
    for (uint16_t type : {PTP_DTC_INT8, PTP_DTC_UINT8, PTP_DTC_INT16, PTP_DTC_UINT16, PTP_DTC_INT32, PTP_DTC_UINT32,
                          PTP_DTC_AUINT8, PTP_DTC_AUINT32, PTP_DTC_STR, PTP_DTC_INT64})
        for (uint16_t code : {0xD001, 0xD01E, 0xD034}) EXPECT_EQ("- unknown -", valueText(code, type, nullptr));
}

class UnixTime : public ::testing::Test {
protected:
    void SetUp() override {
        // Stays nullopt when TZ was not set, so that TearDown removes the variable; an empty TZ
        // would not mean the same as none.
        if (const char* tz = getenv("TZ")) m_saved = tz;
    }
    void TearDown() override {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library read the restored TZ, otherwise later tests in this process could
        // still run in the last test's zone.
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Passes the address of a four-byte value, so type must be one that is read as four bytes or
    // fewer; a wider one would read past the parameter.
    static std::string text(uint32_t seconds, uint16_t type = PTP_DTC_UINT32) {
        return valueText(0xD034, type, &seconds);
    }

private:
    std::optional<std::string> m_saved;
};

TEST_F(UnixTime, ReadsAsLocalTimeInEnglish) {
    zone("UTC0");
    EXPECT_EQ("Fri Jan  2 00:00:00 1970", text(86400));
    EXPECT_EQ("Fri Dec 18 20:05:17 2026", text(1797624317));
    // Taken as a signed number these bits are -1, which would read as the last second of 1969.
    EXPECT_EQ("Sun Feb  7 06:28:15 2106", text(0xFFFFFFFF));  // unsigned, past 2038
    // POSIX zone strings count hours west of Greenwich as positive, so CET-1 is one hour ahead of
    // UTC and second 0 reads 01:00.
    zone("CET-1");
    EXPECT_EQ("Thu Jan  1 01:00:00 1970", text(0));
}

TEST_F(UnixTime, ReadsAtTheReportedWidthWhateverTheType) {
    zone("UTC0");
    // The variable is a single byte, so a reader that took four bytes regardless of the type would
    // run past it. 61 seconds gives 00:01:01.
    uint8_t byte = 61;
    EXPECT_EQ("Thu Jan  1 00:01:01 1970", valueText(0xD034, PTP_DTC_UINT8, &byte));
    uint64_t wide = 86400;
    EXPECT_EQ("Fri Jan  2 00:00:00 1970", valueText(0xD034, PTP_DTC_UINT64, &wide));
    EXPECT_EQ("Fri Jan  2 00:00:00 1970", text(86400, PTP_DTC_INT32));
    // The digits of a string are not parsed as a time, and the array below has no single number to
    // read either.
    EXPECT_EQ("- unknown -", valueText(0xD034, PTP_DTC_STR, "86400"));
    PTPArray empty = {0, nullptr};
    EXPECT_EQ("- unknown -", valueText(0xD034, PTP_DTC_AUINT32, &empty));
}

TEST(ValueText, StringsAndArraysAreBoundedText) {
    EXPECT_EQ("Owner", valueText(0xD033, PTP_DTC_STR, "Owner"));
    EXPECT_EQ("", valueText(0xD033, PTP_DTC_STR, ""));

    const std::string longText(300, 'x');
    // 300 characters are cut to 127.
    EXPECT_EQ(std::string(127, 'x'), valueText(0xD033, PTP_DTC_STR, longText.c_str()));
    // Cut by characters, never inside a UTF-8 sequence.
    std::string accents;
    // Each accented letter takes two bytes, so 127 characters are 254 bytes. A limit of 127 bytes
    // would instead split the 64th letter.
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(accents.substr(0, 254), valueText(0xD033, PTP_DTC_STR, accents.c_str()));

    // With a count of 3, the X directly behind the data would show up in the text if reading went
    // on until a terminator.
    char bytes[] = {'A', '6', '0', 'X'};  // no terminator within the count
    PTPArray model = {3, bytes};
    EXPECT_EQ("A60", valueText(0xD032, PTP_DTC_AUINT8, &model));
    EXPECT_EQ("A60", valueText(0xD032, PTP_DTC_AINT8, &model));
    char inner[] = {'A', 0, 'B'};
    PTPArray stops = {3, inner};
    EXPECT_EQ("A", valueText(0xD032, PTP_DTC_AUINT8, &stops));
    // A count without data gives an empty text, unlike a null value pointer, which gives the
    // unknown text.
    PTPArray lying = {50, nullptr};
    EXPECT_EQ("", valueText(0xD032, PTP_DTC_AUINT8, &lying));
    // Both bytes of an element are the letter A, so the host's byte order does not matter. Two
    // elements of two bytes give four letters; using the count as bytes would give two, and
    // ignoring it would take in the third element.
    uint16_t wide[] = {0x4141, 0x4141, 0x4141};
    PTPArray words = {2, wide};  // bounded by count times the element width
    EXPECT_EQ("AAAA", valueText(0xD032, PTP_DTC_AUINT16, &words));
}

// Descriptions as the PTP library unpacks them from the camera's bytes.
TEST(ValueText, UnpackedDescriptions) {
    PTPParams params = {};
    // Tells the library to read the low byte first: 0x1C, 0xD0 becomes the code 0xD01C, and 0x58,
    // 0x00 becomes 0x0058, the value named ISO 400.
    params.byteorder = PTP_DL_LE;
    struct Row {
        std::vector<unsigned char> bytes;
        const char* text;
    } rows[] = {
        {{0x1C, 0xD0, 0x04, 0x00, 1, 0x00, 0x00, 0x58, 0x00, 0}, "ISO 400"},
        {{0x33, 0xD0, 0xFF, 0xFF, 1, 0, 4, 'J', 0, 'o', 0, 0xE9, 0, 0, 0, 0}, "Jo\xC3\xA9"},
        {{0x32, 0xD0, 0x02, 0x40, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'A', '6', '0', 0}, "A60"},
    };
    for (const Row& r : rows) {
        PropDesc d;
        // Stops the test if unpacking fails, so that valueText is not given an incomplete
        // description.
        ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPD(&params, r.bytes.data(), unsigned(r.bytes.size()), &d.ptp().desc));
        EXPECT_EQ(r.text, valueText(d));
    }
}

}  // namespace
