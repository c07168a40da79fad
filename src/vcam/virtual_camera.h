// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A virtual Canon still camera: the PTP responder behind a virtual device's
// bulk and interrupt endpoints, with the controls a test needs (faults, the
// shutter button, the picture, properties, the trace).
//
// Every public call is thread-safe (one mutex per camera), so a USB bridge
// may call the device from a worker thread while a test inspects the camera.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcam/clock.h"
#include "vcam/faults.h"
#include "vcam/trace.h"
#include "vcam/usb_types.h"

namespace vcam {

enum class ViewfinderFormat { Yuv422, Yuv420, Grey };

// How the camera's endpoint list looks (devices that discovery or opening
// must cope with).
enum class EndpointLayout {
    Standard,          // bulk IN 0x81, bulk OUT 0x02, interrupt IN 0x83
    MissingInterrupt,  // bulk IN 0x81, bulk OUT 0x02, bulk IN 0x84
    InterruptOut,      // bulk IN 0x81, bulk OUT 0x02, interrupt OUT 0x03
};

struct CameraOptions {
    uint16_t vendor = 0x04A9;
    uint16_t product = 0x3FF0;
    std::string serial;      // empty: made up from the camera number
    bool high_speed = true;  // bulk packets of 512 bytes, else 64
    uint16_t interrupt_packet_size = 64;
    EndpointLayout endpoints = EndpointLayout::Standard;
    // The interface's current setting at plug-in. With 1 the device also
    // has setting 1 (three endpoints, one of them isochronous); the camera
    // works on setting 0 only after the host has switched.
    uint8_t initial_alternate = 0;
    int storage_count = 1;
    uint64_t card_bytes = 256ull << 20;  // each storage's capacity (kept in memory)

    // Capture picture: a generated JPEG of this size with an EXIF block,
    // padded to exactly picture_bytes when set (0: an empty object; below
    // the picture's own size, a smaller chart; below a few hundred bytes, a
    // JPEG cut to that size). Captures are also kept on the first storage
    // while it has room.
    int picture_width = 2048;
    int picture_height = 1536;
    std::optional<size_t> picture_bytes;
    // The EXIF Orientation written into captures (1: upright). A portrait
    // picture taken with the camera held upright is stored as landscape
    // pixels with 6 (or 8); a portrait picture size gives portrait pixels.
    uint16_t picture_orientation = 1;
    // The capture time in the EXIF block and ObjectInfo; unset: the
    // system's clock. Fixed, two runs give the same bytes.
    std::optional<std::time_t> picture_time;
    size_t max_pending_pictures = 3;  // untransferred pictures kept

    // CheckEvent: the transfer request comes with this poll after a capture
    // (0: never); earlier polls carry other events or nothing.
    uint32_t transfer_request_poll = 3;
    uint16_t transfer_request_type = 4;
    bool check_event_empty_data = false;

    // Shutter button timer in shooting mode (0: never).
    double button_seconds = 3;

    // Viewfinder.
    double fps = 15;  // 0: as fast as asked
    ViewfinderFormat viewfinder_format = ViewfinderFormat::Yuv422;
    int viewfinder_width = 320;
    int viewfinder_height = 240;
    bool viewfinder_no_huffman = false;  // frames without DHT segments
    bool viewfinder_truncated = false;   // frames cut short, no EOI
    bool viewfinder_corrupt = false;     // entropy-coded bytes garbled

    // Properties whose offered values (their enumeration) are narrowed to
    // these, as a camera of fewer choices offers them; the current value
    // becomes the first when it is not among them.
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> offers;

    // Trace entries kept in memory, the most recent ones (0: none). The
    // trace sink still gets every line.
    size_t trace_entries = 4096;
};

class VirtualDevice;

class VirtualCamera {
public:
    VirtualCamera(VirtualDevice& device, std::shared_ptr<Clock> clock, CameraOptions options);
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    const CameraOptions& options() const { return m_options; }
    VirtualDevice& device() { return m_device; }

    // ---- Faults ----
    void addFault(const Fault& fault);
    // Adds faults in the text syntax of faults.h. False (and nothing added)
    // when an entry cannot be read.
    bool addFaults(std::string_view text, std::string* error = nullptr);
    void clearFaults();

    // ---- Camera controls ----
    // Queues event 0xC00B (shutter button pressed) on the CheckEvent queue.
    void pressShutterButton();
    // The next capture's picture is exactly these bytes.
    void setNextPicture(std::vector<uint8_t> bytes);
    // The bytes of the last captured picture (empty before the first).
    std::vector<uint8_t> lastPicture() const;
    size_t pendingPictureCount() const;
    // Objects on the storages (folders and pictures).
    size_t storedObjectCount() const;
    // A stored object's bytes (empty for a folder or an unknown handle).
    std::vector<uint8_t> objectBytes(uint32_t handle) const;
    bool sessionOpen() const;
    bool inShootingMode() const;
    bool viewfinderOn() const;
    uint32_t viewfinderFramesServed() const;

    // Device property values as numbers (uint8/16/32 properties) or text
    // (string properties). nullopt for a property the camera lacks.
    std::optional<uint32_t> property(uint16_t code) const;
    std::optional<std::string> propertyText(uint16_t code) const;
    // Sets a value directly (no checks, no event). False for an unknown
    // code or a value of the wrong kind.
    bool setProperty(uint16_t code, uint32_t value);
    bool setPropertyText(uint16_t code, const std::string& value);
    // A change made on the camera itself (a dial turned): sets the value and
    // queues DevicePropChanged as a host's write would. False as setProperty.
    bool changeOnCamera(uint16_t code, uint32_t value);

    // ---- Trace ----
    // The most recent options().trace_entries entries, oldest first.
    std::vector<TraceEntry> trace() const;
    std::string traceText() const;  // one line per entry, each ending in '\n'
    void clearTrace();
    // Every trace line is also handed to this sink (the bus's trace file).
    void setTraceSink(std::function<void(const std::string& line)> sink);

    // ---- USB face (called by VirtualDevice) ----
    UsbTransferResult usbIn(uint8_t endpoint, uint8_t* buffer, size_t length);
    UsbTransferResult usbOut(uint8_t endpoint, const uint8_t* buffer, size_t length);
    // Still-image class requests on the control pipe.
    UsbTransferResult classRequest(const SetupPacket& setup, uint8_t* data, size_t length);
    // A bus reset: no session, nothing queued on any pipe.
    void busReset();
    // When something that now NAKs will become available without host
    // action (a paced viewfinder frame); nullopt if nothing is waiting.
    std::optional<Micros> nextWakeup() const;

    struct State;  // everything behind the mutex (camera_state.h)

private:
    void handleCommand(uint16_t code, uint32_t tid, const std::vector<uint32_t>& params);
    // A data phase from the host, for the command that waits for one.
    void handleData(uint16_t code, uint32_t tid, const std::vector<uint8_t>& payload);
    void afterAnswer(uint16_t code);

    VirtualDevice& m_device;
    std::shared_ptr<Clock> m_clock;
    const CameraOptions m_options;
    mutable std::mutex m_mutex;
    std::unique_ptr<State> m_state;
};

}  // namespace vcam
