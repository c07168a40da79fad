// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The USB side of a virtual device: its descriptors as a model, and the
// results of the transfers it takes part in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

enum class UsbResult {
    Ok,
    Nak,       // nothing now (non-blocking calls only)
    Timeout,   // NAKed until the time-out (blocking calls only)
    Stall,     // endpoint halted, or a control request the device refuses
    Overflow,  // a packet did not fit the rest of the request (babble)
    NoDevice,  // unplugged
};

struct UsbTransferResult {
    UsbResult result = UsbResult::Ok;
    size_t actual = 0;  // bytes moved, also on Overflow
};

enum class EndpointType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct EndpointModel {
    uint8_t address = 0;  // direction bit 0x80 for IN
    EndpointType type = EndpointType::Bulk;
    uint16_t max_packet_size = 512;
    uint8_t interval = 0;
    bool isIn() const { return address & 0x80; }
};

struct InterfaceModel {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interface_class = 6;
    uint8_t subclass = 1;
    uint8_t protocol = 1;
    std::vector<EndpointModel> endpoints;
};

struct ConfigurationModel {
    uint8_t value = 1;
    // Every setting of every interface, in descriptor order.
    std::vector<InterfaceModel> settings;
};

struct DeviceModel {
    uint16_t vendor = 0x04A9;
    uint16_t product = 0;
    uint16_t bcd_device = 0x0001;
    bool high_speed = true;
    std::string manufacturer;
    std::string product_name;
    std::string serial;
    std::vector<ConfigurationModel> configurations;
};

// A control request's setup stage.
struct SetupPacket {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// Standard requests and the still-image class requests a device answers.
inline constexpr uint8_t kReqGetStatus = 0x00;
inline constexpr uint8_t kReqClearFeature = 0x01;
inline constexpr uint8_t kReqSetFeature = 0x03;
inline constexpr uint8_t kReqGetDescriptor = 0x06;
inline constexpr uint8_t kReqGetConfiguration = 0x08;
inline constexpr uint8_t kReqSetConfiguration = 0x09;
inline constexpr uint8_t kReqGetInterface = 0x0A;
inline constexpr uint8_t kReqSetInterface = 0x0B;
inline constexpr uint8_t kReqStillCancel = 0x64;
inline constexpr uint8_t kReqStillGetExtendedEventData = 0x65;
inline constexpr uint8_t kReqStillReset = 0x66;
inline constexpr uint8_t kReqStillGetStatus = 0x67;
inline constexpr uint16_t kFeatureEndpointHalt = 0;
inline constexpr uint16_t kStillCancelCode = 0x4001;  // the Cancel request's data: code, then transaction ID

// Descriptor types.
inline constexpr uint8_t kDescDevice = 1;
inline constexpr uint8_t kDescConfiguration = 2;
inline constexpr uint8_t kDescString = 3;
inline constexpr uint8_t kDescDeviceQualifier = 6;
inline constexpr uint8_t kDescOtherSpeedConfiguration = 7;

}  // namespace vcam
