// SPDX-License-Identifier: GPL-3.0-or-later
// USB bulk container functions and the interrupt event read.
//
// Container: length (u32), type (u16), code (u16), transaction ID (u32),
// then parameters or payload, always little-endian.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ptp/ptp.h"
#include "ptp/ptp_bytes.h"

using namespace ptp_detail;

namespace {

constexpr unsigned kMaxParams = 5;

struct FreeBytes {
    void operator()(unsigned char* p) const { free(p); }
};
// Late answers of earlier transactions one read steps over.
constexpr unsigned kMaxStaleContainers = 8;

void putHeader(unsigned char* p, uint32_t length, uint16_t type, uint16_t code, uint32_t tid) {
    putLe32(p, length);
    putLe16(p + 4, type);
    putLe16(p + 6, code);
    putLe32(p + 8, tid);
}

// One read through the caller's function; a transport that claims more
// bytes than asked for is treated as failed rather than trusted.
uint16_t readSome(PTPParams* params, unsigned char* buf, unsigned size, unsigned* got) {
    *got = 0;
    uint16_t ret = params->read_func(buf, size, params->data, got);
    if (ret != PTP_RC_OK) return PTP_ERROR_IO;
    if (*got > size) {
        ptp_error(params, "PTP: read function reported %u bytes for a %u-byte read", *got, size);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

// Reads and drops the rest of a container whose first read of asked bytes
// brought got of its length bytes. A short first read means the phase has
// already ended. Stops early when the camera ends the phase before its
// length.
uint16_t skipRest(PTPParams* params, uint32_t length, unsigned got, unsigned asked) {
    if (got < asked || length <= got) return PTP_RC_OK;
    uint64_t left = length - got;
    constexpr unsigned kChunk = 64 * 1024;
    unsigned char* scratch = static_cast<unsigned char*>(malloc(kChunk));
    if (!scratch) return PTP_ERROR_IO;
    uint16_t ret = PTP_RC_OK;
    while (left > 0) {
        const unsigned want = left < kChunk ? unsigned(left) : kChunk;
        unsigned n = 0;
        ret = readSome(params, scratch, want, &n);
        if (ret != PTP_RC_OK || n < want) break;
        left -= n;
    }
    free(scratch);
    return ret;
}

// Reads bytes off the pipe up to the end of the transfer under way, so
// that what follows starts at a container boundary; bounded by the largest
// container the library accepts.
void resync(PTPParams* params, unsigned got, unsigned asked) {
    skipRest(params, PTP_USB_MAX_CONTAINER_LEN, got, asked);
}

// The first read, of asked bytes, of a data or response phase of
// transaction tid. Data and responses of earlier transactions (answers that
// came after their transaction had given up) are dropped with their rest,
// up to kMaxStaleContainers of them. A length that makes no sense fails at
// once, after the pipe has been read to the end of that transfer.
uint16_t readContainer(PTPParams* params, uint32_t tid, unsigned char* c, unsigned asked, unsigned* got) {
    for (unsigned dropped = 0;; ++dropped) {
        if (readSome(params, c, asked, got) != PTP_RC_OK) return PTP_ERROR_IO;
        if (*got < PTP_USB_BULK_HDR_LEN) {
            ptp_error(params, "PTP: phase of %u bytes", *got);
            return PTP_ERROR_IO;
        }
        const uint32_t length = le32(c);
        const uint16_t type = le16(c + 4);
        const uint32_t ctid = le32(c + 8);
        if (length < PTP_USB_BULK_HDR_LEN) {
            ptp_error(params, "PTP: container length %u", unsigned(length));
            resync(params, *got, asked);
            return PTP_ERROR_IO;
        }
        const bool answer = type == PTP_USB_CONTAINER_DATA || type == PTP_USB_CONTAINER_RESPONSE;
        if (!answer || ctid >= tid) return PTP_RC_OK;
        if (dropped >= kMaxStaleContainers) {
            ptp_error(params, "PTP: more than %u containers of earlier transactions", kMaxStaleContainers);
            resync(params, *got, asked);
            return PTP_ERROR_IO;
        }
        ptp_debug(params, "PTP: dropping a container of transaction 0x%X (now 0x%X)", unsigned(ctid), unsigned(tid));
        if (skipRest(params, length, *got, asked) != PTP_RC_OK) return PTP_ERROR_IO;
    }
}

// The first read of a data phase: whole packets enough for the payload the
// operation expects and its header, so that a phase of that size or less
// arrives in one transfer (the camera ends it with a short or zero-length
// packet); one packet when nothing is expected.
unsigned firstDataRead(unsigned expected) {
    constexpr unsigned kPacket = PTP_USB_BULK_HS_MAX_PACKET_LEN;
    if (expected == 0 || expected > PTP_USB_MAX_CONTAINER_LEN - PTP_USB_BULK_HDR_LEN - kPacket) return kPacket;
    const unsigned length = expected + PTP_USB_BULK_HDR_LEN;
    return (length + kPacket - 1) / kPacket * kPacket;
}

// Fills a response record from a container already known to be complete.
void parseResponse(PTPParams* params, const unsigned char* c, uint32_t length, PTPContainer* resp) {
    uint32_t p[kMaxParams] = {};
    unsigned n = (length - PTP_USB_BULK_HDR_LEN) / 4;
    if (n > kMaxParams) n = kMaxParams;
    for (unsigned i = 0; i < n; ++i) p[i] = le32(c + PTP_USB_BULK_HDR_LEN + 4 * i);
    resp->Code = le16(c + 6);
    resp->SessionID = params->session_id;
    resp->Transaction_ID = le32(c + 8);
    resp->Param1 = p[0];
    resp->Param2 = p[1];
    resp->Param3 = p[2];
    resp->Param4 = p[3];
    resp->Param5 = p[4];
    resp->Nparam = uint8_t(n);
}

uint16_t eventRead(PTPParams* params, PTPIOCheckIntFunc check, PTPContainer* event) {
    if (!params || !event || !check) return PTP_ERROR_BADPARAM;
    unsigned char c[PTP_USB_INT_PACKET_LEN] = {};
    constexpr unsigned kFirst = 8;

    int n = check(c, kFirst, params->data);
    if (n != int(kFirst)) {
        if (n < 0) ptp_debug(params, "PTP: event read failed (%d)", n);
        return PTP_ERROR_IO;
    }
    uint32_t length = le32(c);
    if (length < PTP_USB_BULK_HDR_LEN) {
        ptp_error(params, "PTP: event container of %u bytes", unsigned(length));
        return PTP_ERROR_IO;
    }
    if (length > PTP_USB_INT_PACKET_LEN) length = PTP_USB_INT_PACKET_LEN;
    const int rest = int(length - kFirst);
    n = check(c + kFirst, unsigned(rest), params->data);
    if (n != rest) {
        ptp_error(params, "PTP: event container cut short (%d of %d bytes)", n, rest);
        return PTP_ERROR_IO;
    }
    // Parameters the container does not hold stay 0 (the buffer was cleared).
    event->Code = le16(c + 6);
    event->SessionID = params->session_id;
    event->Transaction_ID = le32(c + 8);
    event->Param1 = le32(c + 12);
    event->Param2 = le32(c + 16);
    event->Param3 = le32(c + 20);
    event->Param4 = 0;
    event->Param5 = 0;
    event->Nparam = uint8_t((length - PTP_USB_BULK_HDR_LEN) / 4);
    return PTP_RC_OK;
}

}  // namespace

uint16_t ptp_usb_sendreq(PTPParams* params, PTPContainer* req) {
    if (!params || !req || !params->write_func || req->Nparam > kMaxParams) return PTP_ERROR_BADPARAM;
    unsigned char c[PTP_USB_BULK_HDR_LEN + 4 * kMaxParams];
    const unsigned length = PTP_USB_BULK_HDR_LEN + 4 * req->Nparam;
    putHeader(c, length, PTP_USB_CONTAINER_COMMAND, req->Code, req->Transaction_ID);
    const uint32_t p[kMaxParams] = {req->Param1, req->Param2, req->Param3, req->Param4, req->Param5};
    for (unsigned i = 0; i < req->Nparam; ++i) putLe32(c + PTP_USB_BULK_HDR_LEN + 4 * i, p[i]);

    if (params->write_func(c, length, params->data) != PTP_RC_OK) {
        ptp_error(params, "PTP: sending request 0x%04X failed", unsigned(req->Code));
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

uint16_t ptp_usb_senddata(PTPParams* params, PTPContainer* ptp, unsigned char* data, unsigned int size) {
    if (!params || !ptp || !params->write_func || (size > 0 && !data) || size > UINT32_MAX - PTP_USB_BULK_HDR_LEN)
        return PTP_ERROR_BADPARAM;
    unsigned char c[PTP_USB_BULK_HS_MAX_PACKET_LEN];
    putHeader(c, PTP_USB_BULK_HDR_LEN + size, PTP_USB_CONTAINER_DATA, ptp->Code, ptp->Transaction_ID);
    const unsigned first = size < PTP_USB_BULK_PAYLOAD_LEN ? size : PTP_USB_BULK_PAYLOAD_LEN;
    if (first > 0) memcpy(c + PTP_USB_BULK_HDR_LEN, data, first);

    if (params->write_func(c, PTP_USB_BULK_HDR_LEN + first, params->data) != PTP_RC_OK ||
        (size > first && params->write_func(data + first, size - first, params->data) != PTP_RC_OK)) {
        ptp_error(params, "PTP: sending data of 0x%04X failed", unsigned(ptp->Code));
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

uint16_t ptp_usb_getresp(PTPParams* params, PTPContainer* resp) {
    if (!params || !resp) return PTP_ERROR_BADPARAM;
    if (params->resp_pending) {
        params->resp_pending = 0;
        *resp = params->resp_ahead;
        return PTP_RC_OK;
    }
    if (!params->read_func) return PTP_ERROR_BADPARAM;

    unsigned char c[PTP_USB_BULK_HS_MAX_PACKET_LEN];
    unsigned got;
    const uint16_t ret = readContainer(params, resp->Transaction_ID, c, sizeof c, &got);
    if (ret != PTP_RC_OK) return ret;
    const uint32_t length = le32(c);
    const uint16_t type = le16(c + 4);
    if (type != PTP_USB_CONTAINER_RESPONSE) {
        ptp_error(params, "PTP: container type %u where a response was expected", unsigned(type));
        if (type == PTP_USB_CONTAINER_DATA) skipRest(params, length, got, sizeof c);
        return PTP_ERROR_RESP_EXPECTED;
    }
    if (length > got) {
        ptp_error(params, "PTP: response cut short (%u of %u bytes)", got, unsigned(length));
        return PTP_ERROR_IO;
    }
    parseResponse(params, c, length, resp);
    return PTP_RC_OK;
}

namespace {

// Checks the first container of a data phase. A response in its place (the
// camera skipped the phase) is kept for getresp and reported as *answered.
uint16_t checkDataStart(PTPParams* params, const PTPContainer* ptp, const unsigned char* c, unsigned asked,
                        unsigned got, bool* answered) {
    const uint32_t length = le32(c);
    const uint16_t type = le16(c + 4);
    const unsigned firstNeeded = length < asked ? length : asked;
    if (got < firstNeeded) {
        ptp_error(params, "PTP: container cut short (%u of %u bytes)", got, unsigned(length));
        return PTP_ERROR_IO;
    }
    if (type == PTP_USB_CONTAINER_RESPONSE) {
        // The camera skipped the data phase: its response ends the operation.
        parseResponse(params, c, length, &params->resp_ahead);
        params->resp_pending = 1;
        *answered = true;
        return PTP_RC_OK;
    }
    if (type != PTP_USB_CONTAINER_DATA) {
        ptp_error(params, "PTP: container type %u where data was expected", unsigned(type));
        return PTP_ERROR_DATA_EXPECTED;
    }
    if (le32(c + 8) != ptp->Transaction_ID) {
        ptp_error(params, "PTP: data of transaction 0x%X, expected 0x%X", unsigned(le32(c + 8)),
                  unsigned(ptp->Transaction_ID));
        skipRest(params, length, got, asked);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

// A phase with no buffer to take it: too long, or no memory.
uint16_t refusePhase(PTPParams* params, const PTPContainer* ptp, uint32_t length, unsigned got, unsigned asked) {
    if (length > PTP_USB_MAX_CONTAINER_LEN)
        ptp_error(params, "PTP: data phase of %u bytes refused", unsigned(length));
    else
        ptp_error(params, "PTP: no memory for a %u-byte data phase", unsigned(length - PTP_USB_BULK_HDR_LEN));
    // Read the refused phase and its response off the pipe, so the next
    // transaction starts on its own containers.
    if (skipRest(params, length, got, asked) == PTP_RC_OK) {
        PTPContainer resp = *ptp;
        ptp_usb_getresp(params, &resp);
    }
    return PTP_ERROR_IO;
}

// Moves the first read's payload into buf and reads the rest of the phase
// after it.
uint16_t readRestInto(PTPParams* params, unsigned char* buf, const unsigned char* c, uint32_t length, unsigned asked) {
    const unsigned firstNeeded = length < asked ? length : asked;
    memcpy(buf, c + PTP_USB_BULK_HDR_LEN, firstNeeded - PTP_USB_BULK_HDR_LEN);
    if (length <= asked) return PTP_RC_OK;
    // The rest goes straight into place: no copy of the bulk of a frame.
    const unsigned rest = length - asked;
    unsigned char* dst = buf + (asked - PTP_USB_BULK_HDR_LEN);
    unsigned got;
    const uint16_t ret = readSome(params, dst, rest, &got);
    if (ret != PTP_RC_OK || got != rest) {
        if (ret == PTP_RC_OK) ptp_error(params, "PTP: data phase cut short (%u of %u bytes)", got, rest);
        return PTP_ERROR_IO;
    }
    return PTP_RC_OK;
}

}  // namespace

uint16_t ptp_usb_getdata(PTPParams* params, PTPContainer* ptp, unsigned char** data, unsigned int* size) {
    if (!params || !ptp || !data || !size || !params->read_func) return PTP_ERROR_BADPARAM;
    *data = nullptr;
    *size = 0;

    // A phase of known size is read whole into the buffer it is handed over
    // in; any other starts with one packet on the stack.
    unsigned char packet[PTP_USB_BULK_HS_MAX_PACKET_LEN];
    unsigned asked = firstDataRead(params->data_in_expected);
    std::unique_ptr<unsigned char, FreeBytes> whole(asked > sizeof packet ? static_cast<unsigned char*>(malloc(asked))
                                                                          : nullptr);
    if (!whole) asked = sizeof packet;
    unsigned char* const c = whole ? whole.get() : packet;

    unsigned got;
    uint16_t ret = readContainer(params, ptp->Transaction_ID, c, asked, &got);
    if (ret != PTP_RC_OK) return ret;
    bool answered = false;
    ret = checkDataStart(params, ptp, c, asked, got, &answered);
    if (ret != PTP_RC_OK || answered) return ret;

    const uint32_t length = le32(c);
    const unsigned payload = length - PTP_USB_BULK_HDR_LEN;
    if (whole && length <= asked) {
        // The payload moves down over the header, within the few kilobytes
        // that have just arrived.
        memmove(c, c + PTP_USB_BULK_HDR_LEN, payload);
        *data = whole.release();
        *size = payload;
        return PTP_RC_OK;
    }
    // One spare byte so an empty phase still yields a buffer to tell it
    // from a skipped one.
    unsigned char* buf =
        length <= PTP_USB_MAX_CONTAINER_LEN ? static_cast<unsigned char*>(malloc(payload + 1)) : nullptr;
    if (!buf) return refusePhase(params, ptp, length, got, asked);
    if (readRestInto(params, buf, c, length, asked) != PTP_RC_OK) {
        free(buf);
        return PTP_ERROR_IO;
    }
    *data = buf;
    *size = payload;
    return PTP_RC_OK;
}

uint16_t ptp_usb_event_check(PTPParams* params, PTPContainer* event) {
    return eventRead(params, params ? params->check_int_fast_func : nullptr, event);
}

uint16_t ptp_usb_event_wait(PTPParams* params, PTPContainer* event) {
    return eventRead(params, params ? params->check_int_func : nullptr, event);
}
