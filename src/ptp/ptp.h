// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Snapdeck's PTP library: the Picture Transfer Protocol (ISO 15740) over the
// USB still-image class bulk-only transport, with the Canon vendor
// operations the program uses.
//
// The library knows nothing of USB or of any toolkit: it builds and parses
// containers and moves their bytes through the functions stored in a
// PTPParams block by its caller. Every operation returns a 16-bit code: a
// PTP response code from the camera (PTP_RC_OK = 0x2001 on success) or one
// of the library's own codes PTP_ERROR_*. Every call blocks for as long as
// the transport functions do.
//
// The camera is untrusted: every length, count and string size in a
// container or dataset is checked against the bytes actually received. A
// malformed container or dataset yields an error code, never an access
// outside a buffer.
//
// Memory: buffers and dataset fields that the library allocates are
// allocated with malloc() and released by the caller, either with free() for
// raw data-phase buffers or with the ptp_free_* functions for datasets.

#include <cstdarg>
#include <cstdint>

// ---- Library result codes -------------------------------------------------
inline constexpr uint16_t PTP_ERROR_IO = 0x02FF;
inline constexpr uint16_t PTP_ERROR_DATA_EXPECTED = 0x02FE;
inline constexpr uint16_t PTP_ERROR_RESP_EXPECTED = 0x02FD;
inline constexpr uint16_t PTP_ERROR_BADPARAM = 0x02FC;

// ---- Response codes -------------------------------------------------------
inline constexpr uint16_t PTP_RC_Undefined = 0x2000;
inline constexpr uint16_t PTP_RC_OK = 0x2001;
inline constexpr uint16_t PTP_RC_GeneralError = 0x2002;
inline constexpr uint16_t PTP_RC_SessionNotOpen = 0x2003;
inline constexpr uint16_t PTP_RC_InvalidTransactionID = 0x2004;
inline constexpr uint16_t PTP_RC_OperationNotSupported = 0x2005;
inline constexpr uint16_t PTP_RC_ParameterNotSupported = 0x2006;
inline constexpr uint16_t PTP_RC_IncompleteTransfer = 0x2007;
inline constexpr uint16_t PTP_RC_InvalidStorageId = 0x2008;
inline constexpr uint16_t PTP_RC_InvalidObjectHandle = 0x2009;
inline constexpr uint16_t PTP_RC_DevicePropNotSupported = 0x200A;
inline constexpr uint16_t PTP_RC_InvalidObjectFormatCode = 0x200B;
inline constexpr uint16_t PTP_RC_StoreFull = 0x200C;
inline constexpr uint16_t PTP_RC_ObjectWriteProtected = 0x200D;
inline constexpr uint16_t PTP_RC_StoreReadOnly = 0x200E;
inline constexpr uint16_t PTP_RC_AccessDenied = 0x200F;
inline constexpr uint16_t PTP_RC_NoThumbnailPresent = 0x2010;
inline constexpr uint16_t PTP_RC_SelfTestFailed = 0x2011;
inline constexpr uint16_t PTP_RC_PartialDeletion = 0x2012;
inline constexpr uint16_t PTP_RC_StoreNotAvailable = 0x2013;
inline constexpr uint16_t PTP_RC_SpecificationByFormatUnsupported = 0x2014;
inline constexpr uint16_t PTP_RC_NoValidObjectInfo = 0x2015;
inline constexpr uint16_t PTP_RC_InvalidCodeFormat = 0x2016;
inline constexpr uint16_t PTP_RC_UnknownVendorCode = 0x2017;
inline constexpr uint16_t PTP_RC_CaptureAlreadyTerminated = 0x2018;
inline constexpr uint16_t PTP_RC_DeviceBusy = 0x2019;
inline constexpr uint16_t PTP_RC_InvalidParentObject = 0x201A;
inline constexpr uint16_t PTP_RC_InvalidDevicePropFormat = 0x201B;
inline constexpr uint16_t PTP_RC_InvalidDevicePropValue = 0x201C;
inline constexpr uint16_t PTP_RC_InvalidParameter = 0x201D;
inline constexpr uint16_t PTP_RC_SessionAlreadyOpened = 0x201E;
inline constexpr uint16_t PTP_RC_TransactionCanceled = 0x201F;
inline constexpr uint16_t PTP_RC_SpecificationOfDestinationUnsupported = 0x2020;

// ---- Operation codes ------------------------------------------------------
inline constexpr uint16_t PTP_OC_GetDeviceInfo = 0x1001;
inline constexpr uint16_t PTP_OC_OpenSession = 0x1002;
inline constexpr uint16_t PTP_OC_CloseSession = 0x1003;
inline constexpr uint16_t PTP_OC_GetStorageIDs = 0x1004;
inline constexpr uint16_t PTP_OC_GetStorageInfo = 0x1005;
inline constexpr uint16_t PTP_OC_GetNumObjects = 0x1006;
inline constexpr uint16_t PTP_OC_GetObjectHandles = 0x1007;
inline constexpr uint16_t PTP_OC_GetObjectInfo = 0x1008;
inline constexpr uint16_t PTP_OC_GetObject = 0x1009;
inline constexpr uint16_t PTP_OC_GetThumb = 0x100A;
inline constexpr uint16_t PTP_OC_DeleteObject = 0x100B;
inline constexpr uint16_t PTP_OC_GetDevicePropDesc = 0x1014;
inline constexpr uint16_t PTP_OC_GetDevicePropValue = 0x1015;
inline constexpr uint16_t PTP_OC_SetDevicePropValue = 0x1016;
inline constexpr uint16_t PTP_OC_CANON_GetObjectSize = 0x9001;
inline constexpr uint16_t PTP_OC_CANON_StartShootingMode = 0x9008;
inline constexpr uint16_t PTP_OC_CANON_EndShootingMode = 0x9009;
inline constexpr uint16_t PTP_OC_CANON_ViewfinderOn = 0x900B;
inline constexpr uint16_t PTP_OC_CANON_ViewfinderOff = 0x900C;
inline constexpr uint16_t PTP_OC_CANON_CheckEvent = 0x9013;
inline constexpr uint16_t PTP_OC_CANON_InitiateCaptureInMemory = 0x901A;
inline constexpr uint16_t PTP_OC_CANON_GetPartialObject = 0x901B;
inline constexpr uint16_t PTP_OC_CANON_GetViewfinderImage = 0x901D;

// ---- Event codes ----------------------------------------------------------
inline constexpr uint16_t PTP_EC_DevicePropChanged = 0x4006;
inline constexpr uint16_t PTP_EC_CANON_ExitingShootingMode = 0x400C;  // also sent on entry
inline constexpr uint16_t PTP_EC_CANON_CaptureComplete = 0x400D;
inline constexpr uint16_t PTP_EC_CANON_RequestObjectTransfer = 0xC009;
inline constexpr uint16_t PTP_EC_CANON_ShutterButtonPressed = 0xC00B;

// ---- USB container types --------------------------------------------------
inline constexpr uint16_t PTP_USB_CONTAINER_UNDEFINED = 0x0000;
inline constexpr uint16_t PTP_USB_CONTAINER_COMMAND = 0x0001;
inline constexpr uint16_t PTP_USB_CONTAINER_DATA = 0x0002;
inline constexpr uint16_t PTP_USB_CONTAINER_RESPONSE = 0x0003;
inline constexpr uint16_t PTP_USB_CONTAINER_EVENT = 0x0004;

inline constexpr unsigned PTP_USB_BULK_HDR_LEN = 12;
// The first read of a data or response phase, and the bound on the payload
// of the first write of a data phase (512 - header).
inline constexpr unsigned PTP_USB_BULK_HS_MAX_PACKET_LEN = 512;
inline constexpr unsigned PTP_USB_BULK_PAYLOAD_LEN = PTP_USB_BULK_HS_MAX_PACKET_LEN - PTP_USB_BULK_HDR_LEN;
inline constexpr unsigned PTP_USB_INT_PACKET_LEN = 24;
// The largest container the library accepts from the camera. The length
// field decides the allocation of a data phase, so a bogus one must not
// make the host reserve gigabytes; the program's largest phase is a
// viewfinder frame.
inline constexpr uint32_t PTP_USB_MAX_CONTAINER_LEN = 64u * 1024 * 1024;

// ---- Data-layer byte order -----------------------------------------------
inline constexpr uint8_t PTP_DL_BE = 0xF0;
inline constexpr uint8_t PTP_DL_LE = 0x0F;

// ---- Data type codes ------------------------------------------------------
inline constexpr uint16_t PTP_DTC_UNDEF = 0x0000;
inline constexpr uint16_t PTP_DTC_INT8 = 0x0001;
inline constexpr uint16_t PTP_DTC_UINT8 = 0x0002;
inline constexpr uint16_t PTP_DTC_INT16 = 0x0003;
inline constexpr uint16_t PTP_DTC_UINT16 = 0x0004;
inline constexpr uint16_t PTP_DTC_INT32 = 0x0005;
inline constexpr uint16_t PTP_DTC_UINT32 = 0x0006;
inline constexpr uint16_t PTP_DTC_INT64 = 0x0007;
inline constexpr uint16_t PTP_DTC_UINT64 = 0x0008;
inline constexpr uint16_t PTP_DTC_INT128 = 0x0009;
inline constexpr uint16_t PTP_DTC_UINT128 = 0x000A;
inline constexpr uint16_t PTP_DTC_ARRAY_MASK = 0x4000;
inline constexpr uint16_t PTP_DTC_AINT8 = 0x4001;
inline constexpr uint16_t PTP_DTC_AUINT8 = 0x4002;
inline constexpr uint16_t PTP_DTC_AINT16 = 0x4003;
inline constexpr uint16_t PTP_DTC_AUINT16 = 0x4004;
inline constexpr uint16_t PTP_DTC_AINT32 = 0x4005;
inline constexpr uint16_t PTP_DTC_AUINT32 = 0x4006;
inline constexpr uint16_t PTP_DTC_AINT64 = 0x4007;
inline constexpr uint16_t PTP_DTC_AUINT64 = 0x4008;
inline constexpr uint16_t PTP_DTC_AINT128 = 0x4009;
inline constexpr uint16_t PTP_DTC_AUINT128 = 0x400A;
inline constexpr uint16_t PTP_DTC_STR = 0xFFFF;

// DevicePropDesc form flags and get/set values.
inline constexpr uint8_t PTP_DPFF_None = 0x00;
inline constexpr uint8_t PTP_DPFF_Range = 0x01;
inline constexpr uint8_t PTP_DPFF_Enumeration = 0x02;
inline constexpr uint8_t PTP_DPGS_Get = 0x00;
inline constexpr uint8_t PTP_DPGS_GetSet = 0x01;

// ---- Records --------------------------------------------------------------

// An operation request, response or event as the library sees it.
struct PTPContainer {
    uint16_t Code;
    uint32_t SessionID;
    uint32_t Transaction_ID;
    uint32_t Param1;
    uint32_t Param2;
    uint32_t Param3;
    uint32_t Param4;
    uint32_t Param5;
    uint8_t Nparam;  // parameters used in a request, 0..5
};

// A USB event container as Canon's CheckEvent data phase and the interrupt
// pipe carry it. Fields missing from a short container read as 0.
struct PTPUSBEventContainer {
    uint32_t length;
    uint16_t type;
    uint16_t code;
    uint32_t trans_id;
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
};

// A value array (data types 0x4001..0x400A): count elements of the element
// type's width (16 bytes for 128-bit types), stored packed in host order.
struct PTPArray {
    uint32_t count;
    void* elements;
};

// Value storage as unpacked: a pointer to one int8_t..uint64_t of the data
// type, 16 bytes for the 128-bit types, a PTPArray for arrays, a
// zero-terminated UTF-8 text (char*) for strings.
typedef void* PTPValue;

struct PTPDeviceInfo {
    uint16_t StandardVersion;
    uint32_t VendorExtensionID;
    uint16_t VendorExtensionVersion;
    char* VendorExtensionDesc;
    uint16_t FunctionalMode;
    uint32_t OperationsSupported_len;
    uint16_t* OperationsSupported;
    uint32_t EventsSupported_len;
    uint16_t* EventsSupported;
    uint32_t DevicePropertiesSupported_len;
    uint16_t* DevicePropertiesSupported;
    uint32_t CaptureFormats_len;
    uint16_t* CaptureFormats;
    uint32_t ImageFormats_len;
    uint16_t* ImageFormats;
    char* Manufacturer;
    char* Model;
    char* DeviceVersion;
    char* SerialNumber;
};

struct PTPStorageIDs {
    uint32_t n;
    uint32_t* Storage;
};

struct PTPObjectHandles {
    uint32_t n;
    uint32_t* Handler;
};

struct PTPObjectInfo {
    uint32_t StorageID;
    uint16_t ObjectFormat;
    uint16_t ProtectionStatus;
    uint32_t ObjectCompressedSize;
    uint16_t ThumbFormat;
    uint32_t ThumbCompressedSize;
    uint32_t ThumbPixWidth;
    uint32_t ThumbPixHeight;
    uint32_t ImagePixWidth;
    uint32_t ImagePixHeight;
    uint32_t ImageBitDepth;
    uint32_t ParentObject;
    uint16_t AssociationType;
    uint32_t AssociationDesc;
    uint32_t SequenceNumber;
    char* Filename;
    char* CaptureDate;  // as the camera wrote it, "YYYYMMDDThhmmss[.s]"
    char* ModificationDate;
    char* Keywords;
};

struct PTPStorageInfo {
    uint16_t StorageType;
    uint16_t FilesystemType;
    uint16_t AccessCapability;
    uint64_t MaxCapability;
    uint64_t FreeSpaceInBytes;  // 64 bits in the dataset: cards pass 4 GB
    uint32_t FreeSpaceInImages;
    char* StorageDescription;
    char* VolumeLabel;
};

struct PTPPropDescRangeForm {
    PTPValue MinimumValue;
    PTPValue MaximumValue;
    PTPValue StepSize;
};

struct PTPPropDescEnumForm {
    uint16_t NumberOfValues;
    PTPValue* SupportedValue;  // NumberOfValues entries
};

struct PTPDevicePropDesc {
    uint16_t DevicePropertyCode;
    uint16_t DataType;
    uint8_t GetSet;
    PTPValue FactoryDefaultValue;
    PTPValue CurrentValue;
    uint8_t FormFlag;
    union {
        PTPPropDescEnumForm Enum;
        PTPPropDescRangeForm Range;
    } FORM;
};

// ---- Transport functions ---------------------------------------------------
struct PTPParams;

// Reads up to size bytes into bytes. Returns PTP_RC_OK or PTP_ERROR_IO, and
// stores the number of bytes that arrived in *got (0..size). A transfer that
// ends early with a short packet is a success with *got < size.
typedef uint16_t (*PTPIOReadFunc)(unsigned char* bytes, unsigned int size, void* data, unsigned int* got);
// Writes exactly size bytes. Returns PTP_RC_OK or PTP_ERROR_IO.
typedef uint16_t (*PTPIOWriteFunc)(unsigned char* bytes, unsigned int size, void* data);
// Reads up to size bytes of an event container from the interrupt pipe.
// Returns the number of bytes delivered (0 when nothing was pending) or a
// negative value on error. Must return promptly.
typedef int (*PTPIOCheckIntFunc)(unsigned char* bytes, unsigned int size, void* data);

typedef uint16_t (*PTPIOSendReq)(PTPParams* params, PTPContainer* req);
typedef uint16_t (*PTPIOSendData)(PTPParams* params, PTPContainer* ptp, unsigned char* data, unsigned int size);
typedef uint16_t (*PTPIOGetResp)(PTPParams* params, PTPContainer* resp);
// Allocates *data (payload only, without the container header) and stores
// its size in *size. On PTP_RC_OK with *data == nullptr the camera answered
// with its response directly and the response is in *resp_ahead.
typedef uint16_t (*PTPIOGetData)(PTPParams* params, PTPContainer* ptp, unsigned char** data, unsigned int* size);
typedef uint16_t (*PTPIOEvent)(PTPParams* params, PTPContainer* event);

typedef void (*PTPErrorFunc)(void* data, const char* format, va_list args);
typedef void (*PTPDebugFunc)(void* data, const char* format, va_list args);

struct PTPParams {
    uint8_t byteorder;  // PTP_DL_LE for USB

    PTPIOReadFunc read_func;
    PTPIOWriteFunc write_func;
    PTPIOCheckIntFunc check_int_func;
    PTPIOCheckIntFunc check_int_fast_func;

    PTPIOSendReq sendreq_func;
    PTPIOSendData senddata_func;
    PTPIOGetResp getresp_func;
    PTPIOGetData getdata_func;
    PTPIOEvent event_check;
    PTPIOEvent event_wait;

    PTPErrorFunc error_func;
    PTPDebugFunc debug_func;

    void* data;  // passed to every transport function

    uint32_t transaction_id;
    uint32_t session_id;

    PTPObjectHandles handles;
    PTPObjectInfo* objectinfo;
    PTPDeviceInfo deviceinfo;

    // Working state of the USB container functions: a response that arrived
    // where a data phase was expected, handed to the following getresp.
    int resp_pending;
    PTPContainer resp_ahead;

    // The most payload the data-in phase of the transaction under way can
    // hold, where the operation knows it (0: not known). getdata then reads
    // a phase of up to that size in one transfer. Cleared by every
    // transaction as it ends.
    unsigned data_in_expected;
};

// ---- USB container functions ----------------------------------------------
// Request: one write of 12 + 4 * Nparam bytes.
uint16_t ptp_usb_sendreq(PTPParams* params, PTPContainer* req);
// Data out: one write of header + min(size, 500) bytes, then one write of
// the rest when size > 500.
uint16_t ptp_usb_senddata(PTPParams* params, PTPContainer* ptp, unsigned char* data, unsigned int size);
// Both phase readers expect containers of the transaction in
// Transaction_ID and drop the data and responses of earlier transactions
// that meet them (answers that came after their transaction gave up), with
// the rest of each, up to eight in one read.
//
// Response: one read of 512 bytes (none when getdata already met the
// response). Returns PTP_RC_OK when a response was read, with the camera's
// code and parameters in *resp; PTP_ERROR_RESP_EXPECTED for a container of
// another type, PTP_ERROR_IO for one cut short.
uint16_t ptp_usb_getresp(PTPParams* params, PTPContainer* resp);
// Data in: one read of 512 bytes, then one read of exactly the rest; with
// data_in_expected set, one read of whole 512-byte packets that holds a
// phase of that payload, and a second one only for a longer phase.
// A response container in place of the data ends the operation with the
// response's own code and no data; any other type gives
// PTP_ERROR_DATA_EXPECTED; a phase that ends before its length gives
// PTP_ERROR_IO. A phase longer than PTP_USB_MAX_CONTAINER_LEN is read off
// and dropped together with its response, and gives PTP_ERROR_IO.
uint16_t ptp_usb_getdata(PTPParams* params, PTPContainer* ptp, unsigned char** data, unsigned int* size);
// Event read from the interrupt pipe through check_int_func (wait) or
// check_int_fast_func (check): 8 bytes, then the rest as the length says.
// PTP_RC_OK with the event, PTP_ERROR_IO when nothing (or too little) came.
uint16_t ptp_usb_event_check(PTPParams* params, PTPContainer* event);
uint16_t ptp_usb_event_wait(PTPParams* params, PTPContainer* event);

// ---- Operations ------------------------------------------------------------
// When deviceinfo is params->deviceinfo, its previous contents are released
// first (the block owns that record); any other record is overwritten.
uint16_t ptp_getdeviceinfo(PTPParams* params, PTPDeviceInfo* deviceinfo);
// Sends OpenSession with transaction ID 0; on success (or
// SessionAlreadyOpened) the session ID is kept and the next transaction is 1.
uint16_t ptp_opensession(PTPParams* params, uint32_t session);
uint16_t ptp_closesession(PTPParams* params);
uint16_t ptp_getstorageids(PTPParams* params, PTPStorageIDs* storageids);
uint16_t ptp_getstorageinfo(PTPParams* params, uint32_t storageid, PTPStorageInfo* storageinfo);
// The standard's object access. storage 0xFFFFFFFF means every storage,
// format 0 every format, association 0 every object and 0xFFFFFFFF the
// root only. ptp_getobject and ptp_getthumb store a malloc()ed copy of the
// object (null for an empty one) and its size.
uint16_t ptp_getobjecthandles(PTPParams* params, uint32_t storage, uint32_t format, uint32_t association,
                              PTPObjectHandles* handles);
uint16_t ptp_getobjectinfo(PTPParams* params, uint32_t handle, PTPObjectInfo* objectinfo);
uint16_t ptp_getobject(PTPParams* params, uint32_t handle, unsigned char** object, uint32_t* size);
uint16_t ptp_getthumb(PTPParams* params, uint32_t handle, unsigned char** object, uint32_t* size);
uint16_t ptp_deleteobject(PTPParams* params, uint32_t handle, uint32_t format);
uint16_t ptp_getdevicepropdesc(PTPParams* params, uint16_t propcode, PTPDevicePropDesc* devicepropertydesc);
// *value receives newly allocated storage of the data type (see PTPValue).
uint16_t ptp_getdevicepropvalue(PTPParams* params, uint16_t propcode, PTPValue* value, uint16_t datatype);
uint16_t ptp_setdevicepropvalue(PTPParams* params, uint16_t propcode, PTPValue value, uint16_t datatype);

uint16_t ptp_canon_getobjectsize(PTPParams* params, uint32_t handle, uint32_t p2, uint32_t* size, uint32_t* rp2);
uint16_t ptp_canon_startshootingmode(PTPParams* params);
uint16_t ptp_canon_endshootingmode(PTPParams* params);
uint16_t ptp_canon_viewfinderon(PTPParams* params);
uint16_t ptp_canon_viewfinderoff(PTPParams* params);
// *isevent is 0 when the camera answered without a data phase (or with an
// empty one); the event's fields are then all 0.
uint16_t ptp_canon_checkevent(PTPParams* params, PTPUSBEventContainer* event, int* isevent);
uint16_t ptp_canon_initiatecaptureinmemory(PTPParams* params);
// *block receives the data phase (free() it); *readnum the count the camera
// reports in response parameter 1, bounded by the bytes actually received
// (*blocklen), so that *readnum bytes of *block can always be read.
uint16_t ptp_canon_getpartialobject(PTPParams* params, uint32_t handle, uint32_t offset, uint32_t size, uint32_t pos,
                                    unsigned char** block, uint32_t* readnum, unsigned int* blocklen = nullptr);
// *image receives the frame (free() it), *size response parameter 1 bounded
// by the bytes actually received.
uint16_t ptp_canon_getviewfinderimage(PTPParams* params, unsigned char** image, uint32_t* size);

// A transaction with a caller-built request: sends the request, the data
// phase (out when has_data_out, else in when data_in is given), and reads
// the response into *ptp. The building block of the operations above.
// Returns the response code; on any other result than PTP_RC_OK *data_in
// is null (nothing to free). A response whose transaction ID is not the
// request's is PTP_ERROR_IO: it belongs to an earlier, abandoned exchange.
uint16_t ptp_transaction(PTPParams* params, PTPContainer* ptp, int has_data_out, unsigned int sendlen,
                         unsigned char* data_out, unsigned char** data_in, unsigned int* recvlen);

// ---- Dataset unpacking (exposed for tests and fuzzing) ---------------------
// Each returns PTP_RC_OK, or PTP_ERROR_IO when the bytes are malformed (the
// record is then left cleared, nothing allocated). The record's previous
// contents are overwritten, not released. Texts are always allocated (""
// for an empty string). Array elements carry one extra zero element, so a
// byte array can be read as a terminated text.
uint16_t ptp_unpack_DI(PTPParams* params, const unsigned char* data, unsigned int len, PTPDeviceInfo* di);
uint16_t ptp_unpack_SIDs(PTPParams* params, const unsigned char* data, unsigned int len, PTPStorageIDs* sids);
uint16_t ptp_unpack_SI(PTPParams* params, const unsigned char* data, unsigned int len, PTPStorageInfo* si);
uint16_t ptp_unpack_OH(PTPParams* params, const unsigned char* data, unsigned int len, PTPObjectHandles* oh);
uint16_t ptp_unpack_OI(PTPParams* params, const unsigned char* data, unsigned int len, PTPObjectInfo* oi);
uint16_t ptp_unpack_DPD(PTPParams* params, const unsigned char* data, unsigned int len, PTPDevicePropDesc* dpd);
uint16_t ptp_unpack_DPV(PTPParams* params, const unsigned char* data, unsigned int len, PTPValue* value,
                        uint16_t datatype);
// Canon event container from a CheckEvent data phase: missing fields are 0.
void ptp_unpack_EC(PTPParams* params, const unsigned char* data, unsigned int len, PTPUSBEventContainer* ec);
// Packs a value for SetDevicePropValue. Returns the byte count (0 for an
// unknown type or a null value) and stores a malloc()ed buffer in *data.
unsigned int ptp_pack_DPV(PTPParams* params, PTPValue value, unsigned char** data, uint16_t datatype);

// Width in bytes of a scalar data type, or of an array type's element; 0 for
// strings and unknown types.
unsigned int ptp_datatype_width(uint16_t datatype);

// ---- Release ---------------------------------------------------------------
void ptp_free_deviceinfo(PTPDeviceInfo* di);
void ptp_free_storageids(PTPStorageIDs* sids);
void ptp_free_storageinfo(PTPStorageInfo* si);
void ptp_free_objecthandles(PTPObjectHandles* oh);
void ptp_free_objectinfo(PTPObjectInfo* oi);
void ptp_free_devicepropdesc(PTPDevicePropDesc* dpd);
void ptp_free_devicepropvalue(uint16_t datatype, PTPValue value);
// Releases the working areas of the block (device info, handles).
void ptp_free_params(PTPParams* params);

// Error and debug reports go to params->error_func / debug_func when set.
void ptp_error(PTPParams* params, const char* format, ...);
void ptp_debug(PTPParams* params, const char* format, ...);
