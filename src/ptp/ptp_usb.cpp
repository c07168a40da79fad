// USB bulk container functions and the interrupt event read.
//
// Container: length (u32), type (u16), code (u16), transaction ID (u32),
// then parameters or payload, always little-endian.

#include <cstdlib>
#include <cstring>

#include "ptp/ptp.h"
#include "ptp/ptp_bytes.h"

using namespace ptp_detail;

namespace {

constexpr unsigned kMaxParams = 5;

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
    if (!params || !ptp || !params->write_func || (size > 0 && !data) ||
        size > UINT32_MAX - PTP_USB_BULK_HDR_LEN)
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
    if (readSome(params, c, sizeof c, &got) != PTP_RC_OK) return PTP_ERROR_IO;
    if (got < PTP_USB_BULK_HDR_LEN) {
        ptp_error(params, "PTP: response phase of %u bytes", got);
        return PTP_ERROR_IO;
    }
    const uint32_t length = le32(c);
    const uint16_t type = le16(c + 4);
    if (length < PTP_USB_BULK_HDR_LEN) {
        ptp_error(params, "PTP: container length %u", unsigned(length));
        return PTP_ERROR_IO;
    }
    if (type != PTP_USB_CONTAINER_RESPONSE) {
        ptp_error(params, "PTP: container type %u where a response was expected", unsigned(type));
        return PTP_ERROR_RESP_EXPECTED;
    }
    if (length > got) {
        ptp_error(params, "PTP: response cut short (%u of %u bytes)", got, unsigned(length));
        return PTP_ERROR_IO;
    }
    parseResponse(params, c, length, resp);
    return PTP_RC_OK;
}

uint16_t ptp_usb_getdata(PTPParams* params, PTPContainer* ptp, unsigned char** data, unsigned int* size) {
    if (!params || !ptp || !data || !size || !params->read_func) return PTP_ERROR_BADPARAM;
    *data = nullptr;
    *size = 0;

    unsigned char c[PTP_USB_BULK_HS_MAX_PACKET_LEN];
    unsigned got;
    if (readSome(params, c, sizeof c, &got) != PTP_RC_OK) return PTP_ERROR_IO;
    if (got < PTP_USB_BULK_HDR_LEN) {
        ptp_error(params, "PTP: data phase of %u bytes", got);
        return PTP_ERROR_IO;
    }
    const uint32_t length = le32(c);
    const uint16_t type = le16(c + 4);
    if (length < PTP_USB_BULK_HDR_LEN || length > PTP_USB_MAX_CONTAINER_LEN) {
        ptp_error(params, "PTP: container length %u", unsigned(length));
        return PTP_ERROR_IO;
    }
    const unsigned firstNeeded = length < sizeof c ? length : unsigned(sizeof c);
    if (got < firstNeeded) {
        ptp_error(params, "PTP: container cut short (%u of %u bytes)", got, unsigned(length));
        return PTP_ERROR_IO;
    }
    if (type == PTP_USB_CONTAINER_RESPONSE) {
        // The camera skipped the data phase: its response ends the operation.
        parseResponse(params, c, length, &params->resp_ahead);
        params->resp_pending = 1;
        return PTP_RC_OK;
    }
    if (type != PTP_USB_CONTAINER_DATA) {
        ptp_error(params, "PTP: container type %u where data was expected", unsigned(type));
        return PTP_ERROR_DATA_EXPECTED;
    }

    const unsigned payload = length - PTP_USB_BULK_HDR_LEN;
    // One spare byte so an empty phase still yields a buffer to tell it
    // from a skipped one.
    unsigned char* buf = static_cast<unsigned char*>(malloc(payload + 1));
    if (!buf) {
        ptp_error(params, "PTP: no memory for a %u-byte data phase", payload);
        return PTP_ERROR_IO;
    }
    memcpy(buf, c + PTP_USB_BULK_HDR_LEN, firstNeeded - PTP_USB_BULK_HDR_LEN);
    if (length > sizeof c) {
        // The rest goes straight into place: no copy of the bulk of a frame.
        const unsigned rest = length - unsigned(sizeof c);
        unsigned char* dst = buf + (sizeof c - PTP_USB_BULK_HDR_LEN);
        const uint16_t ret = readSome(params, dst, rest, &got);
        if (ret != PTP_RC_OK || got != rest) {
            if (ret == PTP_RC_OK) ptp_error(params, "PTP: data phase cut short (%u of %u bytes)", got, rest);
            free(buf);
            return PTP_ERROR_IO;
        }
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
