// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/virtual_camera.h"

#include "vcam/camera_state.h"
#include "vcam/ptp_codes.h"
#include "vcam/virtual_device.h"

namespace vcam {

using namespace detail;

// Sets up a camera's state from its options and gives tests and the bus their controls over it.
// The State behind m_mutex is the one the USB calls work on, so faults and property values set
// here act on later transfers. Options that faults can change are copied into State, because
// m_options is const. The getters return copies made under the lock, so a caller never holds a
// pointer into changing state.
VirtualCamera::VirtualCamera(VirtualDevice& device, std::shared_ptr<Clock> clock, CameraOptions options)
    : m_device(device), m_clock(std::move(clock)), m_options(std::move(options)), m_state(std::make_unique<State>()) {
    State& s = *m_state;
    // The same sizes CameraModel writes into the bulk endpoint descriptors, so both must change
    // together.
    s.bulk.packetSize = m_options.high_speed ? 512 : 64;
    s.interrupt.packetSize = std::max<uint16_t>(m_options.interrupt_packet_size, 1);
    s.props = MakeProperties(m_options);
    s.transferPoll = m_options.transfer_request_poll;
    s.transferType = m_options.transfer_request_type;
    s.checkEventEmptyData = m_options.check_event_empty_data;
    // Seconds to microseconds, any fraction cut off: 3 becomes 3,000,000.
    s.period = Micros(static_cast<Micros::rep>(m_options.button_seconds * 1e6));
    s.traceCapacity = m_options.trace_entries;
}

VirtualCamera::~VirtualCamera() = default;

// Kinds that change a standing condition are written to State at once; the rest queue up in
// faults. A hang needs no trigger: usbIn and usbOut answer Nak from the next call.
void VirtualCamera::addFault(const Fault& fault) {
    std::lock_guard lock(m_mutex);
    State& s = *m_state;
    switch (fault.kind) {
    case Fault::Kind::Hang: s.hung = true; break;
    case Fault::Kind::CheckEventEmptyData: s.checkEventEmptyData = true; break;
    case Fault::Kind::TransferRequestPoll: s.transferPoll = fault.count; break;
    case Fault::Kind::TransferRequestType: s.transferType = static_cast<uint16_t>(fault.value); break;
    default: s.faults.push_back(fault); break;
    }
}

// Parses the whole text before adding the first fault. It must not hold m_mutex while calling
// addFault, which locks it too: one thread cannot take a std::mutex twice. A transfer may
// therefore run between two of the faults.
bool VirtualCamera::addFaults(std::string_view text, std::string* error) {
    std::vector<Fault> faults;
    if (!ParseFaults(text, &faults, error)) return false;
    for (const Fault& f : faults) addFault(f);
    return true;
}

// Also ends a hang and cancels a hang, unplug or replug still waiting for the bulk pipe to drain.
// CheckEvent settings that addFault has overwritten keep their new values.
void VirtualCamera::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_state->faults.clear();
    m_state->hung = false;
    m_state->afterDrain = State::AfterDrain::Nothing;
}

void VirtualCamera::pressShutterButton() {
    std::lock_guard lock(m_mutex);
    QueueCheckEvent(*m_state, {kEcCanonShutterButton, 0, {}});
}

void VirtualCamera::setNextPicture(std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_state->nextPicture = std::move(bytes);
}

std::vector<uint8_t> VirtualCamera::lastPicture() const {
    std::lock_guard lock(m_mutex);
    return m_state->lastPicture ? *m_state->lastPicture : std::vector<uint8_t>();
}

size_t VirtualCamera::storedObjectCount() const {
    std::lock_guard lock(m_mutex);
    return Store(*m_state, m_options).select(kAllStorages, 0, 0).size();
}

std::vector<uint8_t> VirtualCamera::objectBytes(uint32_t handle) const {
    std::lock_guard lock(m_mutex);
    const StoredObject* o = Store(*m_state, m_options).find(handle);
    return o && o->bytes ? *o->bytes : std::vector<uint8_t>();
}

size_t VirtualCamera::pendingPictureCount() const {
    std::lock_guard lock(m_mutex);
    return m_state->pictures.size();
}

bool VirtualCamera::sessionOpen() const {
    std::lock_guard lock(m_mutex);
    return m_state->session;
}

bool VirtualCamera::inShootingMode() const {
    std::lock_guard lock(m_mutex);
    return m_state->shooting;
}

bool VirtualCamera::viewfinderOn() const {
    std::lock_guard lock(m_mutex);
    return m_state->viewfinder;
}

uint32_t VirtualCamera::viewfinderFramesServed() const {
    std::lock_guard lock(m_mutex);
    return m_state->framesServed;
}

// A string property gives nullopt just like a missing one; propertyText is the counterpart and
// turns numeric ones away.
std::optional<uint32_t> VirtualCamera::property(uint16_t code) const {
    std::lock_guard lock(m_mutex);
    const Property* p = FindProp(*m_state, code);
    if (!p || p->type == kTypeString) return std::nullopt;
    return p->value;
}

std::optional<std::string> VirtualCamera::propertyText(uint16_t code) const {
    std::lock_guard lock(m_mutex);
    const Property* p = FindProp(*m_state, code);
    if (!p || p->type != kTypeString) return std::nullopt;
    return p->text;
}

bool VirtualCamera::setProperty(uint16_t code, uint32_t value) {
    std::lock_guard lock(m_mutex);
    Property* p = FindProp(*m_state, code);
    if (!p || p->type == kTypeString) return false;
    p->value = value;
    return true;
}

bool VirtualCamera::changeOnCamera(uint16_t code, uint32_t value) {
    std::lock_guard lock(m_mutex);
    Property* p = FindProp(*m_state, code);
    if (!p || p->type == kTypeString) return false;
    p->value = value;
    // Queued after the value is stored and under the same lock, so a host that reads the property
    // on this event does not get the old value.
    QueueEvent(*m_state, {kEcDevicePropChanged, 0, {code}});
    return true;
}

bool VirtualCamera::setPropertyText(uint16_t code, const std::string& value) {
    std::lock_guard lock(m_mutex);
    Property* p = FindProp(*m_state, code);
    if (!p || p->type != kTypeString) return false;
    p->text = value;
    return true;
}

std::vector<TraceEntry> VirtualCamera::trace() const {
    std::lock_guard lock(m_mutex);
    return {m_state->trace.begin(), m_state->trace.end()};
}

std::string VirtualCamera::traceText() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& e : m_state->trace) text += FormatTraceLine(e) + "\n";
    return text;
}

// Empties only the entries in memory; lines already passed to the sink stay where they went.
void VirtualCamera::clearTrace() {
    std::lock_guard lock(m_mutex);
    m_state->trace.clear();
}

void VirtualCamera::setTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(m_mutex);
    m_state->sink = std::move(sink);
}

std::optional<Micros> VirtualCamera::nextWakeup() const {
    std::lock_guard lock(m_mutex);
    // Time alone does not end a hang, so there is no moment to wait for.
    if (m_state->hung) return std::nullopt;
    std::optional<Micros> wake;
    if (m_state->framePending) wake = m_state->frameDue;
    // A hold counts only while it lies ahead: usbIn stops refusing bulk IN for it once the clock
    // reaches holdUntil.
    if (m_state->holdUntil > m_clock->now() && (!wake || m_state->holdUntil < *wake)) wake = m_state->holdUntil;
    return wake;
}

// ---- the responder ----

}  // namespace vcam
