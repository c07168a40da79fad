// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds camera bytes to every dataset unpacker, to value packing and back,
// and to whole transactions through a transport that serves the same bytes.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ptp/ptp.h"

namespace {

const uint16_t kTypes[] = {PTP_DTC_INT8,    PTP_DTC_UINT8,  PTP_DTC_INT16,   PTP_DTC_UINT16,  PTP_DTC_INT32,
                           PTP_DTC_UINT32,  PTP_DTC_INT64,  PTP_DTC_UINT64,  PTP_DTC_INT128,  PTP_DTC_UINT128,
                           PTP_DTC_AINT8,   PTP_DTC_AUINT8, PTP_DTC_AINT16,  PTP_DTC_AUINT16, PTP_DTC_AINT32,
                           PTP_DTC_AUINT32, PTP_DTC_AINT64, PTP_DTC_AUINT64, PTP_DTC_AINT128, PTP_DTC_AUINT128,
                           PTP_DTC_STR,     PTP_DTC_UNDEF,  0x000B};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Reads every byte so that the sanitizer sees any access past a buffer.
unsigned touch(const void* p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<const unsigned char*>(p)[i];
    return sum;
}

size_t width(uint16_t type) {
    static const size_t w[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 16, 16};
    return w[type & 0x000F];
}

// Unpacks a value, packs it again and checks that the round trip is exact.
void valueRoundTrip(PTPParams* params, const uint8_t* data, size_t size, uint16_t type) {
    PTPValue v = nullptr;
    if (ptp_unpack_DPV(params, data, unsigned(size), &v, type) != PTP_RC_OK) {
        check(v == nullptr);
        return;
    }
    unsigned char* packed = nullptr;
    const unsigned n = ptp_pack_DPV(params, v, &packed, type);
    if (type == PTP_DTC_STR) {
        const char* text = static_cast<const char*>(v);
        touch(text, strlen(text));
        if (n > 0) {
            PTPValue again = nullptr;
            check(ptp_unpack_DPV(params, packed, n, &again, type) == PTP_RC_OK);
            // UCS-2 has no room for characters outside the BMP (4-byte UTF-8):
            // they are packed as U+FFFD, so such a text is stable from the
            // second round on; any other text comes back at once.
            bool bmp = true;
            for (const char* c = text; *c; ++c) bmp = bmp && static_cast<unsigned char>(*c) < 0xF0;
            if (bmp) {
                check(strcmp(text, static_cast<const char*>(again)) == 0);
            } else {
                unsigned char* repacked = nullptr;
                const unsigned m = ptp_pack_DPV(params, again, &repacked, type);
                PTPValue third = nullptr;
                check(m > 0 && ptp_unpack_DPV(params, repacked, m, &third, type) == PTP_RC_OK);
                check(strcmp(static_cast<const char*>(again), static_cast<const char*>(third)) == 0);
                ptp_free_devicepropvalue(type, third);
                free(repacked);
            }
            ptp_free_devicepropvalue(type, again);
        }
    } else {
        check(n > 0 && n <= size && memcmp(packed, data, n) == 0);
        if (type & PTP_DTC_ARRAY_MASK) {
            const PTPArray* a = static_cast<const PTPArray*>(v);
            touch(a->elements, (size_t(a->count) + 1) * width(type));
        }
    }
    free(packed);
    ptp_free_devicepropvalue(type, v);
}

void datasets(PTPParams* params, const uint8_t* data, size_t size) {
    PTPDeviceInfo di;
    if (ptp_unpack_DI(params, data, unsigned(size), &di) == PTP_RC_OK) {
        touch(di.OperationsSupported, di.OperationsSupported_len * 2u);
        touch(di.DevicePropertiesSupported, di.DevicePropertiesSupported_len * 2u);
        touch(di.Model, strlen(di.Model));
        touch(di.SerialNumber, strlen(di.SerialNumber));
    }
    ptp_free_deviceinfo(&di);

    PTPStorageIDs ids;
    if (ptp_unpack_SIDs(params, data, unsigned(size), &ids) == PTP_RC_OK) touch(ids.Storage, ids.n * 4u);
    ptp_free_storageids(&ids);

    PTPStorageInfo si;
    if (ptp_unpack_SI(params, data, unsigned(size), &si) == PTP_RC_OK) touch(si.VolumeLabel, strlen(si.VolumeLabel));
    ptp_free_storageinfo(&si);

    PTPDevicePropDesc dpd;
    if (ptp_unpack_DPD(params, data, unsigned(size), &dpd) == PTP_RC_OK && dpd.CurrentValue) {
        unsigned char* packed = nullptr;
        ptp_pack_DPV(params, dpd.CurrentValue, &packed, dpd.DataType);
        free(packed);
    }
    ptp_free_devicepropdesc(&dpd);

    PTPUSBEventContainer ec;
    ptp_unpack_EC(params, data, unsigned(size), &ec);
}

// A transport that serves the input as the camera's bytes.
struct Stream {
    const uint8_t* data;
    size_t left;
};

uint16_t streamRead(unsigned char* bytes, unsigned size, void* d, unsigned* got) {
    Stream* s = static_cast<Stream*>(d);
    if (s->left == 0) return PTP_ERROR_IO;
    // The first byte of each transfer says how short it ends (0: full).
    const unsigned cut = s->data[0];
    ++s->data, --s->left;
    unsigned n = size < s->left ? size : unsigned(s->left);
    if (cut != 0 && cut < n) n = cut;
    memcpy(bytes, s->data, n);
    s->data += n, s->left -= n;
    *got = n;
    return PTP_RC_OK;
}

uint16_t streamWrite(unsigned char* bytes, unsigned size, void*) {
    touch(bytes, size);
    return PTP_RC_OK;
}

int streamInt(unsigned char* bytes, unsigned size, void* d) {
    Stream* s = static_cast<Stream*>(d);
    const unsigned n = size < s->left ? size : unsigned(s->left);
    memcpy(bytes, s->data, n);
    s->data += n, s->left -= n;
    return int(n);
}

// Formats every report, so a format that does not match its arguments
// shows up under the sanitizers.
void report(void*, const char* format, va_list args) {
    char text[256];
    vsnprintf(text, sizeof text, format, args);
}

// One operation per input on a fresh block, so the fuzzer needs to match
// only transaction 0 to get past the response check.
void transaction(uint8_t op, const uint8_t* data, size_t size) {
    Stream s{data, size};
    PTPParams params = {};
    params.byteorder = PTP_DL_LE;
    params.read_func = streamRead;
    params.write_func = streamWrite;
    params.check_int_func = streamInt;
    params.check_int_fast_func = streamInt;
    params.error_func = report;
    params.debug_func = report;
    params.data = &s;

    switch (op % 12) {
    case 0: ptp_opensession(&params, 1); break;
    case 1: ptp_getdeviceinfo(&params, &params.deviceinfo); break;
    case 2: {
        unsigned char* block = nullptr;
        uint32_t readnum = 0;
        unsigned blocklen = 0;
        if (ptp_canon_getpartialobject(&params, 1, 0, 10000, 1, &block, &readnum, &blocklen) == PTP_RC_OK) {
            check(readnum <= blocklen);
            touch(block, readnum);
        }
        free(block);
        break;
    }
    case 3: {
        PTPUSBEventContainer ev;
        int isevent;
        ptp_canon_checkevent(&params, &ev, &isevent);
        break;
    }
    case 4: {
        unsigned char* frame = nullptr;
        uint32_t frameSize = 0;
        if (ptp_canon_getviewfinderimage(&params, &frame, &frameSize) == PTP_RC_OK) touch(frame, frameSize);
        free(frame);
        break;
    }
    case 5: {
        PTPDevicePropDesc dpd;
        ptp_getdevicepropdesc(&params, 0xD01E, &dpd);
        ptp_free_devicepropdesc(&dpd);
        break;
    }
    case 6: {
        PTPStorageIDs ids;
        if (ptp_getstorageids(&params, &ids) == PTP_RC_OK) touch(ids.Storage, ids.n * 4u);
        ptp_free_storageids(&ids);
        break;
    }
    case 7: {
        PTPStorageInfo si;
        if (ptp_getstorageinfo(&params, 0x00010001, &si) == PTP_RC_OK) touch(si.VolumeLabel, strlen(si.VolumeLabel));
        ptp_free_storageinfo(&si);
        break;
    }
    case 8: {
        PTPValue value = nullptr;
        ptp_getdevicepropvalue(&params, 0xD045, &value, PTP_DTC_UINT16);
        ptp_free_devicepropvalue(PTP_DTC_UINT16, value);
        break;
    }
    case 9: {
        // A value longer than one packet, so the data phase goes out in two writes.
        PTPArray a{600, nullptr};
        unsigned char bytes[600] = {};
        a.elements = bytes;
        ptp_setdevicepropvalue(&params, 0xD033, &a, PTP_DTC_AUINT8);
        break;
    }
    case 10: {
        uint32_t objectSize, rp2;
        ptp_canon_getobjectsize(&params, 1, 0, &objectSize, &rp2);
        ptp_canon_startshootingmode(&params);
        break;
    }
    default: {
        PTPContainer event;
        ptp_usb_event_wait(&params, &event);
        ptp_usb_event_check(&params, &event);
        break;
    }
    }
    ptp_free_params(&params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PTPParams params = {};
    params.byteorder = (data[0] & 0x80) ? PTP_DL_BE : PTP_DL_LE;
    const uint16_t type = kTypes[(data[0] & 0x7F) % (sizeof kTypes / sizeof kTypes[0])];
    datasets(&params, data + 1, size - 1);
    valueRoundTrip(&params, data + 1, size - 1, type);
    if (size >= 2) transaction(data[1], data + 2, size - 2);
    return 0;
}
