// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The USB stack interface: everything camera discovery and the PTP transport
// need from a USB host stack, with two implementations chosen at start
// (SNAPDECK_USB): "libusb" for real cameras and "virtual" for the built-in
// virtual camera. The virtual stack is an ordinary implementation: callers
// never ask which one they have.
//
// Handles (UsbDevice, UsbConfiguration, UsbInterface, UsbEndpoint) are owned
// by the stack. A device handle stays valid for the stack's lifetime, even
// after the device has left the bus (its transfers then fail with
// kUsbErrNoDevice); the handles below it stay valid while the device does.
// Nothing here is thread-safe: one caller at a time, as on the GUI thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::usb {

// Stack error numbers ("I/O error" numbers). 0 is success.
enum UsbError : long {
    kUsbErrNone = 0,
    kUsbErrTimeout = 1,   // the device NAKed until the pipe's time-out
    kUsbErrStall = 2,     // endpoint halted
    kUsbErrOverflow = 3,  // the device sent more than the request could take
    kUsbErrNoDevice = 4,  // unplugged
    kUsbErrBusy = 5,      // held by another program or driver
    kUsbErrAccess = 6,    // no permission
    kUsbErrIo = 7,        // other transfer failure
    kUsbErrNotFound = 8,  // no such entity
    kUsbErrNoMem = 9,
    kUsbErrInvalid = 10,  // bad argument
    kUsbErrNotSupported = 11,
};

// Standard endpoint transfer types.
enum class TransferType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct UsbDevice;
struct UsbConfiguration;
struct UsbInterface;
struct UsbEndpoint;
struct UsbPort;  // where a link's transfers come back: the open device
struct UsbPipe;  // an endpoint (or the control endpoint) with its attributes

struct DeviceAttrs {
    uint32_t vendor = 0;
    uint32_t product = 0;
    std::string manufacturer;  // empty when it cannot be read
    std::string product_name;
    std::string serial;          // the serial-number string; empty when it has none
    uint8_t bus = 0;             // where it is: bus number and the hub ports from the root
    std::vector<uint8_t> ports;  // (empty when the stack cannot tell)
    std::vector<UsbConfiguration*> configurations;
};

struct InterfaceAttrs {
    uint8_t number = 0;
    uint8_t interface_class = 0;
    uint8_t subclass = 0;
    uint8_t protocol = 0;
    uint32_t num_endpoints = 0;
    uint8_t alternate_setting = 0;          // the setting this handle describes
    std::vector<UsbInterface*> alternates;  // the interface's other settings
    std::vector<UsbEndpoint*> endpoints;
};

struct EndpointAttrs {
    uint8_t address = 0;  // with the direction bit 0x80
    TransferType type = TransferType::Control;
    uint32_t max_packet_size = 0;
    bool is_in = false;
};

struct PipeAttrs {
    bool allow_short_packets = true;
    bool nak_timeout = true;
    uint32_t nak_timeout_ms = 5000;
};

class UsbStack {
public:
    virtual ~UsbStack() = default;

    // Service-table entry: the name in "Can't open %s v%lu" and its version.
    virtual const char* serviceName() const = 0;
    virtual unsigned long serviceVersion() const { return 1; }
    // Brings the stack up. False when the service is missing (no USB
    // subsystem, library failure); nothing else may then be called.
    virtual bool open() = 0;

    // Bus walk. The list lock is held for the whole walk, a device lock
    // while its attributes are read. nextDevice(nullptr) gives the first
    // device, nullptr ends the walk.
    virtual void lockDeviceList() = 0;
    virtual void unlockDeviceList() = 0;
    virtual UsbDevice* nextDevice(UsbDevice* previous) = 0;
    virtual void lockDevice(UsbDevice* device) = 0;
    virtual void unlockDevice(UsbDevice* device) = 0;

    // Attribute reads. They do not block on the device for long; a string
    // that cannot be read comes back empty. After deviceAttrs(), lastError()
    // says why the strings are missing (kUsbErrAccess: no permission; the
    // other attributes are still there), kUsbErrNone when nothing failed.
    virtual DeviceAttrs deviceAttrs(UsbDevice* device) = 0;
    // The current setting of each interface of the configuration.
    virtual std::vector<UsbInterface*> interfaces(UsbConfiguration* configuration) = 0;
    virtual InterfaceAttrs interfaceAttrs(UsbInterface* interface) = 0;
    virtual EndpointAttrs endpointAttrs(UsbEndpoint* endpoint) = 0;

    // First device on the bus (after start, or from the beginning when
    // start is null) with these IDs, or null.
    virtual UsbDevice* findDevice(UsbDevice* start, uint32_t vendor, uint32_t product) = 0;

    // The stack's allocator: cleared memory, or null.
    virtual void* allocVec(size_t size) = 0;
    virtual void freeVec(void* block) = 0;

    // A port for a device's pipes; null on failure.
    virtual UsbPort* createPort(UsbDevice* device) = 0;
    virtual void deletePort(UsbPort* port) = 0;
    // A pipe on an endpoint of the device, or on the control endpoint when
    // endpoint is null. Null on failure; lastError() says why.
    virtual UsbPipe* allocPipe(UsbDevice* device, UsbPort* port, UsbEndpoint* endpoint) = 0;
    virtual void freePipe(UsbPipe* pipe) = 0;
    virtual void setPipeAttrs(UsbPipe* pipe, const PipeAttrs& attrs) = 0;
    // Switches the interface that the setting belongs to, over the control
    // pipe. Returns an error number.
    virtual long setAlternateSetting(UsbPipe* control, UsbInterface* setting) = 0;

    // One synchronous transfer on a bulk or interrupt pipe, in the pipe's
    // direction, of at most length bytes. Blocks until the transfer ends or
    // the pipe's NAK time-out passes. Returns an error number; *actual gets
    // the bytes moved (also when the transfer failed part-way).
    virtual long transfer(UsbPipe* pipe, void* buffer, size_t length, size_t* actual) = 0;
    // Like transfer() with a time-out of its own for this call only (the
    // event read's short wait).
    virtual long transferTimeout(UsbPipe* pipe, void* buffer, size_t length, size_t* actual, uint32_t timeout_ms) = 0;

    // Whether the device is still on the bus: a fresh walk of the bus,
    // without touching the device.
    virtual bool deviceAttached(UsbDevice* device);
    // Whether devices have arrived or left since the last call. A stack
    // that hears of them from the system (hotplug) answers from what it
    // heard, without blocking; one that cannot tell always says true, and
    // the caller walks the bus.
    virtual bool busChanged() { return true; }
    // A descriptor that becomes readable when busChanged() may have news,
    // for a caller that sleeps in poll() between looks; each busChanged()
    // call takes what made it readable. -1 when the stack cannot tell: the
    // caller then looks every kCameraWatchMs.
    virtual int changeFd() { return -1; }

    // The error of the last failed call that returns no error number.
    virtual long lastError() const = 0;
    // What the stack knows beyond UsbErrorText(lastError()) about that
    // failure, in plain words (who holds the camera, which node lacks
    // permission, why an interface is refused); empty when it has nothing
    // to add or the call succeeded. Set with lastError() by deviceAttrs(),
    // createPort() and allocPipe(). Does not block.
    virtual std::string lastErrorReason() const { return {}; }
};

// Text of a stack error number, or fallback when the number is unknown.
const char* UsbErrorText(long error, const char* fallback = "Unknown Error");

// The stack selected by the value of SNAPDECK_USB ("libusb" when null or
// empty, "virtual"). Null for an unknown name.
std::unique_ptr<UsbStack> CreateUsbStack(const char* name);

}  // namespace platform::usb
