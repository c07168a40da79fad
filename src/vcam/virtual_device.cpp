// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/virtual_device.h"

#include <algorithm>
#include <cstring>

#include "vcam/virtual_camera.h"

namespace vcam {
namespace {

// Answers USB requests from a DeviceModel: descriptors are built as bytes on demand, and control()
// splits a setup packet and hands it to the standard or class handlers. Data transfers pass
// checkEndpoint() and then reach the camera; in() and outWait() repeat them on the bus clock while
// the answer is Nak. m_mutex guards the current alternates and the halted endpoints, and it is
// released before the camera is called. Requests and endpoints work on the first configuration.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Cuts the answer to what the host asked for: an 18-byte device descriptor read with length 8
// delivers 8 bytes and is still Ok.
UsbTransferResult CopyOut(const std::vector<uint8_t>& bytes, uint8_t* data, size_t length) {
    const size_t n = std::min(bytes.size(), length);
    if (n) memcpy(data, bytes.data(), n);
    return {UsbResult::Ok, n};
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x));
    Put16(v, static_cast<uint16_t>(x >> 16));
}

// Keeps a wait for a due frame from spinning on a clock that has not moved.
constexpr Micros kMinWait{100};

// A high-speed endpoint as the same device describes it at full speed:
// bulk packets of 64 bytes, interrupt periods in frames of 1 ms in place of
// 2^(n-1) microframes of 125 us, isochronous ones 2^(n-1) frames.
EndpointModel AtFullSpeed(EndpointModel e) {
    switch (e.type) {
    case EndpointType::Bulk: e.max_packet_size = 64; break;
    case EndpointType::Interrupt: {
        e.max_packet_size = std::min<uint16_t>(e.max_packet_size, 64);
        // Interval 8 means 2^7 = 128 microframes, which is 16 frames. Interval 12 gives 2048 / 8 =
        // 256 and is held at 255, the most one byte takes; interval 0 ends as 1.
        const uint32_t micro = e.interval ? 1u << std::min(e.interval - 1, 15) : 1;
        e.interval = static_cast<uint8_t>(std::clamp<uint32_t>(micro / 8, 1, 255));
        break;
    }
    case EndpointType::Isochronous:
        e.max_packet_size = std::min<uint16_t>(e.max_packet_size, 1023);
        // Eight microframes make a frame, so the exponent drops by 3: interval 7 (64 microframes)
        // becomes 4 (2^3 = 8 frames).
        e.interval = static_cast<uint8_t>(std::max(e.interval - 3, 1));
        break;
    case EndpointType::Control: e.max_packet_size = 64; break;
    }
    return e;
}

}  // namespace

VirtualDevice::VirtualDevice(DeviceModel model, std::shared_ptr<Clock> clock)
    : m_model(std::move(model)), m_clock(std::move(clock)) {
    // m_alternates is indexed by interface number, so interfaces 0 and 2 give three entries. Its
    // size is fixed from here on, which lets knownInterface() read it without the mutex.
    for (const auto& c : m_model.configurations)
        for (const auto& s : c.settings)
            if (s.number >= m_alternates.size()) m_alternates.resize(s.number + 1u, 0);
}

// Defined here because the header only forward-declares VirtualCamera, and unique_ptr needs the
// complete type to delete it.
VirtualDevice::~VirtualDevice() = default;

void VirtualDevice::setCamera(std::unique_ptr<VirtualCamera> camera) { m_camera = std::move(camera); }

std::vector<uint8_t> VirtualDevice::deviceDescriptor() const {
    std::vector<uint8_t> d = {18, 1};
    Put16(d, m_model.high_speed ? 0x0200 : 0x0110);
    d.insert(d.end(), {0, 0, 0, 64});  // class per interface, EP0 packet size 64
    Put16(d, m_model.vendor);
    Put16(d, m_model.product);
    Put16(d, m_model.bcd_device);
    // These string indexes must match stringDescriptor(). A serial index of 0 tells the host that
    // there is none.
    d.insert(d.end(), {1, 2, static_cast<uint8_t>(m_model.serial.empty() ? 0 : 3),
                       static_cast<uint8_t>(m_model.configurations.size())});
    return d;
}

std::vector<uint8_t> VirtualDevice::configurationDescriptor(uint8_t index) const {
    return configurationBytes(index, false);
}

std::vector<uint8_t> VirtualDevice::otherSpeedConfiguration(uint8_t index) const {
    if (!m_model.high_speed) return {};
    return configurationBytes(index, true);
}

std::vector<uint8_t> VirtualDevice::deviceQualifier() const {
    if (!m_model.high_speed) return {};
    std::vector<uint8_t> d = {10, kDescDeviceQualifier};
    Put16(d, 0x0200);
    d.insert(d.end(), {0, 0, 0, 64, static_cast<uint8_t>(m_model.configurations.size()), 0});
    return d;
}

std::vector<uint8_t> VirtualDevice::configurationBytes(uint8_t index, bool other_speed) const {
    if (index >= m_model.configurations.size()) return {};
    const ConfigurationModel& c = m_model.configurations[index];
    // The two zeros hold the place of the total length, known only once everything is appended.
    std::vector<uint8_t> d = {9, other_speed ? kDescOtherSpeedConfiguration : kDescConfiguration, 0, 0};
    uint8_t interfaces = 0;
    // Alternate settings share an interface number, so an interface is counted by its setting 0.
    for (const auto& s : c.settings)
        if (s.alternate == 0) ++interfaces;
    d.insert(d.end(), {interfaces, c.value, 0, 0xC0, 1});  // self-powered, 2 mA
    for (const auto& s : c.settings) {
        d.insert(d.end(), {9, 4, s.number, s.alternate, static_cast<uint8_t>(s.endpoints.size()), s.interface_class,
                           s.subclass, s.protocol, 0});
        for (const auto& e : s.endpoints) {
            const EndpointModel f = other_speed ? AtFullSpeed(e) : e;
            d.insert(d.end(), {7, 5, f.address, static_cast<uint8_t>(f.type)});
            Put16(d, f.max_packet_size);
            d.push_back(f.interval);
        }
    }
    // Low byte first: one interface with three endpoints gives 9 + 9 + 3 * 7 = 39, so bytes 39 and
    // 0.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

std::vector<uint8_t> VirtualDevice::stringDescriptor(uint8_t index) const {
    if (index == 0) return {4, 3, 0x09, 0x04};
    const std::string* s = index == 1   ? &m_model.manufacturer
                           : index == 2 ? &m_model.product_name
                           : index == 3 ? &m_model.serial
                                        : nullptr;
    if (!s || s->empty()) return {};
    // The length field is one byte: 126 characters give 2 + 2 * 126 = 254, and 127 would give 256.
    // Longer strings are cut.
    const size_t chars = std::min<size_t>(s->size(), 126);
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * chars), 3};
    // Going through uint8_t keeps a char above 0x7F from being sign-extended when it is widened to
    // 16 bits.
    for (size_t i = 0; i < chars; ++i) Put16(d, static_cast<uint8_t>((*s)[i]));
    return d;
}

uint8_t VirtualDevice::currentAlternate(uint8_t interface_number) const {
    std::lock_guard lock(m_mutex);
    return interface_number < m_alternates.size() ? m_alternates[interface_number] : 0;
}

std::vector<InterfaceModel> VirtualDevice::currentSettings() const {
    std::vector<InterfaceModel> out;
    if (m_model.configurations.empty()) return out;
    std::lock_guard lock(m_mutex);
    for (const auto& s : m_model.configurations[0].settings)
        if (s.number < m_alternates.size() && s.alternate == m_alternates[s.number]) out.push_back(s);
    return out;
}

void VirtualDevice::haltEndpoint(uint8_t address) {
    std::lock_guard lock(m_mutex);
    // An address is listed once at most, so Get Device Status reports it a single time however
    // often it was halted.
    if (std::find(m_halted.begin(), m_halted.end(), address) == m_halted.end()) m_halted.push_back(address);
}

bool VirtualDevice::endpointHalted(uint8_t address) const {
    std::lock_guard lock(m_mutex);
    return std::find(m_halted.begin(), m_halted.end(), address) != m_halted.end();
}

// The return is lazy: nothing happens when the time passes, and the first call here after that
// moment does the replug, although the method is const.
bool VirtualDevice::attached() const {
    if (m_attached) return true;
    // The exchange below expects the value read here. When two threads see the time pass, it
    // succeeds for one of them, so replug() runs once.
    int64_t back = m_backAt.load();
    if (back == kNotComingBack || m_clock->now().count() < back) return false;
    // Whoever sees the time pass first plugs it in.
    if (m_backAt.compare_exchange_strong(back, kNotComingBack)) const_cast<VirtualDevice*>(this)->replug();
    return m_attached;
}

void VirtualDevice::unplugFor(Micros away) {
    // Stored before the device goes, so whoever sees it detached finds the time too. At 1000 us,
    // away = 500 stores 1500.
    m_backAt = (m_clock->now() + away).count();
    m_attached = false;
}

std::optional<Micros> VirtualDevice::backIn() const {
    const int64_t back = m_backAt.load();
    if (m_attached || back == kNotComingBack) return std::nullopt;
    // Zero when the time has passed but no attached() call has brought the device back yet.
    return std::max(Micros(0), Micros(back) - m_clock->now());
}

void VirtualDevice::replug() {
    m_backAt = kNotComingBack;
    // Must precede busReset(), which does nothing on a detached device.
    m_attached = true;
    busReset();
}

void VirtualDevice::busReset() {
    if (!m_attached) return;
    {
        std::lock_guard lock(m_mutex);
        std::fill(m_alternates.begin(), m_alternates.end(), 0);
        m_halted.clear();
    }
    if (m_camera) m_camera->busReset();
}

// The caller holds m_mutex, which is not recursive, so no lock is taken here. The pointer leads
// into the constant model and stays valid after the lock is released.
const EndpointModel* VirtualDevice::findEndpoint(uint8_t address) const {
    if (m_model.configurations.empty()) return nullptr;
    for (const auto& s : m_model.configurations[0].settings)
        if (s.number < m_alternates.size() && s.alternate == m_alternates[s.number])
            for (const auto& e : s.endpoints)
                if (e.address == address) return &e;
    return nullptr;
}

// The gate before a data transfer: nothing means go on, a value is the final answer. m_halted is
// searched directly because endpointHalted() would lock m_mutex a second time.
std::optional<UsbTransferResult> VirtualDevice::checkEndpoint(uint8_t address, bool in) const {
    if (!m_attached) return UsbTransferResult{UsbResult::NoDevice, 0};
    std::lock_guard lock(m_mutex);
    const EndpointModel* e = findEndpoint(address);
    if (!e || e->isIn() != in || !m_camera || std::find(m_halted.begin(), m_halted.end(), address) != m_halted.end())
        return UsbTransferResult{UsbResult::Stall, 0};
    return std::nullopt;
}

UsbTransferResult VirtualDevice::control(const SetupPacket& s, uint8_t* data) {
    if (!m_attached) return {UsbResult::NoDevice, 0};
    // A request_type of 0xA1, for example, splits into to_host, kind 1 and recipient 1, the
    // interface.
    const bool to_host = s.request_type & 0x80;
    const uint8_t kind = (s.request_type >> 5) & 3;  // 0 standard, 1 class
    const uint8_t recipient = s.request_type & 0x1F;
    if (kind == 1) return classRequest(s, data);
    if (kind != 0) return {UsbResult::Stall, 0};
    auto byte = [&](uint8_t v) { return CopyOut({v}, data, s.length); };
    switch (s.request) {
    case kReqGetDescriptor: return getDescriptor(s, data);
    case kReqGetConfiguration:
        if (!to_host) break;
        return byte(m_model.configurations.empty() ? 0 : m_model.configurations[0].value);
    case kReqSetConfiguration:
        if (to_host) break;
        if (s.value == 0 || (!m_model.configurations.empty() && s.value == m_model.configurations[0].value))
            return {UsbResult::Ok, 0};
        break;
    case kReqGetStatus: return getStatus(s, data);
    case kReqGetInterface:
        // The 16-bit index is checked before it is narrowed; otherwise 0x0100 would pass for
        // interface 0.
        if (!to_host || recipient != 1 || !knownInterface(s.index)) break;
        return byte(currentAlternate(static_cast<uint8_t>(s.index)));
    case kReqSetInterface: return setInterface(s);
    case kReqSetFeature:
    case kReqClearFeature: return setFeature(s);
    default: break;
    }
    return {UsbResult::Stall, 0};
}

bool VirtualDevice::knownEndpoint(uint16_t index) {
    std::lock_guard lock(m_mutex);
    return (index & 0x7F) == 0 || findEndpoint(static_cast<uint8_t>(index)) != nullptr;
}

UsbTransferResult VirtualDevice::getDescriptor(const SetupPacket& s, uint8_t* data) {
    const bool to_host = s.request_type & 0x80;
    const uint8_t recipient = s.request_type & 0x1F;
    if (!to_host || recipient != 0) return {UsbResult::Stall, 0};
    // The high byte picks the type, the low byte the index: 0x0302 is string 2.
    const uint8_t type = static_cast<uint8_t>(s.value >> 8), index = static_cast<uint8_t>(s.value);
    std::vector<uint8_t> d = type == kDescDevice                    ? deviceDescriptor()
                             : type == kDescConfiguration           ? configurationDescriptor(index)
                             : type == kDescString                  ? stringDescriptor(index)
                             : type == kDescDeviceQualifier         ? deviceQualifier()
                             : type == kDescOtherSpeedConfiguration ? otherSpeedConfiguration(index)
                                                                    : std::vector<uint8_t>{};
    // The builders return an empty vector for what the device does not have, so this check covers
    // an unknown type, index or speed.
    if (d.empty()) return {UsbResult::Stall, 0};
    return CopyOut(d, data, s.length);
}

UsbTransferResult VirtualDevice::getStatus(const SetupPacket& s, uint8_t* data) {
    const bool to_host = s.request_type & 0x80;
    const uint8_t recipient = s.request_type & 0x1F;
    if (!to_host || s.value != 0) return {UsbResult::Stall, 0};
    // Bit 0 carries the answer: self-powered for the device, halted for an endpoint. An interface
    // reports 0.
    uint8_t status = 0;
    if (recipient == 0)
        status = 1;  // self-powered, no remote wake-up
    else if (recipient == 1 && knownInterface(s.index))
        status = 0;
    else if (recipient == 2 && knownEndpoint(s.index))
        status = endpointHalted(static_cast<uint8_t>(s.index));
    else
        return {UsbResult::Stall, 0};
    return CopyOut({status, 0}, data, s.length);
}

UsbTransferResult VirtualDevice::setInterface(const SetupPacket& s) {
    const bool to_host = s.request_type & 0x80;
    const uint8_t recipient = s.request_type & 0x1F;
    if (to_host || recipient != 1 || m_model.configurations.empty()) return {UsbResult::Stall, 0};
    // Both 16-bit fields are compared in full, so a match proves that the number lies inside
    // m_alternates and that the alternate fits a byte.
    for (const auto& set : m_model.configurations[0].settings)
        if (set.number == s.index && set.alternate == s.value) {
            std::lock_guard lock(m_mutex);
            m_alternates[set.number] = static_cast<uint8_t>(s.value);
            m_halted.clear();  // a new setting starts with its endpoints running
            return {UsbResult::Ok, 0};
        }
    return {UsbResult::Stall, 0};
}

// Set and clear feature. Halt is the only feature: the device has no remote
// wake-up, and endpoint 0 cannot be halted on request.
UsbTransferResult VirtualDevice::setFeature(const SetupPacket& s) {
    const bool to_host = s.request_type & 0x80;
    const uint8_t recipient = s.request_type & 0x1F;
    if (to_host || recipient != 2 || s.value != kFeatureEndpointHalt || (s.index & 0x7F) == 0 ||
        !knownEndpoint(s.index))
        return {UsbResult::Stall, 0};
    // haltEndpoint() takes the mutex itself, so only the clear branch locks here. Clearing an
    // endpoint that is not halted is Ok too.
    if (s.request == kReqSetFeature) {
        haltEndpoint(static_cast<uint8_t>(s.index));
    } else {
        std::lock_guard lock(m_mutex);
        std::erase(m_halted, static_cast<uint8_t>(s.index));
    }
    return {UsbResult::Ok, 0};
}

UsbTransferResult VirtualDevice::classRequest(const SetupPacket& s, uint8_t* data) {
    const bool to_host = s.request_type & 0x80;
    bool still_image = false;
    // Class 6 is the USB still-image class, and the interface must have it in its current setting.
    for (const InterfaceModel& i : currentSettings())
        if (i.number == s.index && i.interface_class == 6) still_image = true;
    if (!m_camera || (s.request_type & 0x1F) != 1 || !still_image || s.value != 0) return {UsbResult::Stall, 0};
    switch (s.request) {
    case kReqStillCancel:
        // The data stage is a two-byte code, low byte first, and a four-byte transaction ID.
        // Length and pointer are tested before data is read; a break leads to the stall at the
        // end.
        if (to_host || s.length != 6 || !data || (data[0] | data[1] << 8) != kStillCancelCode) break;
        return m_camera->classRequest(s, data, s.length);
    case kReqStillReset: {
        if (to_host || s.length != 0) break;
        UsbTransferResult r = m_camera->classRequest(s, data, 0);
        std::lock_guard lock(m_mutex);
        m_halted.clear();
        return r;
    }
    case kReqStillGetStatus: {
        if (!to_host) break;
        uint8_t camera[4] = {};
        // Only bytes 2 and 3 of the camera's answer are passed on; the length is worked out again
        // below, since the halted endpoints extend it.
        m_camera->classRequest(s, camera, sizeof camera);
        // Length, the response code, then the halted data endpoints.
        std::vector<uint8_t> status = {0, 0, camera[2], camera[3]};
        {
            std::lock_guard lock(m_mutex);
            // Four bytes for each endpoint. With 0x81 halted the answer is 8 bytes long: 08 00,
            // the code, then 81 00 00 00.
            for (uint8_t address : m_halted) Put32(status, address);
        }
        status[0] = static_cast<uint8_t>(status.size());
        return CopyOut(status, data, s.length);
    }
    case kReqStillGetExtendedEventData:
        // Optional, and no event of this camera carries more than the
        // interrupt container's three parameters.
        break;
    default: break;
    }
    return {UsbResult::Stall, 0};
}

UsbTransferResult VirtualDevice::tryIn(uint8_t endpoint, uint8_t* buffer, size_t length) {
    if (auto r = checkEndpoint(endpoint, true)) return *r;
    return m_camera->usbIn(endpoint, buffer, length);
}

UsbTransferResult VirtualDevice::out(uint8_t endpoint, const uint8_t* buffer, size_t length) {
    if (auto r = checkEndpoint(endpoint, false)) return *r;
    return m_camera->usbOut(endpoint, buffer, length);
}

UsbTransferResult VirtualDevice::in(uint8_t endpoint, uint8_t* buffer, size_t length, Micros timeout) {
    const Micros deadline = m_clock->now() + timeout;
    for (;;) {
        // Tried before the clock is looked at, so a time-out of 0 still makes one attempt. A
        // device unplugged during the wait ends it with NoDevice on the next try.
        UsbTransferResult r = tryIn(endpoint, buffer, length);
        if (r.result != UsbResult::Nak) return r;
        const Micros now = m_clock->now();
        if (now >= deadline) return {UsbResult::Timeout, 0};
        Micros wake = deadline;
        // With now at 2000 and the deadline at 10000, a wake-up at 5000 is taken as it is, and an
        // overdue one at 1500 becomes 2100. A Nak comes only from the camera, so m_camera is set
        // here.
        if (auto w = m_camera->nextWakeup(); w && *w < wake) wake = std::min(deadline, std::max(*w, now + kMinWait));
        m_clock->sleepUntil(wake);
    }
}

UsbTransferResult VirtualDevice::outWait(uint8_t endpoint, const uint8_t* buffer, size_t length, Micros timeout) {
    const Micros deadline = m_clock->now() + timeout;
    for (;;) {
        UsbTransferResult r = out(endpoint, buffer, length);
        if (r.result != UsbResult::Nak) return r;
        if (m_clock->now() >= deadline) return {UsbResult::Timeout, 0};
        // The camera is not asked for a wake-up here: the wait runs to the deadline, where the
        // transfer is tried once more before Timeout.
        m_clock->sleepUntil(deadline);
    }
}

}  // namespace vcam
