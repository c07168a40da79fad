// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/props/prop_catalog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ptp/ptp.h"

namespace PropCatalog {

namespace {

using R = ValueRecord;

// ---- 8-bit tables ----------------------------------------------------------
constexpr R kBeepMode[] = {{0x00, "Off", nullptr}, {0x01, "On", nullptr}};
// In these tables a record holds the camera's value, its name and an optional shorter editor
// label, null when the name serves for both. The row position is the choice index shared by
// choiceLabels(), valueAt() and indexOf(), so moving a row changes what an index means.
constexpr R kImageQuality[] = {{0x02, "Normal", nullptr}, {0x03, "Fine", nullptr}, {0x05, "Superfine", nullptr}};
constexpr R kImageSize[] = {{0x00, "Large", nullptr}, {0x01, "Medium", nullptr}, {0x02, "Small", nullptr}};
constexpr R kFlashMode[] = {{0x00, "Off", nullptr},
                            {0x01, "Auto", nullptr},
                            {0x02, "On", nullptr},
                            {0x05, "Auto (red eye)", nullptr},
                            {0x06, "On (red eye)", nullptr}};
constexpr R kTvAv[] = {{0x01, "Program AE", nullptr},
                       {0x02, "Shutter Speed Priority AE", nullptr},
                       {0x03, "Aperture Priority AE", nullptr},
                       {0x04, "Manual", nullptr}};
constexpr R kMetering[] = {{0x00, "Center-Weighted Averaging", nullptr},
                           {0x01, "Spot AE Point", nullptr},
                           {0x03, "Evaluative Light Metering", nullptr}};
constexpr R kMacroMode[] = {{0x01, "Off", nullptr}, {0x03, "On", nullptr}};
// The rows are not sorted by value: 0x07 is at index 5 and 0x06 at index 6. Convert with valueAt()
// and indexOf() instead of using the index as the value.
constexpr R kWhiteBalance[] = {{0x00, "Auto", nullptr},        {0x01, "Daylight", nullptr},
                               {0x02, "Cloudy", nullptr},      {0x03, "Tungsten", nullptr},
                               {0x04, "Fluorescent", nullptr}, {0x07, "Fluorescent H", nullptr},
                               {0x06, "Custom", nullptr}};
// Eight units make one stop, and a smaller value means more exposure. With 0x18 as zero, 0x10 is
// eight below and reads +1, while 0x28 is sixteen above and reads -2. The thirds lie 3 and 5 units
// from a full stop.
constexpr R kExpCompensation[] = {{0x08, "+2", nullptr}, {0x0B, "+1 2/3", nullptr}, {0x0D, "+1 1/3", nullptr},
                                  {0x10, "+1", nullptr}, {0x13, "+2/3", nullptr},   {0x15, "+1/3", nullptr},
                                  {0x18, "0", nullptr},  {0x1B, "-1/3", nullptr},   {0x1D, "-2/3", nullptr},
                                  {0x20, "-1", nullptr}, {0x23, "-1 1/3", nullptr}, {0x25, "-1 2/3", nullptr},
                                  {0x28, "-2", nullptr}};

// ---- 16-bit tables ---------------------------------------------------------
constexpr R kFocusingPoint[] = {{0x3003, "Manual selection - center", nullptr},
                                {0x3001, "Automatic selection", nullptr}};
// Eight units double the speed, as from 0x0040 (ISO 50) to 0x0048 (ISO 100). Auto has the value 0
// but the last index, 4.
constexpr R kIsoSpeed[] = {{0x0040, "ISO 50", nullptr},
                           {0x0048, "ISO 100", nullptr},
                           {0x0050, "ISO 200", nullptr},
                           {0x0058, "ISO 400", nullptr},
                           {0x0000, "Auto", nullptr}};
// Eight units are one full stop here too: 0x0020 is 2.8, 0x0028 is 4.0 and 0x0030 is 5.6.
constexpr R kAperture[] = {{0x0020, "2.8", nullptr}, {0x0023, "3.2", nullptr}, {0x0025, "3.5", nullptr},
                           {0x0028, "4.0", nullptr}, {0x002B, "4.5", nullptr}, {0x002D, "5", nullptr},
                           {0x0030, "5.6", nullptr}, {0x0033, "6.3", nullptr}, {0x0035, "7.1", nullptr},
                           {0x0038, "8.0", nullptr}};
// Long exposures use '"' as the seconds mark; the editor's labels drop it or
// put a blank in its place.
constexpr R kShutterSpeed[] = {
    {0x18, "15\"", nullptr},   {0x1B, "13\"", "13"},     {0x1D, "10\"", "10"},      {0x20, "8\"", "8"},
    {0x23, "6\"", "6"},        {0x25, "5\"", "5"},       {0x28, "4\"", "4"},        {0x2B, "3\"2", "3 2"},
    {0x2D, "2\"5", "2 5"},     {0x30, "2\"", "2"},       {0x33, "1\"6", "1 6"},     {0x35, "1\"3", "1 3"},
    {0x38, "1\"", "1"},        {0x3B, "0\"8", "0 8"},    {0x3D, "0\"6", "0 6"},     {0x40, "0\"5", "0 5"},
    {0x43, "0\"4", "0 4"},     {0x45, "0\"3", nullptr},  {0x48, "1/4", nullptr},    {0x4B, "1/5", nullptr},
    {0x4D, "1/6", nullptr},    {0x50, "1/8", nullptr},   {0x53, "1/10", nullptr},   {0x55, "1/13", nullptr},
    {0x58, "1/15", nullptr},   {0x5B, "1/20", nullptr},  {0x5D, "1/25", nullptr},   {0x60, "1/30", nullptr},
    {0x63, "1/40", nullptr},   {0x65, "1/50", nullptr},  {0x68, "1/60", nullptr},   {0x6B, "1/80", nullptr},
    {0x6D, "1/100", nullptr},  {0x70, "1/125", nullptr}, {0x73, "1/160", nullptr},  {0x75, "1/200", nullptr},
    {0x78, "1/250", nullptr},  {0x7B, "1/320", nullptr}, {0x7D, "1/400", nullptr},  {0x80, "1/500", nullptr},
    {0x83, "1/640", nullptr},  {0x85, "1/800", nullptr}, {0x88, "1/1000", nullptr}, {0x8B, "1/1250", nullptr},
    {0x8D, "1/1600", nullptr}, {0x90, "1/2000", nullptr}};
// Stops the build when a row is lost or added by accident, which would shift the index of the rows
// after it.
static_assert(std::size(kShutterSpeed) == 46);
// The optical names end in a blank.
constexpr R kZoom[] = {{0, "Optical zoom 1x - 3x 0/6 ", nullptr}, {1, "Optical zoom 1x - 3x 1/6 ", nullptr},
                       {2, "Optical zoom 1x - 3x 2/6 ", nullptr}, {3, "Optical zoom 1x - 3x 3/6 ", nullptr},
                       {4, "Optical zoom 1x - 3x 4/6 ", nullptr}, {5, "Optical zoom 1x - 3x 5/6 ", nullptr},
                       {6, "Optical zoom 1x - 3x 6/6 ", nullptr}, {7, "Digital zoom 1.3x", nullptr},
                       {8, "Digital zoom 1.6x", nullptr},         {9, "Digital zoom 2.0x", nullptr},
                       {10, "Digital zoom 2.5x", nullptr}};
constexpr R kPhotoEffect[] = {{0, "Effect off", nullptr},
                              {1, "Vivid", nullptr},
                              {2, "Neutral", nullptr},
                              {3, "Low sharpening", nullptr},
                              {4, "Sepia (affects White balance)", nullptr},
                              {5, "Black & white (affects White balance)", nullptr}};
// The property is listed with a 16-bit width, so valueTable() hands this table out only for
// Bits16, although both values would fit in a byte.
constexpr R kAssistLight[] = {{0, "Off", nullptr}, {1, "On", nullptr}};

// ---- Properties ------------------------------------------------------------
constexpr EditControl kChoice = EditControl::Choice;
constexpr WriteWidth k8 = WriteWidth::Bits8;
constexpr WriteWidth k16 = WriteWidth::Bits16;

// Each row gives the code, the name, the editor, the write width and whether pausesViewfinder()
// answers true. Codes must be unique, because find() stops at the first match. A row with kChoice
// also needs a case in recordsOf(), or its list of labels stays empty, and its width decides which
// table kind finds the records.
constexpr PropInfo kProps[] = {
    {0xD001, "Beep Mode", kChoice, k8, false},
    {0xD006, "Image Quality", kChoice, k8, true},
    {0xD008, "Image Size", kChoice, k8, true},
    {0xD00A, "Flash Mode", kChoice, k8, true},
    {0xD00C, "Tv/Av Setting", kChoice, k8, true},
    {0xD010, "Metering Mode", kChoice, k8, true},
    {0xD011, "Macro Mode", kChoice, k8, true},
    {0xD012, "Focusing Point", kChoice, k16, true},
    {0xD013, "White Balance", kChoice, k8, true},
    {0xD01C, "ISO Speed", kChoice, k16, true},
    {0xD01D, "Aperture", kChoice, k16, true},
    {0xD01E, "Shutter Speed", kChoice, k16, true},
    {0xD01F, "Exp Compensation", kChoice, k8, true},
    {0xD02A, "Zoom", kChoice, k16, false},
    {0xD032, "Camera Model", EditControl::None, WriteWidth::None, false},
    {0xD033, "Camera Owner", EditControl::TextField, WriteWidth::None, false},
    {0xD034, "Unix Time", EditControl::SetFromComputer, WriteWidth::Time32, false},
    {0xD040, "Photo Effect", kChoice, k16, true},
    {0xD041, "Assist Light", kChoice, k16, true},
};

// valueText() tests for this code before it looks at the data type, since the value is shown as a
// date and not looked up in a table.
constexpr uint16_t kUnixTime = 0xD034;

// The records of the property's own table, whatever its kind.
std::span<const ValueRecord> recordsOf(uint16_t code) {
    // The spans refer to constant arrays with static storage, so they stay valid for the whole
    // run. Properties without a fixed set of values, such as 0xD033, and unknown codes get an
    // empty span.
    switch (code) {
    case 0xD001: return kBeepMode;
    case 0xD006: return kImageQuality;
    case 0xD008: return kImageSize;
    case 0xD00A: return kFlashMode;
    case 0xD00C: return kTvAv;
    case 0xD010: return kMetering;
    case 0xD011: return kMacroMode;
    case 0xD012: return kFocusingPoint;
    case 0xD013: return kWhiteBalance;
    case 0xD01C: return kIsoSpeed;
    case 0xD01D: return kAperture;
    case 0xD01E: return kShutterSpeed;
    case 0xD01F: return kExpCompensation;
    case 0xD02A: return kZoom;
    case 0xD040: return kPhotoEffect;
    case 0xD041: return kAssistLight;
    default: return {};
    }
}

// ---- Data types --------------------------------------------------------------
struct TypeName {
    uint16_t code;
    const char* name;
};

// Array types have rows of their own, so dataTypeName() compares whole codes and does not mask the
// array bit.
constexpr TypeName kTypeNames[] = {
    {PTP_DTC_UNDEF, "undef"},     {PTP_DTC_INT8, "int8"},       {PTP_DTC_UINT8, "uint8"},
    {PTP_DTC_INT16, "int16"},     {PTP_DTC_UINT16, "uint16"},   {PTP_DTC_INT32, "int32"},
    {PTP_DTC_UINT32, "uint32"},   {PTP_DTC_INT64, "int64"},     {PTP_DTC_UINT64, "uint64"},
    {PTP_DTC_INT128, "int128"},   {PTP_DTC_UINT128, "uint128"}, {PTP_DTC_AINT8, "aint8"},
    {PTP_DTC_AUINT8, "auint8"},   {PTP_DTC_AINT16, "aint16"},   {PTP_DTC_AUINT16, "auint16"},
    {PTP_DTC_AINT32, "aint32"},   {PTP_DTC_AUINT32, "auint32"}, {PTP_DTC_AINT64, "aint64"},
    {PTP_DTC_AUINT64, "auint64"}, {PTP_DTC_AINT128, "aint128"}, {PTP_DTC_AUINT128, "auint128"},
    {PTP_DTC_STR, "str"},
};

// ---- Value text helpers ------------------------------------------------------

// Reads the scalar at value as unsigned bits of its width, zero-extended.
uint64_t readUnsigned(const void* value, size_t width) {
    // The bytes are copied with memcpy because value need not be aligned for the type. Any width
    // other than 1, 2 or 4 reads eight bytes, so callers must rule out a width of 0 first.
    switch (width) {
    case 1: {
        uint8_t v;
        memcpy(&v, value, 1);
        return v;
    }
    case 2: {
        uint16_t v;
        memcpy(&v, value, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, value, 4);
        return v;
    }
    default: {
        uint64_t v;
        memcpy(&v, value, 8);
        return v;
    }  // 8, or the low half of 16 on a little-endian host
    }
}

// Appends the text at s, reading no more than maxBytes and stopping at a
// zero byte; keeps at most kValueTextMax characters and never splits a
// UTF-8 sequence. Bytes that are not UTF-8 count one character each.
std::string boundedText(const char* s, size_t maxBytes) {
    // A UTF-8 character takes at most four bytes, so this covers the limit and one character more,
    // enough to notice that the limit was passed. With a limit of 10 it would be 44 bytes.
    const size_t scan = std::min(maxBytes, (kValueTextMax + 1) * 4);
    const size_t len = strnlen(s, scan);
    size_t chars = 0, end = 0;
    // Every byte that is not a continuation byte starts a new character. The loop breaks on the
    // start byte of the first character too many, so end still lies behind the last one kept. For
    // the bytes C3 A9 the first raises the count to 1 and the second only moves end to 2.
    for (size_t i = 0; i < len; ++i) {
        const bool continuation = (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
        if (!continuation && ++chars > kValueTextMax) break;
        end = i + 1;
    }
    return std::string(s, end);
}

// Shows the raw bytes of the elements as text, and the element width only sets how many bytes may
// be read. Four 8-bit elements 43 61 6E 00 give "Can". With wider elements the text still ends at
// the first zero byte, even one inside an element.
std::string arrayText(const void* value, size_t width) {
    const PTPArray* a = static_cast<const PTPArray*>(value);
    // An array without elements gives an empty text, not kUnknownName.
    if (a->count == 0 || !a->elements) return {};
    return boundedText(static_cast<const char*>(a->elements), size_t(a->count) * width);
}

// asctime's layout with English names, independent of the process locale.
std::string unixTimeText(uint32_t seconds) {
    // Both tables follow the numbering of struct tm, where weekday 0 is Sunday and month 0 is
    // January.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = time_t(seconds);
    struct tm tm;
    // localtime_r returns null when the time cannot be represented, and tm must not be read then.
    if (!localtime_r(&t, &tm)) return kUnknownName;
    char text[64];
    // The day is padded with a blank, not a zero, and tm_year counts from 1900. Unlike asctime's
    // result the text has no newline. In a UTC zone, 86400 seconds give Fri, Jan, day 2, 00:00:00,
    // 1970.
    snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return text;
}

std::string hexText(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", unsigned(v));
    return text;
}

}  // namespace

std::span<const PropInfo> properties() { return kProps; }

// Returns a pointer into the constant table, so it never dangles, or null for an unknown code. The
// accessors below turn that null into a neutral answer: kUnknownName, None or false.
const PropInfo* find(uint16_t code) {
    for (const PropInfo& p : kProps)
        if (p.code == code) return &p;
    return nullptr;
}

bool isKnown(uint16_t code) { return find(code) != nullptr; }

const char* propertyName(uint16_t code) {
    const PropInfo* p = find(code);
    return p ? p->name : kUnknownName;
}

std::string nameText(uint16_t code) {
    char text[128];
    // The code is padded to four digits, so 0xD001 gives "0xD001 - Beep Mode". A name too long for
    // the buffer would be cut, not overrun it.
    snprintf(text, sizeof text, "0x%04X - %s", unsigned(code), propertyName(code));
    return text;
}

const char* dataTypeName(uint16_t dataType) {
    for (const TypeName& t : kTypeNames)
        if (t.code == dataType) return t.name;
    return kUnknownName;
}

// A result of 0 means the type is not a scalar. The array bit is tested before the library is
// asked, and PTP's string code 0xFFFF has that bit set as well.
size_t scalarWidth(uint16_t dataType) { return (dataType & PTP_DTC_ARRAY_MASK) ? 0 : ptp_datatype_width(dataType); }

// Hands out the records only when the requested kind equals the width the property is written
// with. ISO Speed (0xD01C) has its records under Bits16 and an empty table under Bits8. Bits32
// matches no width, so its table is always empty.
ValueTable valueTable(uint16_t code, TableKind kind) {
    const WriteWidth w = writeWidth(code);
    const bool match =
        (kind == TableKind::Bits8 && w == WriteWidth::Bits8) || (kind == TableKind::Bits16 && w == WriteWidth::Bits16);
    return ValueTable{kind, match ? recordsOf(code) : std::span<const ValueRecord>{}};
}

const char* valueName(const ValueTable& table, uint32_t value) {
    for (const ValueRecord& r : table.records)
        if (r.value == value) return r.name;
    return kUnknownValue;
}

// An index out of range gives 0, which is also a real value in some tables, such as Auto in
// kIsoSpeed. Callers must check the index themselves if they need to tell the two apart.
uint32_t valueAt(const ValueTable& table, int index) {
    if (index < 0 || size_t(index) >= table.records.size()) return 0;
    return table.records[size_t(index)].value;
}

// An unlisted value or an empty table also gives 0, the same as a match in the first row.
int indexOf(const ValueTable& table, uint32_t value) {
    for (size_t i = 0; i < table.records.size(); ++i)
        if (table.records[i].value == value) return int(i);
    return 0;
}

// The labels come in table order, so a position in this list can go straight to valueAt(). For
// Shutter Speed the row 0x1B shows its label 13, while 0x18 has none and shows its name.
std::vector<const char*> choiceLabels(uint16_t code) {
    std::vector<const char*> labels;
    if (editControl(code) != EditControl::Choice) return labels;
    for (const ValueRecord& r : recordsOf(code)) labels.push_back(r.label ? r.label : r.name);
    return labels;
}

EditControl editControl(uint16_t code) {
    const PropInfo* p = find(code);
    return p ? p->editor : EditControl::None;
}

WriteWidth writeWidth(uint16_t code) {
    const PropInfo* p = find(code);
    return p ? p->write : WriteWidth::None;
}

size_t writeBytes(WriteWidth width) {
    // There is no default label, so a compiler's switch warning can point out a new width that has
    // no case here.
    switch (width) {
    case WriteWidth::Bits8: return 1;
    case WriteWidth::Bits16: return 2;
    case WriteWidth::Time32: return 4;
    case WriteWidth::None: break;
    }
    return 0;
}

bool pausesViewfinder(uint16_t code) {
    const PropInfo* p = find(code);
    return p && p->pausesViewfinder;
}

// The reported data type decides how value is read, so value must point to storage of that type.
// Unsigned scalars up to 32 bits are looked up by name, signed ones are printed in hex, and arrays
// and strings are shown as text.
std::string valueText(uint16_t code, uint16_t dataType, const void* value) {
    if (!value) return kUnknownName;
    if (code == kUnixTime) {
        // Read at the reported type's width, never past its storage.
        const size_t width = scalarWidth(dataType);
        if (width == 0) return kUnknownName;
        // A wider type keeps just its low 32 bits here.
        return unixTimeText(uint32_t(readUnsigned(value, width)));
    }
    switch (dataType) {
    case PTP_DTC_INT8: {
        int8_t v;
        memcpy(&v, value, 1);
        // Sign-extended to 32 bits before printing, so the byte 0xFF reads 0xFFFFFFFF.
        return hexText(uint32_t(int32_t(v)));
    }
    // For Image Quality (0xD006) the byte 0x03 gives "Fine". If the camera reports a width other
    // than the one the property is written with, the table is empty and the result is
    // kUnknownValue.
    case PTP_DTC_UINT8: return valueName(valueTable(code, TableKind::Bits8), uint32_t(readUnsigned(value, 1)));
    case PTP_DTC_INT16: {
        int16_t v;
        memcpy(&v, value, 2);
        return hexText(uint32_t(int32_t(v)));
    }
    case PTP_DTC_UINT16: return valueName(valueTable(code, TableKind::Bits16), uint32_t(readUnsigned(value, 2)));
    case PTP_DTC_INT32: return hexText(uint32_t(readUnsigned(value, 4)));
    // The Bits32 table has no records, so this gives kUnknownValue for any number.
    case PTP_DTC_UINT32: return valueName(valueTable(code, TableKind::Bits32), uint32_t(readUnsigned(value, 4)));
    case PTP_DTC_AINT8:
    case PTP_DTC_AUINT8: return arrayText(value, 1);
    case PTP_DTC_AINT16:
    case PTP_DTC_AUINT16: return arrayText(value, 2);
    case PTP_DTC_AINT32:
    case PTP_DTC_AUINT32: return arrayText(value, 4);
    // The library terminates its texts; the scan still stops at what can be shown.
    case PTP_DTC_STR: return boundedText(static_cast<const char*>(value), (kValueTextMax + 1) * 4);
    // The 64-bit and 128-bit types end here too, scalars and arrays alike.
    default: return kUnknownName;
    }
}

std::string valueText(const PropDesc& desc) { return valueText(desc.code(), desc.dataType(), desc.value()); }

// Returns nullopt when the description yields no unsigned value. Otherwise the result is a row
// index: ISO Speed reported as uint16 with 0x0050 gives 2, the row of ISO 200.
std::optional<int> currentChoice(const PropDesc& desc) {
    const std::optional<uint32_t> value = desc.unsignedValue();
    if (!value) return std::nullopt;
    // Types other than uint8 and uint16 fall to Bits32, whose empty table makes indexOf() return
    // 0.
    const TableKind kind = desc.dataType() == PTP_DTC_UINT8    ? TableKind::Bits8
                           : desc.dataType() == PTP_DTC_UINT16 ? TableKind::Bits16
                                                               : TableKind::Bits32;
    return indexOf(valueTable(desc.code(), kind), *value);
}

}  // namespace PropCatalog
