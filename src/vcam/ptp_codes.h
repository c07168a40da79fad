// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The PTP codes the virtual camera answers with: operations, responses,
// events, data types and the Canon properties its behaviour hangs on.

#include <cstdint>

namespace vcam::detail {

// ---- PTP codes, as the camera answers them ----

// ---- PTP codes, as the camera answers them ----
enum : uint16_t {
    kOpGetDeviceInfo = 0x1001,
    kOpOpenSession = 0x1002,
    kOpCloseSession = 0x1003,
    kOpGetStorageIDs = 0x1004,
    kOpGetStorageInfo = 0x1005,
    kOpGetNumObjects = 0x1006,
    kOpGetObjectHandles = 0x1007,
    kOpGetObjectInfo = 0x1008,
    kOpGetObject = 0x1009,
    kOpGetThumb = 0x100A,
    kOpDeleteObject = 0x100B,
    kOpGetDevicePropDesc = 0x1014,
    kOpGetDevicePropValue = 0x1015,
    kOpSetDevicePropValue = 0x1016,
    kOpCanonGetObjectSize = 0x9001,
    kOpCanonStartShootingMode = 0x9008,
    kOpCanonEndShootingMode = 0x9009,
    kOpCanonViewfinderOn = 0x900B,
    kOpCanonViewfinderOff = 0x900C,
    kOpCanonCheckEvent = 0x9013,
    kOpCanonInitiateCaptureInMemory = 0x901A,
    kOpCanonGetPartialObject = 0x901B,
    kOpCanonGetViewfinderImage = 0x901D,
};

enum : uint16_t {
    kRcOk = 0x2001,
    kRcGeneralError = 0x2002,
    kRcSessionNotOpen = 0x2003,
    kRcOperationNotSupported = 0x2005,
    kRcInvalidStorageId = 0x2008,
    kRcInvalidObjectHandle = 0x2009,
    kRcDevicePropNotSupported = 0x200A,
    kRcInvalidObjectFormatCode = 0x200B,
    kRcStoreFull = 0x200C,
    kRcAccessDenied = 0x200F,
    kRcNoThumbnailPresent = 0x2010,
    kRcStoreNotAvailable = 0x2013,
    kRcDeviceBusy = 0x2019,
    kRcInvalidParentObject = 0x201A,
    kRcInvalidDevicePropValue = 0x201C,
    kRcInvalidParameter = 0x201D,
    kRcSessionAlreadyOpen = 0x201E,
};

enum : uint16_t {
    kEcObjectAdded = 0x4002,
    kEcDevicePropChanged = 0x4006,
    kEcShootingModeChanged = 0x400C,
    kEcCaptureComplete = 0x400D,
    kEcCanonRequestObjectTransfer = 0xC009,
    kEcCanonShutterButton = 0xC00B,
    kEcCanonFillerA = 0xC008,  // camera chatter before the transfer request
    kEcCanonFillerB = 0xC00C,
};

enum : uint16_t { kTypeUint8 = 0x0002, kTypeUint16 = 0x0004, kTypeUint32 = 0x0006, kTypeString = 0xFFFF };

inline constexpr uint16_t kPropRemoteMode = 0xD045;
inline constexpr uint16_t kPropCaptureTarget = 0xD029;
// Event modes that arm shooting mode: 4 (events on the interrupt pipe, the
// program's entry sequence) and 7 (every event polled with CheckEvent).
inline constexpr uint32_t kRemoteModeShooting = 4;
inline constexpr uint32_t kRemoteModePolled = 7;
inline constexpr uint32_t kCaptureToHost = 3;
inline constexpr uint32_t kCaptureToCard = 13;
inline constexpr uint16_t kFormatJfif = 0x3808;
inline constexpr uint32_t kAllObjects = 0xFFFFFFFF;

}  // namespace vcam::detail
