#pragma once
// Camera discovery, the USB link and the PTP transport: the only place where
// PTP bytes meet the USB stack.

#include <cstdint>
#include <list>

#include "platform/usb/usb_stack.h"
#include "ptp/ptp.h"

inline constexpr uint32_t kCanonVendorId = 0x04A9;  // 1193
inline constexpr uint8_t kStillImageClass = 6;
inline constexpr uint32_t kCameraEndpointCount = 3;
inline constexpr uint32_t kNakTimeoutMs = 5000;
inline constexpr size_t kCameraStringSize = 128;

// One camera found on the bus.
struct CameraRecord {
    uint32_t vendor = 0;
    uint32_t product = 0;
    char manufacturer[kCameraStringSize] = {};
    char productName[kCameraStringSize] = {};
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

// The open connection to one camera.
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
    unsigned char eventBuffer[64] = {};
    unsigned eventHave = 0;
    unsigned eventPos = 0;
};

// The core half of the camera window's record: what every camera routine
// works with. The window half (window, application, remote window, button,
// App record) lives in the GUI.
struct CameraSession {
    UsbLink* usb = nullptr;     // valid while the PTP session is open
    PTPParams ptp = {};         // every PTP operation is made on &ptp
    const CameraRecord* camera = nullptr;
};

// Lists every attached device that looks like a supported camera (vendor
// 0x04A9, a still-image interface with three endpoints), in bus order.
void SearchCameras(platform::usb::UsbStack& stack, CameraList& cameras);
// Opens the link to the camera with the record's IDs. Returns a link with all
// pipes open, or null (logged).
UsbLink* InitPoseidon(platform::usb::UsbStack& stack, const CameraRecord& camera);
// Closes all pipes and the port and frees the link.
void ExitPoseidon(UsbLink* link);

// Clears the block and binds it to the link's pipes.
void InitPtpParams(UsbLink* link, PTPParams* params);
// Bulk-IN read (repeated once after an empty read). PTP_RC_OK or PTP_ERROR_IO.
uint16_t PsdRead(unsigned char* bytes, unsigned int size, void* link, unsigned int* got);
// Bulk-OUT write of exactly size bytes. PTP_RC_OK or PTP_ERROR_IO.
uint16_t PsdWrite(unsigned char* bytes, unsigned int size, void* link);
// Interrupt-IN event read; returns the bytes delivered, 0 when nothing is
// pending, negative on error. Waits at most a few tens of milliseconds.
int PsdCheckInterrupt(unsigned char* bytes, unsigned int size, void* link);
