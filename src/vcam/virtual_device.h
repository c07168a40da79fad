// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A device on the virtual bus: its descriptors, its control endpoint and,
// for a camera, the bulk and interrupt endpoints of the virtual camera.
//
// Two faces for the data endpoints:
//  - non-blocking (tryIn/out): one host transfer now, or Nak when the device
//    has nothing to send (a USB bridge that polls, such as usbfs emulation);
//  - blocking (in/outWait): NAKs are retried on the bus clock until the
//    time-out, which a manual clock passes at once.
// A transfer of L bytes takes packets of the endpoint's maximum packet size
// until L bytes are filled or a short (or zero-length) packet ends it; a
// packet that does not fit the rest of the request ends it with Overflow
// (the bytes that fit are delivered, the rest of that packet is lost).
// An unplugged device answers every call with NoDevice. Thread-safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vcam/clock.h"
#include "vcam/usb_types.h"

namespace vcam {

class VirtualCamera;

class VirtualDevice {
public:
    VirtualDevice(DeviceModel model, std::shared_ptr<Clock> clock);
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    const DeviceModel& model() const { return m_model; }
    // The camera behind the data endpoints; null for a device that is not
    // a camera (its data endpoints stall).
    VirtualCamera* camera() { return m_camera.get(); }
    void setCamera(std::unique_ptr<VirtualCamera> camera);

    // A device away for a while (unplugFor) is back once its time has
    // passed on the bus clock.
    bool attached() const;
    void unplug() {
        m_backAt = kNotComingBack;
        m_attached = false;
    }
    // Leaves the bus and comes back after `away`, as a camera switched off
    // and on again: every setting at its default, no session.
    void unplugFor(Micros away);
    // How long until a device away for a while is back, on the bus clock
    // (zero when its time has passed); nothing when it is attached or not
    // coming back.
    std::optional<Micros> backIn() const;
    // Plugs an unplugged device in again, in its default state.
    void replug();

    // Binary descriptors (standard layout, little-endian).
    std::vector<uint8_t> deviceDescriptor() const;
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const;  // with its interfaces and endpoints
    std::vector<uint8_t> stringDescriptor(uint8_t index) const;         // 0: language list; empty if none
    // What the device would be at the other speed; empty for a full-speed
    // device, which has no other speed.
    std::vector<uint8_t> deviceQualifier() const;
    std::vector<uint8_t> otherSpeedConfiguration(uint8_t index) const;

    uint8_t currentAlternate(uint8_t interface_number) const;
    // The settings of the interface that are current, in interface order.
    std::vector<InterfaceModel> currentSettings() const;
    // Endpoint halt (a test or SET_FEATURE halts one; CLEAR_FEATURE clears it).
    void haltEndpoint(uint8_t address);
    bool endpointHalted(uint8_t address) const;
    // A bus reset: the device is back in its default state, every interface
    // on setting 0, no endpoint halted, the camera without a session.
    void busReset();

    // Control transfer on endpoint 0: GET_DESCRIPTOR, GET/SET_CONFIGURATION,
    // GET/SET_INTERFACE, GET_STATUS, SET/CLEAR_FEATURE(ENDPOINT_HALT) and the
    // still-image class requests (Cancel, Device Reset, Get Device Status).
    // data holds the data stage (length = setup.length). Stall for anything
    // else.
    UsbTransferResult control(const SetupPacket& setup, uint8_t* data);

    // Non-blocking data transfers.
    UsbTransferResult tryIn(uint8_t endpoint, uint8_t* buffer, size_t length);
    UsbTransferResult out(uint8_t endpoint, const uint8_t* buffer, size_t length);
    // Blocking data transfers: Timeout (actual 0) when the device NAKed
    // for the whole time-out on the bus clock.
    UsbTransferResult in(uint8_t endpoint, uint8_t* buffer, size_t length, Micros timeout);
    UsbTransferResult outWait(uint8_t endpoint, const uint8_t* buffer, size_t length, Micros timeout);

    Clock& clock() { return *m_clock; }

private:
    std::vector<uint8_t> configurationBytes(uint8_t index, bool other_speed) const;
    UsbTransferResult classRequest(const SetupPacket& setup, uint8_t* data);
    // The standard requests that take more than a line; each stalls what it
    // does not know.
    UsbTransferResult getDescriptor(const SetupPacket& setup, uint8_t* data);
    UsbTransferResult getStatus(const SetupPacket& setup, uint8_t* data);
    UsbTransferResult setInterface(const SetupPacket& setup);
    UsbTransferResult setFeature(const SetupPacket& setup);
    // Endpoint 0, or an endpoint of a current setting.
    bool knownEndpoint(uint16_t index);
    bool knownInterface(uint16_t index) const { return index < m_alternates.size(); }
    const EndpointModel* findEndpoint(uint8_t address) const;
    std::optional<UsbTransferResult> checkEndpoint(uint8_t address, bool in) const;

    const DeviceModel m_model;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<VirtualCamera> m_camera;
    static constexpr int64_t kNotComingBack = -1;
    mutable std::atomic<bool> m_attached{true};
    mutable std::atomic<int64_t> m_backAt{kNotComingBack};  // bus-clock microseconds
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_alternates;  // per interface number
    std::vector<uint8_t> m_halted;      // endpoint addresses
};

}  // namespace vcam
