// SPDX-License-Identifier: GPL-3.0-or-later
// Dataset unpacking and value packing, and the release functions.
//
// Everything here reads bytes that came from the camera: every field read
// goes through the bounds-checked Reader, and every count is checked
// against the bytes left before anything is allocated for it.

#include <bit>
#include <cstdlib>
#include <cstring>

#include "ptp/ptp.h"
#include "ptp/ptp_bytes.h"

using namespace ptp_detail;

namespace {

// Turns camera datasets into C structs and property values, and packs values for sending. The
// unpack functions walk a Reader through the fields in dataset order; the first short read ends
// the walk, and a partly filled struct is released. readValue and ptp_pack_DPV follow the PTP type
// code: text, scalar or PTPArray, with numbers kept in host byte order. Because structs are zeroed
// before they are filled, the release functions can run on a half-read one. What is unpacked
// belongs to the caller, who gives it back through the matching ptp_free_ function.
bool bigEndian(const PTPParams* params) { return params && params->byteorder == PTP_DL_BE; }

// Width of a scalar type, or of an array's element; 0 for other types.
size_t typeWidth(uint16_t type) {
    // Dropping the array bit leaves the element type, so PTP_DTC_AUINT16 gives 2, the same as
    // PTP_DTC_UINT16. A text has no fixed width and ends in the default.
    switch (type & ~PTP_DTC_ARRAY_MASK) {
    case PTP_DTC_INT8:
    case PTP_DTC_UINT8: return 1;
    case PTP_DTC_INT16:
    case PTP_DTC_UINT16: return 2;
    case PTP_DTC_INT32:
    case PTP_DTC_UINT32: return 4;
    case PTP_DTC_INT64:
    case PTP_DTC_UINT64: return 8;
    case PTP_DTC_INT128:
    case PTP_DTC_UINT128: return 16;
    default: return 0;
    }
}

// A range test rather than a test of the array bit, which PTP_DTC_STR has set too. The types that
// pass have a width in typeWidth, so the divisions by width below are not by zero.
bool isArray(uint16_t type) { return type >= PTP_DTC_AINT8 && type <= PTP_DTC_AUINT128; }
bool isScalar(uint16_t type) { return type >= PTP_DTC_INT8 && type <= PTP_DTC_UINT128; }

// The fewest bytes a value of the type can take in a dataset.
size_t minEncodedSize(uint16_t type) {
    if (type == PTP_DTC_STR) return 1;
    if (isArray(type)) return 4;
    return typeWidth(type);
}

// Reads one element of width bytes into host order at out.
bool readElement(Reader& r, size_t width, unsigned char* out) {
    if (width <= 8) {
        uint64_t v;
        if (!r.uint(width, v)) return false;
        // The number is narrowed to its real size before the copy: the first bytes of a uint64_t
        // would be the wrong ones on a big-endian host.
        switch (width) {
        case 1: {
            uint8_t x = uint8_t(v);
            memcpy(out, &x, 1);
            break;
        }
        case 2: {
            uint16_t x = uint16_t(v);
            memcpy(out, &x, 2);
            break;
        }
        case 4: {
            uint32_t x = uint32_t(v);
            memcpy(out, &x, 4);
            break;
        }
        default: memcpy(out, &v, 8); break;
        }
        return true;
    }
    // 128 bits: two 64-bit halves, low first in a little-endian dataset;
    // stored as the host lays out a 128-bit number.
    uint64_t a, b;
    if (!r.u64(a) || !r.u64(b)) return false;
    // The half read first is the high one in a big-endian dataset. The number 1 arrives there as a
    // = 0, b = 1, so lo is b; in a little-endian one a = 1 and lo is a.
    const uint64_t lo = r.bigEndian() ? b : a, hi = r.bigEndian() ? a : b;
    const bool hostLittle = std::endian::native == std::endian::little;
    memcpy(out, hostLittle ? &lo : &hi, 8);
    memcpy(out + 8, hostLittle ? &hi : &lo, 8);
    return true;
}

// Appends one code point and moves o past it, with no terminator and no check of space: the caller
// provides up to 4 bytes. U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
void putUtf8(char*& o, uint32_t cp) {
    if (cp < 0x80) {
        *o++ = char(cp);
    } else if (cp < 0x800) {
        *o++ = char(0xC0 | (cp >> 6));
        *o++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = char(0xE0 | (cp >> 12));
        *o++ = char(0x80 | ((cp >> 6) & 0x3F));
        *o++ = char(0x80 | (cp & 0x3F));
    } else {
        *o++ = char(0xF0 | (cp >> 18));
        *o++ = char(0x80 | ((cp >> 12) & 0x3F));
        *o++ = char(0x80 | ((cp >> 6) & 0x3F));
        *o++ = char(0x80 | (cp & 0x3F));
    }
}

// A PTP string: a count byte (UCS-2 units including the terminator, 0 for
// an empty string), then the units. Returns a malloc()ed UTF-8 text. A
// valid surrogate pair, which some devices send, is read as its character.
bool readString(Reader& r, char** out) {
    *out = nullptr;
    uint8_t n;
    if (!r.u8(n)) return false;
    // Checked once for the whole text, so the reads into units cannot fail; a count of 5 needs 10
    // bytes. The array holds 255 units, the largest count a byte can state.
    if (size_t(n) * 2 > r.left()) return false;
    uint16_t units[255];
    for (unsigned i = 0; i < n; ++i) r.u16(units[i]);
    // At most 3 UTF-8 bytes per unit (a surrogate pair: 4 for 2 units).
    char* s = static_cast<char*>(malloc(size_t(n) * 3 + 1));
    if (!s) return false;
    char* o = s;
    // Stops at a zero unit or at the count, so the terminator may be missing. Units after a zero
    // are already consumed, which leaves the reader at the next field.
    for (unsigned i = 0; i < n && units[i] != 0; ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is used up
            // here too, hence the extra step of i.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // a lone surrogate
        }
        putUtf8(o, cp);
    }
    *o = '\0';
    *out = s;
    return true;
}

bool readValue(Reader& r, uint16_t type, PTPValue* out) {
    *out = nullptr;
    if (type == PTP_DTC_STR) {
        char* s;
        if (!readString(r, &s)) return false;
        *out = s;
        return true;
    }
    const size_t width = typeWidth(type);
    if (isScalar(type)) {
        unsigned char* v = static_cast<unsigned char*>(malloc(width));
        if (!v) return false;
        if (!readElement(r, width, v)) {
            free(v);
            return false;
        }
        *out = v;
        return true;
    }
    // An unknown type leaves here, before its width of 0 could be a divisor.
    if (!isArray(type)) return false;
    uint32_t count;
    // Dividing the bytes left avoids an overflow in count * width. With 10 bytes left and 4-byte
    // elements, a count of 2 passes and 3 is refused.
    if (!r.u32(count) || count > r.left() / width) return false;
    // Zeroed, padding included: the record is never read uninitialised.
    PTPArray* a = static_cast<PTPArray*>(calloc(1, sizeof(PTPArray)));
    // One zero element past the end, so a byte array reads as a text.
    unsigned char* e = static_cast<unsigned char*>(calloc(size_t(count) + 1, width));
    if (!a || !e) {
        free(a);
        free(e);
        return false;
    }
    // The count was checked against the bytes left, so each read succeeds and its result needs no
    // test.
    for (uint32_t i = 0; i < count; ++i) readElement(r, width, e + size_t(i) * width);
    a->count = count;
    a->elements = e;
    *out = a;
    return true;
}

// An array of 16-bit codes with a 32-bit count, as DeviceInfo lists them.
bool readU16Array(Reader& r, uint32_t* len, uint16_t** out) {
    *len = 0;
    *out = nullptr;
    uint32_t count;
    if (!r.u32(count) || count > r.left() / 2) return false;
    // An empty list is valid and stays a null pointer with length 0.
    if (count == 0) return true;
    uint16_t* a = static_cast<uint16_t*>(malloc(size_t(count) * 2));
    if (!a) return false;
    for (uint32_t i = 0; i < count; ++i) r.u16(a[i]);
    *len = count;
    *out = a;
    return true;
}

// Decodes one UTF-8 sequence; malformed input yields U+FFFD and moves on
// by one byte.
uint32_t nextCodePoint(const unsigned char*& p) {
    const unsigned char c = *p;
    int extra;
    uint32_t cp, min;
    if (c < 0x80) {
        ++p;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        ++p;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        // The terminating zero is no continuation byte, so a sequence cut off by the end of the
        // text stops here and p never passes the terminator.
        if ((p[i] & 0xC0) != 0x80) {
            ++p;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra + 1;
    // Refuses overlong forms, surrogates and values beyond Unicode. p is already past the whole
    // sequence, so C0 80 gives a single U+FFFD: its value 0 is below min.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
    return cp;
}

// Writes the low width bytes of v, at most 8: 0x1234 in 2 bytes is 34 12, or 12 34 with be set.
void putValue(unsigned char* o, uint64_t v, size_t width, bool be) {
    for (size_t i = 0; i < width; ++i) o[i] = uint8_t(v >> (8 * (be ? width - 1 - i : i)));
}

// Packs one element stored in host order at in.
void packElement(const unsigned char* in, size_t width, unsigned char* o, bool be) {
    // The reverse of readElement. Reading through a variable of the element's own size gets the
    // right bytes on hosts of both byte orders, and memcpy asks no alignment of in.
    uint64_t v = 0;
    switch (width) {
    case 1: {
        uint8_t x;
        memcpy(&x, in, 1);
        v = x;
        break;
    }
    case 2: {
        uint16_t x;
        memcpy(&x, in, 2);
        v = x;
        break;
    }
    case 4: {
        uint32_t x;
        memcpy(&x, in, 4);
        v = x;
        break;
    }
    case 8: memcpy(&v, in, 8); break;
    default: {
        const bool hostLittle = std::endian::native == std::endian::little;
        uint64_t lo, hi;
        memcpy(hostLittle ? &lo : &hi, in, 8);
        memcpy(hostLittle ? &hi : &lo, in + 8, 8);
        putValue(o, be ? hi : lo, 8, be);
        putValue(o + 8, be ? lo : hi, 8, be);
        return;
    }
    }
    putValue(o, v, width, be);
}

unsigned packString(const char* text, unsigned char** data, bool be) {
    uint16_t units[255];
    unsigned n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const uint32_t cp = nextCodePoint(p);
        // At most 254 units are kept, which with the terminator makes the 255 a count byte can
        // hold. A longer text is refused rather than cut, before anything is allocated.
        if (n + 1 > 254) return 0;  // no room for the terminator in a count byte
        // UCS-2 has no unit for a character beyond the Basic Multilingual
        // Plane, and a camera would take a surrogate pair for two unknowns.
        units[n++] = uint16_t(cp >= 0x10000 ? 0xFFFD : cp);
    }
    const unsigned count = n ? n + 1 : 0;  // an empty text is a lone zero count
    // The text ab has n = 2 and count = 3, so it takes 7 bytes: 03 61 00 62 00 00 00 in
    // little-endian order. An empty text takes 1.
    unsigned char* o = static_cast<unsigned char*>(malloc(1 + 2 * count));
    if (!o) return 0;
    o[0] = uint8_t(count);
    for (unsigned i = 0; i < n; ++i) putValue(o + 1 + 2 * i, units[i], 2, be);
    if (count) putValue(o + 1 + 2 * n, 0, 2, be);
    *data = o;
    return 1 + 2 * count;
}

}  // namespace

unsigned int ptp_datatype_width(uint16_t datatype) { return static_cast<unsigned>(typeWidth(datatype)); }

uint16_t ptp_unpack_DI(PTPParams* params, const unsigned char* data, unsigned int len, PTPDeviceInfo* di) {
    if (!di) return PTP_ERROR_BADPARAM;
    memset(di, 0, sizeof *di);
    Reader r(data, len, bigEndian(params));
    // The chain follows the dataset's field order and stops at the first field that fails, so the
    // reads must not be rearranged. Fields not reached keep the zeros from the memset.
    const bool ok = r.u16(di->StandardVersion) && r.u32(di->VendorExtensionID) && r.u16(di->VendorExtensionVersion) &&
                    readString(r, &di->VendorExtensionDesc) && r.u16(di->FunctionalMode) &&
                    readU16Array(r, &di->OperationsSupported_len, &di->OperationsSupported) &&
                    readU16Array(r, &di->EventsSupported_len, &di->EventsSupported) &&
                    readU16Array(r, &di->DevicePropertiesSupported_len, &di->DevicePropertiesSupported) &&
                    readU16Array(r, &di->CaptureFormats_len, &di->CaptureFormats) &&
                    readU16Array(r, &di->ImageFormats_len, &di->ImageFormats) && readString(r, &di->Manufacturer) &&
                    readString(r, &di->Model) && readString(r, &di->DeviceVersion) && readString(r, &di->SerialNumber);
    if (!ok) {
        ptp_free_deviceinfo(di);
        ptp_error(params, "PTP: malformed DeviceInfo (%u bytes)", len);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

namespace {

// A dataset that is one array of 32-bit values with a 32-bit count.
uint16_t unpackU32List(PTPParams* params, const unsigned char* data, unsigned int len, const char* what, uint32_t* n,
                       uint32_t** values) {
    Reader r(data, len, bigEndian(params));
    uint32_t count;
    if (!r.u32(count) || count > r.left() / 4) {
        ptp_error(params, "PTP: malformed %s (%u bytes)", what, len);
        return PTP_ERROR_IO;
    }
    // *n and *values are written only for a non-empty list; both callers zero their struct first,
    // and those zeros are the result for an empty one.
    if (count == 0) return PTP_RC_OK;
    uint32_t* v = static_cast<uint32_t*>(malloc(size_t(count) * 4));
    if (!v) return PTP_ERROR_IO;
    for (uint32_t i = 0; i < count; ++i) r.u32(v[i]);
    *n = count;
    *values = v;
    return PTP_RC_OK;
}

}  // namespace

uint16_t ptp_unpack_SIDs(PTPParams* params, const unsigned char* data, unsigned int len, PTPStorageIDs* sids) {
    if (!sids) return PTP_ERROR_BADPARAM;
    memset(sids, 0, sizeof *sids);
    return unpackU32List(params, data, len, "StorageIDs", &sids->n, &sids->Storage);
}

uint16_t ptp_unpack_OH(PTPParams* params, const unsigned char* data, unsigned int len, PTPObjectHandles* oh) {
    if (!oh) return PTP_ERROR_BADPARAM;
    memset(oh, 0, sizeof *oh);
    return unpackU32List(params, data, len, "ObjectHandles", &oh->n, &oh->Handler);
}

uint16_t ptp_unpack_OI(PTPParams* params, const unsigned char* data, unsigned int len, PTPObjectInfo* oi) {
    if (!oi) return PTP_ERROR_BADPARAM;
    memset(oi, 0, sizeof *oi);
    Reader r(data, len, bigEndian(params));
    // The 2-byte and 4-byte fields follow each other without padding, so they are read one by one
    // instead of copied as a block.
    const bool ok = r.u32(oi->StorageID) && r.u16(oi->ObjectFormat) && r.u16(oi->ProtectionStatus) &&
                    r.u32(oi->ObjectCompressedSize) && r.u16(oi->ThumbFormat) && r.u32(oi->ThumbCompressedSize) &&
                    r.u32(oi->ThumbPixWidth) && r.u32(oi->ThumbPixHeight) && r.u32(oi->ImagePixWidth) &&
                    r.u32(oi->ImagePixHeight) && r.u32(oi->ImageBitDepth) && r.u32(oi->ParentObject) &&
                    r.u16(oi->AssociationType) && r.u32(oi->AssociationDesc) && r.u32(oi->SequenceNumber) &&
                    readString(r, &oi->Filename) && readString(r, &oi->CaptureDate) &&
                    readString(r, &oi->ModificationDate) && readString(r, &oi->Keywords);
    if (!ok) {
        ptp_free_objectinfo(oi);
        ptp_error(params, "PTP: malformed ObjectInfo (%u bytes)", len);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

uint16_t ptp_unpack_SI(PTPParams* params, const unsigned char* data, unsigned int len, PTPStorageInfo* si) {
    if (!si) return PTP_ERROR_BADPARAM;
    memset(si, 0, sizeof *si);
    Reader r(data, len, bigEndian(params));
    // Bytes after the last text are ignored; only missing ones make the dataset malformed.
    const bool ok = r.u16(si->StorageType) && r.u16(si->FilesystemType) && r.u16(si->AccessCapability) &&
                    r.u64(si->MaxCapability) && r.u64(si->FreeSpaceInBytes) && r.u32(si->FreeSpaceInImages) &&
                    readString(r, &si->StorageDescription) && readString(r, &si->VolumeLabel);
    if (!ok) {
        ptp_free_storageinfo(si);
        ptp_error(params, "PTP: malformed StorageInfo (%u bytes)", len);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

uint16_t ptp_unpack_DPD(PTPParams* params, const unsigned char* data, unsigned int len, PTPDevicePropDesc* dpd) {
    if (!dpd) return PTP_ERROR_BADPARAM;
    // The zeros matter for the error path: ptp_free_devicepropdesc skips null values, and a
    // FormFlag not yet read selects no form.
    memset(dpd, 0, sizeof *dpd);
    Reader r(data, len, bigEndian(params));
    // DataType has to be read first, as it tells readValue how to take each value after it; an
    // unknown type fails at the first of them.
    bool ok = r.u16(dpd->DevicePropertyCode) && r.u16(dpd->DataType) && r.u8(dpd->GetSet) &&
              readValue(r, dpd->DataType, &dpd->FactoryDefaultValue) &&
              readValue(r, dpd->DataType, &dpd->CurrentValue) && r.u8(dpd->FormFlag);
    if (ok && dpd->FormFlag == PTP_DPFF_Range) {
        PTPPropDescRangeForm& f = dpd->FORM.Range;
        ok = readValue(r, dpd->DataType, &f.MinimumValue) && readValue(r, dpd->DataType, &f.MaximumValue) &&
             readValue(r, dpd->DataType, &f.StepSize);
    } else if (ok && dpd->FormFlag == PTP_DPFF_Enumeration) {
        PTPPropDescEnumForm& f = dpd->FORM.Enum;
        uint16_t count;
        // A count larger than the bytes could hold is refused before the allocation: 6 bytes left
        // hold at most 3 values of PTP_DTC_UINT16. The divisor is not 0, as values of this type
        // were already read above.
        ok = r.u16(count) && count <= r.left() / minEncodedSize(dpd->DataType);
        if (ok && count > 0) {
            f.SupportedValue = static_cast<PTPValue*>(calloc(count, sizeof(PTPValue)));
            ok = f.SupportedValue != nullptr;
            // Set before the values are read, so that on a failure the release walks the whole
            // table; entries not reached are null from calloc and are skipped.
            if (ok) f.NumberOfValues = count;
            for (unsigned i = 0; ok && i < count; ++i) ok = readValue(r, dpd->DataType, &f.SupportedValue[i]);
        }
    }
    // Other form flags carry no form the library knows; the description
    // itself is still good.
    if (!ok) {
        ptp_free_devicepropdesc(dpd);
        ptp_error(params, "PTP: malformed DevicePropDesc (%u bytes)", len);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

// Reads one bare value with no type code of its own, so datatype must be the property's type. If
// the read fails, *value is null.
uint16_t ptp_unpack_DPV(PTPParams* params, const unsigned char* data, unsigned int len, PTPValue* value,
                        uint16_t datatype) {
    if (!value) return PTP_ERROR_BADPARAM;
    Reader r(data, len, bigEndian(params));
    if (!readValue(r, datatype, value)) {
        ptp_error(params, "PTP: malformed value of type 0x%04X (%u bytes)", unsigned(datatype), len);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

void ptp_unpack_EC(PTPParams* params, const unsigned char* data, unsigned int len, PTPUSBEventContainer* ec) {
    (void)params;
    if (!ec) return;
    memset(ec, 0, sizeof *ec);
    if (!data) return;
    // A USB container: little-endian whatever the dataset byte order.
    if (len >= 4) ec->length = le32(data);
    if (len >= 6) ec->type = le16(data + 4);
    if (len >= 8) ec->code = le16(data + 6);
    if (len >= 12) ec->trans_id = le32(data + 8);
    // Parameters count only inside the container's own length.
    const unsigned limit = ec->length < len ? ec->length : len;
    // A container that states length 16 fills only param1 even if 24 bytes arrived, and one that
    // states 24 with 20 arrived fills param1 and param2.
    if (limit >= 16) ec->param1 = le32(data + 12);
    if (limit >= 20) ec->param2 = le32(data + 16);
    if (limit >= 24) ec->param3 = le32(data + 20);
}

unsigned int ptp_pack_DPV(PTPParams* params, PTPValue value, unsigned char** data, uint16_t datatype) {
    if (!data) return 0;
    *data = nullptr;
    if (!value) return 0;
    const bool be = bigEndian(params);
    if (datatype == PTP_DTC_STR) return packString(static_cast<const char*>(value), data, be);
    const size_t width = typeWidth(datatype);
    if (isScalar(datatype)) {
        unsigned char* o = static_cast<unsigned char*>(malloc(width));
        if (!o) return 0;
        packElement(static_cast<const unsigned char*>(value), width, o, be);
        *data = o;
        return unsigned(width);
    }
    if (!isArray(datatype)) return 0;
    const PTPArray* a = static_cast<const PTPArray*>(value);
    if (a->count > 0 && !a->elements) return 0;
    // Keeps the elements, the 4-byte count and a bulk container header within 32 bits together, so
    // the unsigned length returned cannot wrap.
    if (a->count > (UINT32_MAX - PTP_USB_BULK_HDR_LEN - 4) / width) return 0;
    const size_t total = 4 + size_t(a->count) * width;
    unsigned char* o = static_cast<unsigned char*>(malloc(total));
    if (!o) return 0;
    putValue(o, a->count, 4, be);
    const unsigned char* in = static_cast<const unsigned char*>(a->elements);
    for (uint32_t i = 0; i < a->count; ++i) packElement(in + size_t(i) * width, width, o + 4 + size_t(i) * width, be);
    *data = o;
    return unsigned(total);
}

// Frees what the struct points to, not the struct, and zeroes it so a second call finds only null
// pointers. The other struct releases below work the same way.
void ptp_free_deviceinfo(PTPDeviceInfo* di) {
    if (!di) return;
    free(di->VendorExtensionDesc);
    free(di->OperationsSupported);
    free(di->EventsSupported);
    free(di->DevicePropertiesSupported);
    free(di->CaptureFormats);
    free(di->ImageFormats);
    free(di->Manufacturer);
    free(di->Model);
    free(di->DeviceVersion);
    free(di->SerialNumber);
    memset(di, 0, sizeof *di);
}

void ptp_free_storageids(PTPStorageIDs* sids) {
    if (!sids) return;
    free(sids->Storage);
    memset(sids, 0, sizeof *sids);
}

void ptp_free_objecthandles(PTPObjectHandles* oh) {
    if (!oh) return;
    free(oh->Handler);
    memset(oh, 0, sizeof *oh);
}

void ptp_free_objectinfo(PTPObjectInfo* oi) {
    if (!oi) return;
    free(oi->Filename);
    free(oi->CaptureDate);
    free(oi->ModificationDate);
    free(oi->Keywords);
    memset(oi, 0, sizeof *oi);
}

void ptp_free_storageinfo(PTPStorageInfo* si) {
    if (!si) return;
    free(si->StorageDescription);
    free(si->VolumeLabel);
    memset(si, 0, sizeof *si);
}

// datatype must be the type the value was made with: it alone tells whether an element block hangs
// from the value. With a scalar taken for an array, the number's bytes would be read as a pointer.
void ptp_free_devicepropvalue(uint16_t datatype, PTPValue value) {
    if (!value) return;
    if (isArray(datatype)) free(static_cast<PTPArray*>(value)->elements);
    free(value);
}

void ptp_free_devicepropdesc(PTPDevicePropDesc* dpd) {
    if (!dpd) return;
    ptp_free_devicepropvalue(dpd->DataType, dpd->FactoryDefaultValue);
    ptp_free_devicepropvalue(dpd->DataType, dpd->CurrentValue);
    // FormFlag tells which form was filled. It and DataType guide the releases here, so the struct
    // is zeroed only at the end.
    if (dpd->FormFlag == PTP_DPFF_Range) {
        ptp_free_devicepropvalue(dpd->DataType, dpd->FORM.Range.MinimumValue);
        ptp_free_devicepropvalue(dpd->DataType, dpd->FORM.Range.MaximumValue);
        ptp_free_devicepropvalue(dpd->DataType, dpd->FORM.Range.StepSize);
    } else if (dpd->FormFlag == PTP_DPFF_Enumeration && dpd->FORM.Enum.SupportedValue) {
        for (unsigned i = 0; i < dpd->FORM.Enum.NumberOfValues; ++i)
            ptp_free_devicepropvalue(dpd->DataType, dpd->FORM.Enum.SupportedValue[i]);
        free(dpd->FORM.Enum.SupportedValue);
    }
    memset(dpd, 0, sizeof *dpd);
}
