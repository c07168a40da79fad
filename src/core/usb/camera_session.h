// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Camera discovery, the USB link and the PTP transport: the only place where
// PTP bytes meet the USB stack.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "platform/usb/usb_stack.h"

// The PTP library's parameter block: only core's sources see inside it
// (ptp/ptp.h), so the windows hold a session without knowing PTP.
struct PTPParams;
struct PtpParamsFree {
    void operator()(PTPParams* params) const;
};
using PtpParamsPtr = std::unique_ptr<PTPParams, PtpParamsFree>;
// A cleared block.
PtpParamsPtr NewPtpParams();

inline constexpr uint32_t kCanonVendorId = 0x04A9;  // 1193
inline constexpr uint8_t kStillImageClass = 6;
inline constexpr uint32_t kCameraEndpointCount = 3;
inline constexpr uint32_t kNakTimeoutMs = 5000;
inline constexpr size_t kCameraStringSize = 128;
// The event read's wait for an interrupt packet: short, because the same
// function serves PTP's "check" and "wait" entries and callers poll on.
inline constexpr uint32_t kEventWaitMs = 20;
// Largest interrupt packet a USB endpoint can have; the event read takes
// whole packets, so its buffer holds one of any size.
inline constexpr size_t kEventPacketMax = 1024;

struct PictureWatcher;
struct DownloadProgress;

// Called while a bulk transfer waits on a camera that has not answered for
// kWaitSliceMs, once per slice of that long: the GUI lets its windows
// repaint there. Without one (null) a transfer waits in one piece. A stop
// requested while a transfer waits ends the wait once the camera has been
// silent for kStopEndsWaitMs, as a time-out. A wait that called it calls
// it once more with ended set when the transfer is over.
using TransferWaitHook = void (*)(bool ended);
void SetTransferWaitHook(TransferWaitHook hook);
inline constexpr uint32_t kWaitSliceMs = 50;
inline constexpr uint32_t kStopEndsWaitMs = 500;

// One camera found on the bus.
struct CameraRecord {
    uint32_t vendor = 0;
    uint32_t product = 0;
    char manufacturer[kCameraStringSize] = {};
    char productName[kCameraStringSize] = {};
    // Tells two cameras of one model apart, so that a camera that comes
    // back is known for the same one; empty when it has none.
    char serial[kCameraStringSize] = {};
};

// The application's camera list, in bus order.
using CameraList = std::list<CameraRecord>;

// An endpoint of the link: the stack's handle, the pipe on it (null if
// none) and its maximum packet size.
struct EndpointSlot {
    platform::usb::UsbEndpoint* endpoint = nullptr;
    platform::usb::UsbPipe* pipe = nullptr;
    uint32_t maxPacketSize = 0;
};

// The open connection to one camera. Allocated from the stack's memory by
// InitPoseidon, so it stays a plain record.
struct UsbLink {
    platform::usb::UsbDevice* device = nullptr;
    platform::usb::UsbConfiguration* configuration = nullptr;
    platform::usb::UsbInterface* interface = nullptr;
    platform::usb::UsbPipe* controlPipe = nullptr;
    EndpointSlot bulkIn;
    EndpointSlot bulkOut;
    EndpointSlot interruptIn;
    platform::usb::UsbPort* port = nullptr;
    platform::usb::UsbStack* stack = nullptr;  // the stack everything above belongs to
    // Event read: whole interrupt packets are read into this buffer and the
    // PTP library's 8-byte and rest requests are served from it.
    unsigned char eventBuffer[kEventPacketMax] = {};
    uint32_t eventHave = 0;  // bytes of the last packet
    uint32_t eventPos = 0;   // bytes of it already handed out
    uint32_t eventLeft = 0;  // bytes of the current event container still due
    bool eventFull = false;  // the last packet was full, so the container may go on
    // A bulk transfer timed out while the program was stopping, or the
    // last one before the stop had: the rest of the stop does not wait for
    // this camera again.
    bool silentWhileStopping = false;
    bool lastTimedOut = false;  // the newest bulk transfer got no answer
    bool gone = false;          // a transfer found the device off the bus
};

// The core half of the camera window's record: what every camera routine
// works with. The window half (window, application, remote window, button,
// App record) lives in the GUI.
struct CameraSession {
    UsbLink* usb = nullptr;             // valid while the PTP session is open
    PtpParamsPtr ptp = NewPtpParams();  // every PTP operation is made on it
    const CameraRecord* camera = nullptr;
    // Told of the pictures DownloadShoot writes (camera/download.h).
    std::shared_ptr<PictureWatcher> pictureWatcher;
    // Told how far each download has come (camera/download.h).
    std::function<void(const DownloadProgress&)> downloadProgress;
    bool shootingMode = false;  // InitShootingMode succeeded, ExitShootingMode not yet
    // Pictures DownloadShoot saved through this session, and where the last went.
    uint32_t picturesSaved = 0;
    std::string lastPicture;
};

// Lists every attached device that looks like a supported camera (vendor
// 0x04A9, a still-image interface with three endpoints), in bus order, one
// record per matching interface. Replaces the list's contents. Blocks only
// for the attribute reads. Strings longer than the record's fields are cut
// at a character boundary; a record that cannot be allocated is left out.
// A camera whose strings are refused for lack of permission is listed with
// empty strings, and the stack's reason is logged once per search (error).
void SearchCameras(platform::usb::UsbStack& stack, CameraList& cameras);
// The first device on the bus with the record's IDs and, when the record
// has one, its serial number; null when there is none.
platform::usb::UsbDevice* FindCameraDevice(platform::usb::UsbStack& stack, const CameraRecord& camera);
// Opens the link to the first device with the record's IDs (and serial
// number, FindCameraDevice): its first
// interface, with bulk-IN, bulk-OUT and interrupt-IN pipes. Returns a link
// with all pipes open, or null (logged; everything opened is released). A
// device whose endpoints are not exactly one of each kind is refused.
UsbLink* InitPoseidon(platform::usb::UsbStack& stack, const CameraRecord& camera);
// Closes all pipes and the port and frees the link. The link must be valid.
void ExitPoseidon(UsbLink* link);

// Clears the block and binds it to the link's pipes. With a null link every
// transfer fails at once (a camera that has left the bus).
void InitPtpParams(UsbLink* link, PTPParams* params);
// One bulk-IN transfer of at most size bytes, repeated once when no byte
// arrived (a zero-length packet ends a phase of whole packets). Blocks up to
// the pipe's time-out per transfer. *got receives the bytes read. PTP_RC_OK
// when bytes arrived or the stack reported no error, else PTP_ERROR_IO
// (logged).
uint16_t PsdRead(unsigned char* bytes, unsigned int size, void* link, unsigned int* got);
// One bulk-OUT transfer of exactly size bytes, no zero-length packet after
// it. PTP_RC_OK or PTP_ERROR_IO (logged); not retried.
uint16_t PsdWrite(unsigned char* bytes, unsigned int size, void* link);
// Interrupt-IN event read; returns the bytes delivered, 0 when nothing is
// pending, negative when the pipe fails. Waits at most kEventWaitMs per
// packet.
int PsdCheckInterrupt(unsigned char* bytes, unsigned int size, void* link);
