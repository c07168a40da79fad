// SPDX-License-Identifier: GPL-3.0-or-later
// Dataset unpacking from byte fixtures, value packing, and malformed input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "ptp_fixtures.h"

using ::testing::ElementsAre;

namespace {

// The record starts zeroed, transport callbacks included, and just the byte order is set. That is
// enough for the pack and unpack functions tested here, which work on a buffer in memory and
// perform no transfer.
PTPParams leParams() {
    PTPParams p = {};
    p.byteorder = PTP_DL_LE;
    return p;
}

// Fields follow dataset order, so one wrong width shifts everything behind it. An empty a16 list
// still writes its four-byte zero count, while an empty string is a single zero byte. The property
// codes are not in numeric order, which lets UnpacksEveryField notice an unpacker that sorts them.
ByteVec deviceInfo() {
    return Bytes()
        .u16(100)
        .u32(0x0B)
        .u16(100)
        .str(u"Canon PTP Extensions")
        .u16(0)
        .a16({0x1001, 0x1002, 0x9013})
        .a16({0x4006, 0xC009})
        .a16({0xD01E, 0xD001, 0x5001})
        .a16({})
        .a16({0x3801})
        .str(u"Canon Inc.")
        .str(u"Caf\u00e9 \u20ac \U0001F4F7")
        .str(u"1-1.0")
        .str(u"");
}

// Both capacities need more than 32 bits: 9ull << 30 is 9663676416, and its low 32 bits alone
// would read as 1 GiB. The dataset is 26 fixed bytes, then 7 for "SD" and 19 for "CANON_DC", 52 in
// all.
ByteVec storageInfo() {
    return Bytes().u16(3).u16(2).u16(0).u64(16ull << 30).u64(9ull << 30).u32(812).str(u"SD").str(u"CANON_DC");
}

// After the code, type and GetSet byte come the factory default (0), the current value (0x58), the
// form flag, and a 16-bit count with that many values. Each value is as wide as the data type, so
// changing the type means changing the width of all five.
ByteVec enumDesc() {
    return Bytes()
        .u16(0xD01C)
        .u16(PTP_DTC_UINT16)
        .u8(1)
        .u16(0)
        .u16(0x58)
        .u8(PTP_DPFF_Enumeration)
        .u16(3)
        .u16(0x40)
        .u16(0x58)
        .u16(0);
}

// The values are written as raw bytes but typed INT8, so 0xF8 stands for -8 and 0xF0 for -16. The
// range follows as minimum, maximum and step.
ByteVec rangeDesc() {
    return Bytes().u16(0xD01F).u16(PTP_DTC_INT8).u8(1).u8(0).u8(0xF8).u8(PTP_DPFF_Range).u8(0xF0).u8(0x10).u8(4);
}

// The factory default is one zero byte; "Owner" takes a count byte of 6, terminator included, and
// 12 bytes of units.
ByteVec stringDesc() { return Bytes().u16(0xD033).u16(PTP_DTC_STR).u8(1).str(u"").str(u"Owner").u8(PTP_DPFF_None); }

// Array values carry a 32-bit count ahead of their elements, so the empty factory default takes
// four bytes.
ByteVec arrayDesc() {
    return Bytes().u16(0xD032).u16(PTP_DTC_AUINT8).u8(0).u32(0).u32(3).u8('A').u8('6').u8('0').u8(PTP_DPFF_None);
}

TEST(DeviceInfo, UnpacksEveryField) {
    PTPParams p = leParams();
    const ByteVec b = deviceInfo();
    PTPDeviceInfo di;
    // The record goes in uninitialised, so whatever the checks below read has to come from the
    // unpacker.
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DI(&p, b.data(), unsigned(b.size()), &di));
    EXPECT_EQ(100, di.StandardVersion);
    EXPECT_EQ(0x0Bu, di.VendorExtensionID);
    EXPECT_STREQ("Canon PTP Extensions", di.VendorExtensionDesc);
    EXPECT_THAT(std::vector<uint16_t>(di.OperationsSupported, di.OperationsSupported + di.OperationsSupported_len),
                ElementsAre(0x1001, 0x1002, 0x9013));
    EXPECT_EQ(2u, di.EventsSupported_len);
    EXPECT_THAT(std::vector<uint16_t>(di.DevicePropertiesSupported,
                                      di.DevicePropertiesSupported + di.DevicePropertiesSupported_len),
                ElementsAre(0xD01E, 0xD001, 0x5001));  // the camera's order
    EXPECT_EQ(0u, di.CaptureFormats_len);
    // An empty list yields a null pointer, not a zero-length block, so users of the record must go
    // by the count before touching the array.
    EXPECT_EQ(nullptr, di.CaptureFormats);
    EXPECT_EQ(0x3801, di.ImageFormats[0]);
    EXPECT_STREQ("Canon Inc.", di.Manufacturer);
    EXPECT_STREQ("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", di.Model);  // UTF-8, a surrogate pair included
    EXPECT_STREQ("1-1.0", di.DeviceVersion);
    EXPECT_STREQ("", di.SerialNumber);  // an empty string is still a text
    ptp_free_deviceinfo(&di);
    // allZero looks at each byte of the record, so the release has to wipe the counts and plain
    // numbers along with the pointers.
    EXPECT_TRUE(allZero(di));
}

TEST(StorageData, UnpacksIdsAndInfo) {
    PTPParams p = leParams();
    const ByteVec ids = Bytes().u32(2).u32(0x00010001).u32(0x00020001);
    PTPStorageIDs sids;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_SIDs(&p, ids.data(), unsigned(ids.size()), &sids));
    EXPECT_THAT(std::vector<uint32_t>(sids.Storage, sids.Storage + sids.n), ElementsAre(0x00010001, 0x00020001));
    ptp_free_storageids(&sids);

    const ByteVec none = Bytes().u32(0);
    // The same record is filled again after its release; the unpacker has to overwrite n, which
    // would otherwise be left over from the first list.
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_SIDs(&p, none.data(), unsigned(none.size()), &sids));
    EXPECT_EQ(0u, sids.n);

    const ByteVec b = storageInfo();
    PTPStorageInfo si;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_SI(&p, b.data(), unsigned(b.size()), &si));
    EXPECT_EQ(3, si.StorageType);
    EXPECT_EQ(16ull << 30, si.MaxCapability);
    EXPECT_EQ(9ull << 30, si.FreeSpaceInBytes);  // past 4 GB
    EXPECT_EQ(812u, si.FreeSpaceInImages);
    EXPECT_STREQ("SD", si.StorageDescription);
    EXPECT_STREQ("CANON_DC", si.VolumeLabel);
    ptp_free_storageinfo(&si);
}

TEST(PropDesc, EnumerationForm) {
    PTPParams p = leParams();
    const ByteVec b = enumDesc();
    PTPDevicePropDesc d;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPD(&p, b.data(), unsigned(b.size()), &d));
    EXPECT_EQ(0xD01C, d.DevicePropertyCode);
    EXPECT_EQ(PTP_DTC_UINT16, d.DataType);
    EXPECT_EQ(1, d.GetSet);
    // Values are untyped pointers whose real width follows from DataType, so each cast here must
    // match the type code in the fixture.
    EXPECT_EQ(0, *static_cast<uint16_t*>(d.FactoryDefaultValue));
    EXPECT_EQ(0x58, *static_cast<uint16_t*>(d.CurrentValue));
    // FormFlag tells which member of FORM is filled. ASSERT ends the test before the lines below
    // read the wrong one, and the count is asserted for the same reason before SupportedValue is
    // indexed.
    ASSERT_EQ(PTP_DPFF_Enumeration, d.FormFlag);
    ASSERT_EQ(3, d.FORM.Enum.NumberOfValues);
    EXPECT_EQ(0x40, *static_cast<uint16_t*>(d.FORM.Enum.SupportedValue[0]));
    EXPECT_EQ(0, *static_cast<uint16_t*>(d.FORM.Enum.SupportedValue[2]));
    ptp_free_devicepropdesc(&d);
    EXPECT_TRUE(allZero(d));
}

TEST(PropDesc, RangeFormOfSignedBytes) {
    PTPParams p = leParams();
    const ByteVec b = rangeDesc();
    PTPDevicePropDesc d;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPD(&p, b.data(), unsigned(b.size()), &d));
    // 0xF8 is 248 unsigned; as a signed byte it is 248 - 256 = -8. A value widened without its
    // sign would fail here and at the minimum, 0xF0 = -16.
    EXPECT_EQ(-8, *static_cast<int8_t*>(d.CurrentValue));
    ASSERT_EQ(PTP_DPFF_Range, d.FormFlag);
    EXPECT_EQ(-16, *static_cast<int8_t*>(d.FORM.Range.MinimumValue));
    EXPECT_EQ(16, *static_cast<int8_t*>(d.FORM.Range.MaximumValue));
    EXPECT_EQ(4, *static_cast<int8_t*>(d.FORM.Range.StepSize));
    ptp_free_devicepropdesc(&d);
}

TEST(PropDesc, StringAndByteArrayValuesReadAsText) {
    PTPParams p = leParams();
    PTPDevicePropDesc d;
    ByteVec b = stringDesc();
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPD(&p, b.data(), unsigned(b.size()), &d));
    // EXPECT_STREQ tells "" from null, so an empty string value must still point to a terminated
    // text.
    EXPECT_STREQ("", static_cast<char*>(d.FactoryDefaultValue));
    EXPECT_STREQ("Owner", static_cast<char*>(d.CurrentValue));
    ptp_free_devicepropdesc(&d);

    b = arrayDesc();
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPD(&p, b.data(), unsigned(b.size()), &d));
    // For array types the value points to a PTPArray, which holds the count and a separate element
    // block, and not to the elements themselves.
    const PTPArray* a = static_cast<PTPArray*>(d.CurrentValue);
    ASSERT_EQ(3u, a->count);
    EXPECT_STREQ("A60", static_cast<char*>(a->elements));  // terminated one element past the end
    EXPECT_EQ(0u, static_cast<PTPArray*>(d.FactoryDefaultValue)->count);
    ptp_free_devicepropdesc(&d);
}

TEST(PropDesc, UnknownFormFlagKeepsTheDescription) {
    PTPParams p = leParams();
    // 0x07 is neither a range nor an enumeration, and the 0xAA behind it is data nobody can
    // interpret. The call still succeeds and keeps the flag as sent, so the release has to cope
    // with a flag it has no form for.
    const ByteVec b = Bytes().u16(0xD001).u16(PTP_DTC_UINT8).u8(1).u8(0).u8(1).u8(0x07).u8(0xAA);
    PTPDevicePropDesc d;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPD(&p, b.data(), unsigned(b.size()), &d));
    EXPECT_EQ(1, *static_cast<uint8_t*>(d.CurrentValue));
    EXPECT_EQ(0x07, d.FormFlag);
    ptp_free_devicepropdesc(&d);
}

// ---- Values --------------------------------------------------------------------

struct ValueRow {
    // Becomes the suffix of the test's name through the lambda at the instantiation. GoogleTest
    // wants it unique within the suite and made of letters and digits.
    const char* name;
    uint16_t type;
    ByteVec bytes;   // as the camera sends them (little-endian)
    // For arrays this covers the element block alone, without the PTPArray around it; for strings
    // it is the UTF-8 text with its terminating zero.
    ByteVec stored;  // the unpacked storage, host order (x86: little-endian)
};

// The plain TEST cases named Value further down do not use this fixture. They can share the name
// because the parameterized ones are registered under the prefix Types/.
class Value : public ::testing::TestWithParam<ValueRow> {};

// Copies the first width bytes of the integer as it lies in memory. On a little-endian host these
// are the low ones: hostBytes(0x8234, 2) gives 34 82. The width must not exceed 8, the size of the
// source.
ByteVec hostBytes(uint64_t v, size_t width) {
    ByteVec b(width);
    memcpy(b.data(), &v, width);
    return b;
}

TEST_P(Value, UnpacksToHostStorageAndPacksBack) {
    const ValueRow& row = GetParam();
    PTPParams p = leParams();
    PTPValue v = nullptr;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPV(&p, row.bytes.data(), unsigned(row.bytes.size()), &v, row.type));
    // The string code also has the array bits set, so strings must be ruled out first; otherwise
    // the text would be taken for a PTPArray.
    if (row.type != PTP_DTC_STR && (row.type & PTP_DTC_ARRAY_MASK)) {
        const PTPArray* a = static_cast<PTPArray*>(v);
        const unsigned char* e = static_cast<unsigned char*>(a->elements);
        // The element count is not compared here. It is covered by the packing below, which writes
        // it back as the first four bytes.
        EXPECT_EQ(row.stored, ByteVec(e, e + row.stored.size()));
    } else {
        EXPECT_EQ(row.stored,
                  ByteVec(static_cast<unsigned char*>(v), static_cast<unsigned char*>(v) + row.stored.size()));
    }
    unsigned char* packed = nullptr;
    // The packer allocates the buffer and returns its length. The caller owns it and releases it
    // with free, whereas the unpacked value goes back through ptp_free_devicepropvalue, which
    // needs the type to know how the value is built.
    const unsigned n = ptp_pack_DPV(&p, v, &packed, row.type);
    EXPECT_EQ(row.bytes, ByteVec(packed, packed + n));
    free(packed);
    ptp_free_devicepropvalue(row.type, v);
}

// Multi-byte rows use distinct bytes or an uneven value so that a wrong order shows: 80 51 01 00
// is 0x00015180, or 86400. The 128-bit rows expect the same bytes on both sides, with no swap. In
// the String row the unit 0x00E9 becomes the two UTF-8 bytes C3 A9, so 8 units on the wire,
// terminator included, turn into 9 stored bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, Value,
    ::testing::Values(
        ValueRow{"Int8", PTP_DTC_INT8, {0xFF}, {0xFF}}, ValueRow{"Uint8", PTP_DTC_UINT8, {0x05}, {0x05}},
        ValueRow{"Int16", PTP_DTC_INT16, {0x34, 0x82}, hostBytes(0x8234, 2)},
        ValueRow{"Uint16", PTP_DTC_UINT16, {0x58, 0x00}, hostBytes(0x58, 2)},
        ValueRow{"Int32", PTP_DTC_INT32, {1, 2, 3, 0x84}, hostBytes(0x84030201, 4)},
        ValueRow{"Uint32", PTP_DTC_UINT32, {0x80, 0x51, 0x01, 0x00}, hostBytes(86400, 4)},
        ValueRow{"Int64", PTP_DTC_INT64, {1, 2, 3, 4, 5, 6, 7, 8}, hostBytes(0x0807060504030201ull, 8)},
        ValueRow{"Uint64", PTP_DTC_UINT64, {8, 7, 6, 5, 4, 3, 2, 1}, hostBytes(0x0102030405060708ull, 8)},
        ValueRow{"Uint128", PTP_DTC_UINT128, pattern(16), pattern(16)},
        ValueRow{"Int128", PTP_DTC_INT128, pattern(16), pattern(16)},
        ValueRow{"Auint16", PTP_DTC_AUINT16, Bytes().u32(2).u16(0x3003).u16(0x3001), {0x03, 0x30, 0x01, 0x30}},
        ValueRow{"Aint32Empty", PTP_DTC_AINT32, Bytes().u32(0), {}},
        ValueRow{"Auint128", PTP_DTC_AUINT128, Bytes().u32(1).raw(pattern(16)), pattern(16)},
        ValueRow{"String", PTP_DTC_STR, Bytes().str(u"Owner \u00e9"), {'O', 'w', 'n', 'e', 'r', ' ', 0xC3, 0xA9, 0}},
        ValueRow{"EmptyString", PTP_DTC_STR, {0x00}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Value, BigEndianDatasetsAreReadInTheirOrder) {
    PTPParams p = {};
    p.byteorder = PTP_DL_BE;
    const ByteVec b{0x12, 0x34};
    PTPValue v = nullptr;
    // Read as little-endian the same two bytes would give 0x3412. Packing with the same parameters
    // must restore 12 34, so both directions take the order from byteorder.
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPV(&p, b.data(), 2, &v, PTP_DTC_UINT16));
    EXPECT_EQ(0x1234, *static_cast<uint16_t*>(v));
    unsigned char* packed = nullptr;
    ASSERT_EQ(2u, ptp_pack_DPV(&p, v, &packed, PTP_DTC_UINT16));
    EXPECT_EQ(b, ByteVec(packed, packed + 2));
    free(packed);
    ptp_free_devicepropvalue(PTP_DTC_UINT16, v);
}

TEST(Value, PackRefusesWhatItCannotEncode) {
    PTPParams p = leParams();
    // Starts as a non-null address, so the null check after the first refusal shows that the
    // packer itself resets the output pointer.
    unsigned char* packed = reinterpret_cast<unsigned char*>(&p);
    uint32_t x = 1;
    EXPECT_EQ(0u, ptp_pack_DPV(&p, nullptr, &packed, PTP_DTC_UINT32));
    EXPECT_EQ(nullptr, packed);
    EXPECT_EQ(0u, ptp_pack_DPV(&p, &x, &packed, PTP_DTC_UNDEF));
    EXPECT_EQ(0u, ptp_pack_DPV(&p, &x, &packed, 0x000B));
    // A count byte holds at most 255 units, the terminator included.
    std::string fits(254, 'x'), tooLong(255, 'x');
    // 254 characters and the terminator make 255 units, the most a count byte can state. The
    // result is that byte plus 510 bytes of units, 511 in total.
    const unsigned n = ptp_pack_DPV(&p, fits.data(), &packed, PTP_DTC_STR);
    EXPECT_EQ(1u + 2 * 255, n);
    EXPECT_EQ(255, packed[0]);
    free(packed);
    // One character more would need a count of 256, which a byte would wrap to 0, so the packer
    // refuses instead of truncating. The pointer still holds the freed address at this point, and
    // the next check shows that a refusal clears it too.
    EXPECT_EQ(0u, ptp_pack_DPV(&p, tooLong.data(), &packed, PTP_DTC_STR));
    EXPECT_EQ(nullptr, packed);
}

TEST(Value, PackWritesUcs2AndReplacesWhatItCannotHold) {
    PTPParams p = leParams();
    unsigned char* packed = nullptr;
    // Beyond the plane (a camera emoji), a stray byte, then non-Latin text.
    const char* text = "\xF0\x9F\x93\xB7\xFF J\xC3\xBCrgen \xCE\xA9 \xE6\x9D\xB1";
    // The cast is needed because the value parameter is not const; the text is a literal, so the
    // packer may only read it.
    const unsigned n = ptp_pack_DPV(&p, const_cast<char*>(text), &packed, PTP_DTC_STR);
    Bytes expect;
    // The emoji's four UTF-8 bytes become a single replacement unit and the stray 0xFF another.
    // With the 11 units below and the terminator that makes the count of 14.
    expect.u8(14).u16(0xFFFD).u16(0xFFFD);
    for (uint16_t u : std::initializer_list<uint16_t>{' ', 'J', 0xFC, 'r', 'g', 'e', 'n', ' ', 0x3A9, ' ', 0x6771})
        expect.u16(u);
    EXPECT_EQ(expect.u16(0).vec(), ByteVec(packed, packed + n));
    // Back through the unpacker: the same text, the replacements included.
    const ByteVec round(packed, packed + n);
    free(packed);
    PTPValue back = nullptr;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPV(&p, round.data(), static_cast<unsigned>(round.size()), &back, PTP_DTC_STR));
    // EF BF BD is U+FFFD in UTF-8. The original characters are gone after packing, so the round
    // trip returns the replacements and not the input text.
    EXPECT_STREQ("\xEF\xBF\xBD\xEF\xBF\xBD J\xC3\xBCrgen \xCE\xA9 \xE6\x9D\xB1", static_cast<char*>(back));
    free(back);
}

// ---- Malformed input --------------------------------------------------------------

// Unpacks with one of the unpackers and checks the failure contract: an
// error, the record cleared, nothing allocated (ASan checks the last).
using Unpack = std::function<uint16_t(const ByteVec&, bool* cleared)>;

// Wraps an unpacker and its matching release function in one signature, so a single table can mix
// record types. Record has to be named by the caller, since it cannot be deduced from the
// arguments; the two functions are.
template <typename Record, typename Fn, typename Free>
Unpack unpacker(Fn fn, Free release) {
    return [fn, release](const ByteVec& b, bool* cleared) {
        PTPParams p = leParams();
        Record r;
        // The fill is non-zero, so a record that comes back all zero was cleared by the unpacker
        // and did not just happen to be empty.
        memset(&r, 0xEE, sizeof r);
        // An empty input is passed as a null pointer with length 0, so the unpackers must check
        // the length before they read.
        const uint16_t ret = fn(&p, b.empty() ? nullptr : b.data(), unsigned(b.size()), &r);
        *cleared = allZero(r);
        // Runs after cleared is taken, as the release would wipe the record itself. Nothing is
        // released on failure, so memory an unpacker left behind shows up as a leak under ASan.
        if (ret == PTP_RC_OK) release(&r);
        return ret;
    };
}

// The counterpart of unpacker for single values: there is no record to wipe, so cleared means that
// the output pointer was set to null.
Unpack valueUnpacker(uint16_t type) {
    return [type](const ByteVec& b, bool* cleared) {
        PTPParams p = leParams();
        // Any non-null address will do; it is never released, because the release below runs only
        // after the unpacker succeeded and replaced it.
        PTPValue v = &p;
        const uint16_t ret = ptp_unpack_DPV(&p, b.empty() ? nullptr : b.data(), unsigned(b.size()), &v, type);
        *cleared = v == nullptr;
        if (ret == PTP_RC_OK) ptp_free_devicepropvalue(type, v);
        return ret;
    };
}

// Each of these pairs an unpacker with the release function of the same record. A mismatched pair
// would free the wrong members after a successful call.
const Unpack kDI = unpacker<PTPDeviceInfo>(ptp_unpack_DI, ptp_free_deviceinfo);
const Unpack kSIDs = unpacker<PTPStorageIDs>(ptp_unpack_SIDs, ptp_free_storageids);
const Unpack kSI = unpacker<PTPStorageInfo>(ptp_unpack_SI, ptp_free_storageinfo);
const Unpack kDPD = unpacker<PTPDevicePropDesc>(ptp_unpack_DPD, ptp_free_devicepropdesc);
const Unpack kOH = unpacker<PTPObjectHandles>(ptp_unpack_OH, ptp_free_objecthandles);
const Unpack kOI = unpacker<PTPObjectInfo>(ptp_unpack_OI, ptp_free_objectinfo);

// 52 bytes of fixed fields come first, then four strings, the last of them a lone zero byte, for
// 146 bytes in total. Losing just that final byte must already fail. The return by value matters:
// vec() refers into a temporary builder that is gone after the statement.
ByteVec objectInfo() {
    return Bytes()
        .u32(0x00010001)
        .u16(0x3801)
        .u16(0)
        .u32(2674091)  // storage, format, protection, size
        .u16(0x3808)
        .u32(5120)
        .u32(160)
        .u32(120)  // thumbnail
        .u32(2048)
        .u32(1536)
        .u32(24)
        .u32(7)  // picture, bit depth, parent
        .u16(0)
        .u32(0)
        .u32(0)  // association, sequence
        .str(u"IMG_0004.JPG")
        .str(u"20260101T010101")
        .str(u"20260101T010101")
        .str(u"")
        .vec();
}

TEST(ObjectInfo, UnpacksEveryFieldInOrder) {
    PTPParams p = leParams();
    const ByteVec b = objectInfo();
    PTPObjectInfo oi;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_OI(&p, b.data(), unsigned(b.size()), &oi));
    // The checked fields are spread over the dataset. As they are packed one behind another, a
    // wrong width before any of them would spoil its value.
    EXPECT_EQ(oi.StorageID, 0x00010001u);
    EXPECT_EQ(oi.ObjectCompressedSize, 2674091u);
    EXPECT_EQ(oi.ThumbPixHeight, 120u);
    EXPECT_EQ(oi.ImagePixWidth, 2048u);
    EXPECT_EQ(oi.ParentObject, 7u);
    EXPECT_STREQ(oi.Filename, "IMG_0004.JPG");
    EXPECT_STREQ(oi.CaptureDate, "20260101T010101");
    EXPECT_STREQ(oi.Keywords, "");
    ptp_free_objectinfo(&oi);
}

struct WholeRow {
    const char* name;
    Unpack unpack;
    // Every byte must be needed by the unpacker. With spare bytes at the end, cutting those off
    // would still succeed and the truncation test would fail.
    ByteVec valid;
};

class EveryTruncation : public ::testing::TestWithParam<WholeRow> {};

TEST_P(EveryTruncation, FailsWithTheRecordCleared) {
    const WholeRow& row = GetParam();
    bool cleared = false;
    ASSERT_EQ(PTP_RC_OK, row.unpack(row.valid, &cleared));  // the fixture itself is good
    // Cuts at every length from 0 to one byte short, so a cut falls inside each field and between
    // any two. For storageInfo that is 52 runs, the first of them with a null pointer.
    for (size_t n = 0; n < row.valid.size(); ++n) {
        const ByteVec cutShort(row.valid.begin(), row.valid.begin() + n);
        EXPECT_EQ(PTP_ERROR_IO, row.unpack(cutShort, &cleared)) << "cut at " << n;
        EXPECT_TRUE(cleared) << "cut at " << n;
    }
}

// Among the cuts of StorageIDs, the one at 4 leaves a count of 2 with no entries at all; the one
// at 8 leaves a single entry. Both must be errors and not shorter lists.
INSTANTIATE_TEST_SUITE_P(
    Datasets, EveryTruncation,
    ::testing::Values(
        WholeRow{"DeviceInfo", kDI, deviceInfo()}, WholeRow{"StorageIDs", kSIDs, Bytes().u32(2).u32(1).u32(2)},
        WholeRow{"StorageInfo", kSI, storageInfo()}, WholeRow{"ObjectHandles", kOH, Bytes().u32(2).u32(7).u32(9)},
        WholeRow{"ObjectInfo", kOI, objectInfo()}, WholeRow{"EnumDesc", kDPD, enumDesc()},
        WholeRow{"RangeDesc", kDPD, rangeDesc()}, WholeRow{"StringDesc", kDPD, stringDesc()},
        WholeRow{"ArrayDesc", kDPD, arrayDesc()}, WholeRow{"Uint64", valueUnpacker(PTP_DTC_UINT64), Bytes().u64(5)},
        WholeRow{"Aint16", valueUnpacker(PTP_DTC_AINT16), Bytes().u32(2).u16(1).u16(2)},
        WholeRow{"String", valueUnpacker(PTP_DTC_STR), Bytes().str(u"abc")}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadRow {
    const char* name;
    Unpack unpack;
    ByteVec bytes;
};

class Malformed : public ::testing::TestWithParam<BadRow> {};

TEST_P(Malformed, FailsWithTheRecordCleared) {
    bool cleared = false;
    EXPECT_EQ(PTP_ERROR_IO, GetParam().unpack(GetParam().bytes, &cleared));
    EXPECT_TRUE(cleared);
}

// The first five bytes of a description: code, data type and GetSet. Callers append the default,
// the current value and the form, in the width the type asks for.
ByteVec descHead(uint16_t type) { return Bytes().u16(0xD001).u16(type).u8(1); }

// The huge counts are chosen where a 32-bit size calculation wraps. 0x80000001 elements of 2 bytes
// come to 2, exactly the two bytes present, and 0x20000000 elements of 8 bytes come to 0. A check
// on the multiplied size would let both through, so the count has to be compared with the room
// left. Unknown type codes fail as well, since the width of their values is not known.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Malformed,
    ::testing::Values(
        BadRow{"HugeOperationCount", kDI, Bytes().u16(100).u32(11).u16(100).u8(0).u16(0).u32(0x80000001).u16(1)},
        BadRow{"ArrayCountPastEnd", kDI, Bytes().u16(100).u32(11).u16(100).u8(0).u16(0).u32(3).u16(1).u16(2)},
        BadRow{"StringCountPastEnd", kDI, Bytes().u16(100).u32(11).u16(100).u8(200).u16('a').u16(0)},
        BadRow{"StorageCountPastEnd", kSIDs, Bytes().u32(3).u32(1).u32(2)},
        BadRow{"StorageCountHuge", kSIDs, Bytes().u32(0xFFFFFFFF).u32(1)},
        BadRow{"LabelCountPastEnd", kSI, Bytes().u16(3).u16(2).u16(0).u64(1).u64(1).u32(1).str(u"SD").u8(9).u16('x')},
        BadRow{"UndefinedDataType", kDPD, Bytes().raw(descHead(PTP_DTC_UNDEF)).u8(0).u8(0).u8(0)},
        BadRow{"UnknownDataType", kDPD, Bytes().raw(descHead(0x000B)).u8(0).u8(0).u8(0)},
        BadRow{"UnknownArrayType", kDPD, Bytes().raw(descHead(0x400B)).u32(0).u32(0).u8(0)},
        BadRow{"NoFormFlag", kDPD, Bytes().raw(descHead(PTP_DTC_UINT8)).u8(0).u8(1)},
        BadRow{"RangeWithoutStep", kDPD, Bytes().raw(descHead(PTP_DTC_UINT8)).u8(0).u8(1).u8(1).u8(0).u8(9)},
        BadRow{"EnumCountPastEnd", kDPD,
               Bytes().raw(descHead(PTP_DTC_UINT16)).u16(0).u16(0).u8(2).u16(3).u16(1).u16(2)},
        BadRow{"EnumCountHuge", kDPD, Bytes().raw(descHead(PTP_DTC_STR)).u8(0).u8(0).u8(2).u16(0xFFFF).u8(0)},
        BadRow{"EnumStringPastEnd", kDPD, Bytes().raw(descHead(PTP_DTC_STR)).u8(0).u8(0).u8(2).u16(1).u8(4).u16('a')},
        BadRow{"ValueArrayCountHuge", valueUnpacker(PTP_DTC_AUINT64), Bytes().u32(0x20000000).u64(1)},
        BadRow{"ValueOfUnknownType", valueUnpacker(0x1234), Bytes().u32(1)},
        BadRow{"ValueStringCountPastEnd", valueUnpacker(PTP_DTC_STR), Bytes().u8(255).u16('a').u16(0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Malformed, LoneSurrogatesBecomeReplacementCharacters) {
    PTPParams p = leParams();
    // 0xD800 needs a low surrogate behind it but finds 'a', and 0xDC00 has no high one ahead. Each
    // is replaced by itself and the 'a' between them survives; the call succeeds.
    const ByteVec b = Bytes().u8(4).u16(0xD800).u16('a').u16(0xDC00).u16(0);
    PTPValue v = nullptr;
    ASSERT_EQ(PTP_RC_OK, ptp_unpack_DPV(&p, b.data(), unsigned(b.size()), &v, PTP_DTC_STR));
    // The 'a' needs a literal of its own: in "\xBDa" the compiler would take it as another hex
    // digit of the escape.
    EXPECT_STREQ(
        "\xEF\xBF\xBD"
        "a"
        "\xEF\xBF\xBD",
        static_cast<char*>(v));
    ptp_free_devicepropvalue(PTP_DTC_STR, v);
}

// ---- Canon event containers ----------------------------------------------------------

class EventContainer : public ::testing::TestWithParam<unsigned> {};

TEST_P(EventContainer, MissingFieldsAreZero) {
    const unsigned len = GetParam();
    const ByteVec full = container(PTP_USB_CONTAINER_EVENT, 0xC009, 7, Bytes().u32(0x11).u32(0x22).u32(0x33));
    PTPUSBEventContainer ec;
    memset(&ec, 0xEE, sizeof ec);
    // The parameters are null, so the function cannot take a byte order from them. The stated
    // length stays 24 even when fewer bytes are handed over, so the shorter of the two has to
    // decide.
    ptp_unpack_EC(nullptr, full.data(), len, &ec);
    // A field counts only when it arrived whole. The offsets are 0 for the length, 4 for the type,
    // 6 for the code, 8 for the transaction and 12, 16 and 20 for the parameters; with 8 bytes the
    // code is set and the transaction is 0.
    EXPECT_EQ(len >= 4 ? 24u : 0u, ec.length);
    EXPECT_EQ(len >= 6 ? 4u : 0u, ec.type);
    EXPECT_EQ(len >= 8 ? 0xC009u : 0u, ec.code);
    EXPECT_EQ(len >= 12 ? 7u : 0u, ec.trans_id);
    EXPECT_EQ(len >= 16 ? 0x11u : 0u, ec.param1);
    EXPECT_EQ(len >= 20 ? 0x22u : 0u, ec.param2);
    EXPECT_EQ(len >= 24 ? 0x33u : 0u, ec.param3);
}

// The 3 ends inside the length field, which must then read as 0 and not as a partial number.
INSTANTIATE_TEST_SUITE_P(Lengths, EventContainer, ::testing::Values(0u, 3u, 8u, 12u, 16u, 20u, 24u));

TEST(EventContainer, ParametersCountOnlyInsideItsLength) {
    // A 16-byte event in a longer data phase: what follows is not param2.
    const ByteVec b = Bytes().raw(container(PTP_USB_CONTAINER_EVENT, 0xC00B, 1, Bytes().u32(5))).u32(0xBAD).u32(0xBAD);
    PTPUSBEventContainer ec;
    // The buffer holds 24 bytes but the container states 16, so bytes 16 to 23 are present and
    // still must not be taken for parameters.
    ptp_unpack_EC(nullptr, b.data(), unsigned(b.size()), &ec);
    EXPECT_EQ(5u, ec.param1);
    EXPECT_EQ(0u, ec.param2);
    EXPECT_EQ(0u, ec.param3);
}

}  // namespace
