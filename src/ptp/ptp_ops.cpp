// SPDX-License-Identifier: GPL-3.0-or-later
// Transactions and the operations built on them.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ptp/ptp.h"

namespace {

// Runs PTP operations on a camera: each builds a request container, passes it through
// ptp_transaction and returns either the camera's response code or a local PTP_ERROR_ code. The
// container is used both ways, so results sent as response parameters are read from it afterwards.
// Operations that receive data go through withDataIn, and most datasets go on through getDataset
// to an unpacker. The transaction counter, session id and expected data size live in PTPParams and
// carry over between calls, so ptp_opensession comes before work that needs a session.
PTPContainer request(uint16_t code, uint8_t nparam = 0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                     uint32_t p4 = 0) {
    PTPContainer c = {};
    c.Code = code;
    c.Nparam = nparam;
    c.Param1 = p1;
    c.Param2 = p2;
    c.Param3 = p3;
    c.Param4 = p4;
    return c;
}

uint16_t simple(PTPParams* params, uint16_t code) {
    PTPContainer ptp = request(code);
    return ptp_transaction(params, &ptp, 0, 0, nullptr, nullptr, nullptr);
}

// Runs a transaction with a data-in phase. On PTP_RC_OK *data may be null:
// the camera answered without a data phase.
uint16_t withDataIn(PTPParams* params, PTPContainer* ptp, unsigned char** data, unsigned* len) {
    *data = nullptr;
    *len = 0;
    return ptp_transaction(params, ptp, 0, 0, nullptr, data, len);
}

// A data-in operation whose data phase is one dataset: unpacked into *out,
// the raw phase released either way.
template <class Out, class Unpack>
uint16_t getDataset(PTPParams* params, PTPContainer ptp, Out* out, Unpack unpack) {
    unsigned char* data;
    unsigned len;
    uint16_t ret = withDataIn(params, &ptp, &data, &len);
    // With no data phase the unpacker gets null and length 0, which Reader treats as an empty
    // dataset, so the first field fails and the result is PTP_ERROR_IO.
    if (ret == PTP_RC_OK) ret = unpack(params, data, len, out);
    free(data);
    return ret;
}

}  // namespace

// Sends the request, moves data in at most one direction, then reads the response into the same
// container. A phase that fails ends the exchange with its own error; the camera's code is
// returned only when all of them succeeded.
uint16_t ptp_transaction(PTPParams* params, PTPContainer* ptp, int has_data_out, unsigned int sendlen,
                         unsigned char* data_out, unsigned char** data_in, unsigned int* recvlen) {
    if (!params || !ptp || ptp->Nparam > 5) return PTP_ERROR_BADPARAM;
    // Each hook falls back to USB on its own, so a caller may replace one and keep the others.
    PTPIOSendReq sendreq = params->sendreq_func ? params->sendreq_func : ptp_usb_sendreq;
    PTPIOSendData senddata = params->senddata_func ? params->senddata_func : ptp_usb_senddata;
    PTPIOGetData getdata = params->getdata_func ? params->getdata_func : ptp_usb_getdata;
    PTPIOGetResp getresp = params->getresp_func ? params->getresp_func : ptp_usb_getresp;

    // Cleared before the first phase, so a caller may free *data_in after a failure in any of
    // them.
    if (data_in) *data_in = nullptr;
    if (recvlen) *recvlen = 0;
    // Its destructor runs on every return below, so a size set in data_in_expected for one
    // transaction does not reach the next.
    struct ForgetExpected {
        PTPParams* params;
        ~ForgetExpected() { params->data_in_expected = 0; }
    } forget{params};
    const uint16_t code = ptp->Code;
    // The counter moves on even if the request fails: an operation that ran as 7 leaves 8 for the
    // next one.
    const uint32_t tid = params->transaction_id++;
    ptp->Transaction_ID = tid;
    ptp->SessionID = params->session_id;
    params->resp_pending = 0;

    uint16_t ret = sendreq(params, ptp);
    if (ret != PTP_RC_OK) return ret;

    unsigned char* in = nullptr;
    unsigned inLen = 0;
    if (has_data_out) {
        ret = senddata(params, ptp, data_out, sendlen);
    } else if (data_in) {
        ret = getdata(params, ptp, &in, &inLen);
    }
    if (ret == PTP_RC_OK) ret = getresp(params, ptp);
    // An answer that belongs to another exchange must not pass for this one: if 7 was sent and 6
    // comes back, the call fails with PTP_ERROR_IO.
    if (ret == PTP_RC_OK && ptp->Transaction_ID != tid) {
        ptp_error(params, "PTP: response to 0x%04X carries transaction 0x%X, expected 0x%X", unsigned(code),
                  unsigned(ptp->Transaction_ID), unsigned(tid));
        ret = PTP_ERROR_IO;
    }
    params->resp_pending = 0;
    if (ret == PTP_RC_OK) ret = ptp->Code;
    // Data that arrived ahead of a refusal is dropped here, so a caller gets a buffer only
    // together with PTP_RC_OK, and then has to free() it.
    if (ret != PTP_RC_OK) {
        free(in);
        return ret;
    }
    if (data_in) *data_in = in;
    if (recvlen) *recvlen = inLen;
    return ret;
}

uint16_t ptp_getdeviceinfo(PTPParams* params, PTPDeviceInfo* deviceinfo) {
    if (!params || !deviceinfo) return PTP_ERROR_BADPARAM;
    // The copy inside params may hold strings and arrays from an earlier call, and the memset
    // would lose them. A struct of the caller's own is not released here.
    if (deviceinfo == &params->deviceinfo) ptp_free_deviceinfo(deviceinfo);
    memset(deviceinfo, 0, sizeof *deviceinfo);
    return getDataset(params, request(PTP_OC_GetDeviceInfo), deviceinfo, ptp_unpack_DI);
}

uint16_t ptp_opensession(PTPParams* params, uint32_t session) {
    if (!params) return PTP_ERROR_BADPARAM;
    // OpenSession itself is transaction 0; the session's first is 1.
    params->transaction_id = 0;
    PTPContainer ptp = request(PTP_OC_OpenSession, 1, session);
    const uint16_t ret = ptp_transaction(params, &ptp, 0, 0, nullptr, nullptr, nullptr);
    params->transaction_id = 1;
    // A session that is already open is adopted, so later requests carry its id, yet the caller
    // still sees PTP_RC_SessionAlreadyOpened and has to accept it.
    if (ret == PTP_RC_OK || ret == PTP_RC_SessionAlreadyOpened) params->session_id = session;
    return ret;
}

uint16_t ptp_closesession(PTPParams* params) {
    const uint16_t ret = simple(params, PTP_OC_CloseSession);
    // A failed close keeps the id, since the session may still be open. With a null params ret is
    // PTP_ERROR_BADPARAM and the write is not reached.
    if (ret == PTP_RC_OK) params->session_id = 0;
    return ret;
}

// An empty list is a success with n at 0 and Storage null.
uint16_t ptp_getstorageids(PTPParams* params, PTPStorageIDs* storageids) {
    if (!params || !storageids) return PTP_ERROR_BADPARAM;
    memset(storageids, 0, sizeof *storageids);
    return getDataset(params, request(PTP_OC_GetStorageIDs), storageids, ptp_unpack_SIDs);
}

uint16_t ptp_getstorageinfo(PTPParams* params, uint32_t storageid, PTPStorageInfo* storageinfo) {
    if (!params || !storageinfo) return PTP_ERROR_BADPARAM;
    memset(storageinfo, 0, sizeof *storageinfo);
    return getDataset(params, request(PTP_OC_GetStorageInfo, 1, storageid), storageinfo, ptp_unpack_SI);
}

uint16_t ptp_getobjecthandles(PTPParams* params, uint32_t storage, uint32_t format, uint32_t association,
                              PTPObjectHandles* handles) {
    if (!params || !handles) return PTP_ERROR_BADPARAM;
    memset(handles, 0, sizeof *handles);
    return getDataset(params, request(PTP_OC_GetObjectHandles, 3, storage, format, association), handles,
                      ptp_unpack_OH);
}

uint16_t ptp_getobjectinfo(PTPParams* params, uint32_t handle, PTPObjectInfo* objectinfo) {
    if (!params || !objectinfo) return PTP_ERROR_BADPARAM;
    memset(objectinfo, 0, sizeof *objectinfo);
    return getDataset(params, request(PTP_OC_GetObjectInfo, 1, handle), objectinfo, ptp_unpack_OI);
}

namespace {

// Hands over the raw data phase without a copy. *object can be null with *size 0 on PTP_RC_OK, so
// test the pointer as well as the code; the caller frees it.
uint16_t getWhole(PTPParams* params, uint16_t code, uint32_t handle, unsigned char** object, uint32_t* size) {
    if (!params || !object || !size) return PTP_ERROR_BADPARAM;
    *size = 0;
    PTPContainer ptp = request(code, 1, handle);
    unsigned len;
    const uint16_t ret = withDataIn(params, &ptp, object, &len);
    if (ret == PTP_RC_OK) *size = len;
    return ret;
}

}  // namespace

uint16_t ptp_getobject(PTPParams* params, uint32_t handle, unsigned char** object, uint32_t* size) {
    return getWhole(params, PTP_OC_GetObject, handle, object, size);
}

uint16_t ptp_getthumb(PTPParams* params, uint32_t handle, unsigned char** object, uint32_t* size) {
    return getWhole(params, PTP_OC_GetThumb, handle, object, size);
}

uint16_t ptp_deleteobject(PTPParams* params, uint32_t handle, uint32_t format) {
    if (!params) return PTP_ERROR_BADPARAM;
    PTPContainer ptp = request(PTP_OC_DeleteObject, 2, handle, format);
    return ptp_transaction(params, &ptp, 0, 0, nullptr, nullptr, nullptr);
}

uint16_t ptp_getdevicepropdesc(PTPParams* params, uint16_t propcode, PTPDevicePropDesc* devicepropertydesc) {
    if (!params || !devicepropertydesc) return PTP_ERROR_BADPARAM;
    memset(devicepropertydesc, 0, sizeof *devicepropertydesc);
    return getDataset(params, request(PTP_OC_GetDevicePropDesc, 1, propcode), devicepropertydesc, ptp_unpack_DPD);
}

uint16_t ptp_getdevicepropvalue(PTPParams* params, uint16_t propcode, PTPValue* value, uint16_t datatype) {
    if (!params || !value) return PTP_ERROR_BADPARAM;
    *value = nullptr;
    PTPContainer ptp = request(PTP_OC_GetDevicePropValue, 1, propcode);
    unsigned char* data;
    unsigned len;
    uint16_t ret = withDataIn(params, &ptp, &data, &len);
    // The reply does not name its type, so the caller's datatype decides how the bytes are read,
    // and the same type must be given to ptp_free_devicepropvalue later.
    if (ret == PTP_RC_OK) ret = ptp_unpack_DPV(params, data, len, value, datatype);
    free(data);
    return ret;
}

uint16_t ptp_setdevicepropvalue(PTPParams* params, uint16_t propcode, PTPValue value, uint16_t datatype) {
    if (!params) return PTP_ERROR_BADPARAM;
    unsigned char* data = nullptr;
    // Packed before anything is sent, so a value that cannot be packed costs no transaction.
    const unsigned len = ptp_pack_DPV(params, value, &data, datatype);
    // 0 can only mean failure: even an empty text packs to one byte.
    if (len == 0) {
        ptp_error(params, "PTP: cannot pack a value of type 0x%04X", unsigned(datatype));
        return PTP_ERROR_BADPARAM;
    }
    PTPContainer ptp = request(PTP_OC_SetDevicePropValue, 1, propcode);
    const uint16_t ret = ptp_transaction(params, &ptp, 1, len, data, nullptr, nullptr);
    free(data);
    return ret;
}

// The answer comes back in the response parameters, with no data phase. Either output may be null,
// and both read 0 unless the camera answers PTP_RC_OK.
uint16_t ptp_canon_getobjectsize(PTPParams* params, uint32_t handle, uint32_t p2, uint32_t* size, uint32_t* rp2) {
    if (size) *size = 0;
    if (rp2) *rp2 = 0;
    PTPContainer ptp = request(PTP_OC_CANON_GetObjectSize, 2, handle, p2);
    const uint16_t ret = ptp_transaction(params, &ptp, 0, 0, nullptr, nullptr, nullptr);
    if (ret == PTP_RC_OK) {
        if (size) *size = ptp.Param1;
        if (rp2) *rp2 = ptp.Param2;
    }
    return ret;
}

uint16_t ptp_canon_startshootingmode(PTPParams* params) { return simple(params, PTP_OC_CANON_StartShootingMode); }
uint16_t ptp_canon_endshootingmode(PTPParams* params) { return simple(params, PTP_OC_CANON_EndShootingMode); }
uint16_t ptp_canon_viewfinderon(PTPParams* params) { return simple(params, PTP_OC_CANON_ViewfinderOn); }
uint16_t ptp_canon_viewfinderoff(PTPParams* params) { return simple(params, PTP_OC_CANON_ViewfinderOff); }
uint16_t ptp_canon_initiatecaptureinmemory(PTPParams* params) {
    return simple(params, PTP_OC_CANON_InitiateCaptureInMemory);
}

uint16_t ptp_canon_checkevent(PTPParams* params, PTPUSBEventContainer* event, int* isevent) {
    if (!params || !event || !isevent) return PTP_ERROR_BADPARAM;
    memset(event, 0, sizeof *event);
    *isevent = 0;
    PTPContainer ptp = request(PTP_OC_CANON_CheckEvent);
    unsigned char* data;
    unsigned len;
    const uint16_t ret = withDataIn(params, &ptp, &data, &len);
    // PTP_RC_OK without data is taken as no event waiting, so *isevent stays 0 and the call still
    // succeeds.
    if (ret == PTP_RC_OK && data && len > 0) {
        ptp_unpack_EC(params, data, len, event);
        *isevent = 1;
    }
    free(data);
    return ret;
}

uint16_t ptp_canon_getpartialobject(PTPParams* params, uint32_t handle, uint32_t offset, uint32_t size, uint32_t pos,
                                    unsigned char** block, uint32_t* readnum, unsigned int* blocklen) {
    if (!params || !block || !readnum) return PTP_ERROR_BADPARAM;
    *readnum = 0;
    if (blocklen) *blocklen = 0;
    PTPContainer ptp = request(PTP_OC_CANON_GetPartialObject, 4, handle, offset, size, pos);
    // The block comes in one transfer.
    params->data_in_expected = size;
    unsigned len;
    const uint16_t ret = withDataIn(params, &ptp, block, &len);
    if (ret == PTP_RC_OK) {
        // The count is written out by the caller: never more than arrived.
        if (ptp.Param1 > len)
            ptp_debug(params, "PTP: GetPartialObject reports %u bytes, %u arrived", unsigned(ptp.Param1), len);
        *readnum = ptp.Param1 < len ? ptp.Param1 : len;
        // *readnum is the smaller of the reported and the received count, *blocklen the full size
        // received. With 4096 reported and 5000 arrived they are 4096 and 5000; with 6000 reported
        // both are 5000.
        if (blocklen) *blocklen = len;
    }
    return ret;
}

uint16_t ptp_canon_getviewfinderimage(PTPParams* params, unsigned char** image, uint32_t* size) {
    if (!params || !image || !size) return PTP_ERROR_BADPARAM;
    *size = 0;
    PTPContainer ptp = request(PTP_OC_CANON_GetViewfinderImage);
    unsigned len;
    const uint16_t ret = withDataIn(params, &ptp, image, &len);
    // Bounded by what arrived: with no data phase len is 0, so *size is 0 whatever Param1 says.
    if (ret == PTP_RC_OK) *size = ptp.Param1 < len ? ptp.Param1 : len;
    return ret;
}

// Releases what params holds, not params itself. The pointers are cleared, so a second call does
// nothing more.
void ptp_free_params(PTPParams* params) {
    if (!params) return;
    ptp_free_deviceinfo(&params->deviceinfo);
    free(params->handles.Handler);
    params->handles.Handler = nullptr;
    params->handles.n = 0;
}

// Without a hook the message is dropped. The hook formats from a va_list that ends with this call,
// so it must not keep it.
void ptp_error(PTPParams* params, const char* format, ...) {
    if (!params || !params->error_func) return;
    va_list args;
    va_start(args, format);
    params->error_func(params->data, format, args);
    va_end(args);
}

void ptp_debug(PTPParams* params, const char* format, ...) {
    if (!params || !params->debug_func) return;
    va_list args;
    va_start(args, format);
    params->debug_func(params->data, format, args);
    va_end(args);
}
