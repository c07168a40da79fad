// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/virtual_bus.h"

#include <cstdlib>
#include <string>

#include "vcam/settings.h"

namespace vcam {
namespace {

// The interrupt endpoint is polled every 16 ms: 2^(8-1) microframes of
// 125 us at high speed, 16 frames of 1 ms at full speed.
constexpr uint8_t kPollHighSpeed = 8;
constexpr uint8_t kPollFullSpeed = 16;

// Builds the descriptors the device shows the host. The third endpoint depends on the layout, and
// a non-zero initial_alternate adds a second setting after setting 0.
DeviceModel CameraModel(const CameraOptions& o, size_t number) {
    DeviceModel m;
    m.vendor = o.vendor;
    m.product = o.product;
    m.high_speed = o.high_speed;
    m.manufacturer = "Canon Inc.";
    m.product_name = "Canon Virtual Camera";
    m.serial = o.serial.empty() ? "VC" + std::to_string(1000 + number) : o.serial;
    const uint16_t bulk = o.high_speed ? 512 : 64;
    const uint8_t poll = o.high_speed ? kPollHighSpeed : kPollFullSpeed;
    InterfaceModel s0{0, 0, 6, 1, 1, {{0x81, EndpointType::Bulk, bulk, 0}, {0x02, EndpointType::Bulk, bulk, 0}}};
    switch (o.endpoints) {
    case EndpointLayout::Standard:
        s0.endpoints.push_back({0x83, EndpointType::Interrupt, o.interrupt_packet_size, poll});
        break;
    case EndpointLayout::MissingInterrupt: s0.endpoints.push_back({0x84, EndpointType::Bulk, bulk, 0}); break;
    case EndpointLayout::InterruptOut:
        s0.endpoints.push_back({0x03, EndpointType::Interrupt, o.interrupt_packet_size, poll});
        break;
    }
    ConfigurationModel c;
    c.settings.push_back(s0);
    if (o.initial_alternate != 0) {
        InterfaceModel s1 = s0;
        s1.alternate = o.initial_alternate;
        // Index 2 exists because each layout case above pushes a third endpoint; a new layout that
        // pushed none would make this write past the end of the vector.
        s1.endpoints[2] = {0x85, EndpointType::Isochronous, 256, 1};
        c.settings.push_back(s1);
    }
    m.configurations.push_back(c);
    return m;
}

// Starts from a complete Canon still-image interface and lets each case spoil one trait, so host
// code that skips that check could take the decoy for a camera.
DeviceModel DecoyModel(Decoy d) {
    DeviceModel m;
    m.vendor = 0x04A9;
    m.product = 0x1900;
    m.manufacturer = "Canon Inc.";
    InterfaceModel s{0,
                     0,
                     6,
                     1,
                     1,
                     {{0x81, EndpointType::Bulk, 512, 0},
                      {0x02, EndpointType::Bulk, 512, 0},
                      {0x83, EndpointType::Interrupt, 64, kPollHighSpeed}}};
    switch (d) {
    case Decoy::CanonWithoutStillImage:
        m.product_name = "Canon Virtual Printer";
        s.interface_class = 0xFF;
        s.subclass = s.protocol = 0;
        break;
    case Decoy::OtherVendorStillImage:
        m.vendor = 0x04B0;
        m.product = 0x0400;
        m.manufacturer = "Other Maker";
        m.product_name = "Virtual Still Camera";
        break;
    case Decoy::WrongEndpointCount:
        m.product_name = "Canon Virtual Scanner";
        s.endpoints.pop_back();
        break;
    }
    m.configurations.push_back(ConfigurationModel{1, {s}});
    return m;
}

}  // namespace

VirtualBus::VirtualBus(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

VirtualBus::~VirtualBus() = default;

std::shared_ptr<VirtualBus> VirtualBus::FromEnvironment(const CameraOptions& defaults) {
    auto bus = std::make_shared<VirtualBus>();
    std::vector<std::string> unread;
    const BusSettings settings = SettingsFromEnvironment(&unread, defaults);
    // Opened before anything is noted, because writeTrace drops lines while no file is open.
    if (!settings.trace.empty()) bus->setTraceFile(settings.trace);
    for (const std::string& entry : unread) {
        TraceEntry note;
        note.note = "settings: cannot read '" + entry + "', default kept";
        bus->writeTrace(FormatTraceLine(note));
    }
    // Decoys go in first, so devices() lists them ahead of the cameras.
    for (Decoy d : settings.decoys) bus->addDecoy(d);
    for (int i = 0; i < settings.cameras; ++i) {
        VirtualCamera& cam = bus->addCamera(settings.camera);
        std::string error;
        // The same fault text is parsed for each camera. If it cannot be read, the camera stays
        // plugged in without these faults, and the note is written once per camera.
        if (!settings.faults.empty() && !cam.addFaults(settings.faults, &error)) {
            TraceEntry note;
            note.note = "faults: cannot read '" + error + "', none applied";
            bus->writeTrace(FormatTraceLine(note));
        }
    }
    return bus;
}

VirtualCamera& VirtualBus::addCamera(const CameraOptions& options) {
    std::lock_guard lock(m_mutex);
    CameraOptions o = options;
    // Filled in before the model and the camera are made, so both see the same serial. Only
    // cameras count: with none given, the first gets VC1000 and the second VC1001, whatever decoys
    // were added.
    if (o.serial.empty()) o.serial = "VC" + std::to_string(1000 + m_cameras.size());
    auto device = std::make_unique<VirtualDevice>(CameraModel(o, m_cameras.size()), m_clock);
    // A standard SET_INTERFACE request for interface 0, as a host would send it, selects the
    // alternate setting before a camera is attached to the device.
    if (o.initial_alternate != 0) {
        SetupPacket set{0x01, kReqSetInterface, o.initial_alternate, 0, 0};
        device->control(set, nullptr);
    }
    auto camera = std::make_unique<VirtualCamera>(*device, m_clock, o);
    // Taken before ownership moves to the device; m_cameras holds only this plain pointer, which
    // relies on m_devices keeping the device.
    VirtualCamera* cam = camera.get();
    cam->setTraceSink([this](const std::string& line) { writeTrace(line); });
    device->setCamera(std::move(camera));
    m_devices.push_back(std::move(device));
    m_cameras.push_back(cam);
    return *cam;
}

VirtualDevice& VirtualBus::addDecoy(Decoy decoy) {
    std::lock_guard lock(m_mutex);
    // No camera is attached and m_cameras stays as it is, so decoys do not shift camera indices.
    m_devices.push_back(std::make_unique<VirtualDevice>(DecoyModel(decoy), m_clock));
    return *m_devices.back();
}

std::vector<VirtualDevice*> VirtualBus::devices() const {
    std::lock_guard lock(m_mutex);
    std::vector<VirtualDevice*> out;
    for (const auto& d : m_devices) out.push_back(d.get());
    return out;
}

VirtualCamera* VirtualBus::camera(size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_cameras.size() ? m_cameras[index] : nullptr;
}

void VirtualBus::setTraceFile(const std::string& path) {
    std::lock_guard lock(m_traceMutex);
    // An ofstream that is already open fails to open again, so the old file is closed first.
    m_trace.close();
    if (!path.empty()) m_trace.open(path, std::ios::app);
}

void VirtualBus::writeTrace(const std::string& line) {
    std::lock_guard lock(m_traceMutex);
    // Flushed per line, so lines already written are not lost in the stream's buffer if the
    // process ends abruptly.
    if (m_trace.is_open()) m_trace << line << '\n' << std::flush;
}

}  // namespace vcam
