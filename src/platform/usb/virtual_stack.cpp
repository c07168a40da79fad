// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/usb/virtual_stack.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "vcam/virtual_bus.h"

namespace platform::usb {
namespace {

using vcam::UsbResult;

// The stack's handles. The public handle types stay opaque; these records
// stand behind them (cast back and forth, never dereferenced as the public
// type).
struct VDevice;

// Presents the simulated vcam bus through the UsbStack interface. The bus walk wraps each attached
// model device once in a tree of records for its configurations, interface settings and endpoints,
// and the public handles are pointers to these records cast to opaque types. A pipe carries its
// device and endpoint address, and both transfer calls end in run(), which passes the request to
// the model device and translates its result. Failed pipe allocations and transfers share one
// last-error number. A timer descriptor, re-armed by busChanged(), wakes a polling caller when a
// device is due back.
struct VEndpoint {
    vcam::EndpointModel model;
};

// One alternate setting, not a whole interface: an interface with two settings has two records
// with the same model.number.
struct VInterface {
    VDevice* device;
    vcam::InterfaceModel model;
    std::vector<std::unique_ptr<VEndpoint>> endpoints;
};

// Every configuration of the model gets a record, but only index 0 has settings behind it.
struct VConfiguration {
    VDevice* device;
    size_t index;
};

// The children are held by pointer, so addresses given out as handles stay put while the vectors
// grow. Their back pointers hold because the stack never drops a VDevice before it is destroyed
// itself.
struct VDevice {
    vcam::VirtualDevice* device;
    std::vector<std::unique_ptr<VConfiguration>> configurations;
    std::vector<std::unique_ptr<VInterface>> settings;  // of configuration 0, in model order
};

struct VPort {
    VDevice* device;
};

struct VPipe {
    VDevice* device;
    uint8_t address;  // 0: the control pipe
    bool is_in;
    PipeAttrs attrs;
};

// Nothing checks the cast: a handle must go back to the same record type it was made from. Null
// stays null.
template <typename Out, typename In>
Out* Handle(In* in) {
    return reinterpret_cast<Out*>(in);
}

// A pipe without its NAK time-out still ends, after a day on the bus clock,
// so that a manual-clock test cannot spin for ever.
constexpr vcam::Micros kNoTimeoutLimit = std::chrono::hours(24);

long ErrorOf(UsbResult r) {
    switch (r) {
    case UsbResult::Ok: return kUsbErrNone;
    case UsbResult::Nak:
    case UsbResult::Timeout: return kUsbErrTimeout;
    case UsbResult::Stall: return kUsbErrStall;
    case UsbResult::Overflow: return kUsbErrOverflow;
    case UsbResult::NoDevice: return kUsbErrNoDevice;
    }
    // Reached by a result that has no case above, so an unfamiliar failure still comes out as an
    // error and not as success.
    return kUsbErrIo;
}

class VirtualStack final : public UsbStack {
public:
    explicit VirtualStack(std::shared_ptr<vcam::VirtualBus> bus) : m_bus(std::move(bus)) {}
    ~VirtualStack() override {
        if (m_changeFd >= 0) close(m_changeFd);
    }

    const char* serviceName() const override { return "virtual-usb"; }
    bool open() override { return true; }

    void lockDeviceList() override {}
    void unlockDeviceList() override {}
    void lockDevice(UsbDevice*) override {}
    void unlockDevice(UsbDevice*) override {}

    UsbDevice* nextDevice(UsbDevice* previous) override {
        std::vector<vcam::VirtualDevice*> all = m_bus->devices();
        size_t i = 0;
        if (previous) {
            // The position is looked up in the full list, detached devices included, so a walk can
            // go on from a device that has just left. With A, B (detached) and C, nextDevice(A)
            // starts at index 1, skips B and returns C. A device no longer listed ends the walk.
            auto it = std::find(all.begin(), all.end(), Handle<VDevice>(previous)->device);
            if (it == all.end()) return nullptr;
            i = static_cast<size_t>(it - all.begin()) + 1;
        }
        for (; i < all.size(); ++i)
            if (all[i]->attached()) return Handle<UsbDevice>(wrap(all[i]));
        return nullptr;
    }

    DeviceAttrs deviceAttrs(UsbDevice* device) override {
        // Clears what an earlier transfer or allocation left, since callers read lastError() after
        // this call to learn why strings are missing.
        m_lastError = kUsbErrNone;
        VDevice* d = Handle<VDevice>(device);
        const vcam::DeviceModel& m = d->device->model();
        DeviceAttrs a;
        a.vendor = m.vendor;
        a.product = m.product;
        a.manufacturer = m.manufacturer;
        a.product_name = m.product_name;
        a.serial = m.serial;
        // One root port per device, in plug-in order: a device plugged in
        // again comes back where it was.
        const std::vector<vcam::VirtualDevice*> all = m_bus->devices();
        a.bus = 1;
        a.ports = {static_cast<uint8_t>(std::find(all.begin(), all.end(), d->device) - all.begin() + 1)};
        for (auto& c : d->configurations) a.configurations.push_back(Handle<UsbConfiguration>(c.get()));
        return a;
    }

    std::vector<UsbInterface*> interfaces(UsbConfiguration* configuration) override {
        VConfiguration* c = Handle<VConfiguration>(configuration);
        std::vector<UsbInterface*> out;
        // Settings are built for configuration 0 only, so any other one gives an empty list.
        if (c->index != 0) return out;
        // The device is asked for its current alternate on each call. If interface 0 has settings
        // 0 and 1 and the device is on 1, only the record for setting 1 is returned.
        for (auto& s : c->device->settings)
            if (s->model.alternate == c->device->device->currentAlternate(s->model.number))
                out.push_back(Handle<UsbInterface>(s.get()));
        return out;
    }

    InterfaceAttrs interfaceAttrs(UsbInterface* interface) override {
        VInterface* i = Handle<VInterface>(interface);
        InterfaceAttrs a;
        a.number = i->model.number;
        a.interface_class = i->model.interface_class;
        a.subclass = i->model.subclass;
        a.protocol = i->model.protocol;
        a.num_endpoints = static_cast<uint32_t>(i->model.endpoints.size());
        a.alternate_setting = i->model.alternate;
        // Settings belong together by interface number. The pointer test leaves out only the
        // queried one, so the list includes the current setting when the handle describes another.
        for (auto& s : i->device->settings)
            if (s->model.number == i->model.number && s.get() != i)
                a.alternates.push_back(Handle<UsbInterface>(s.get()));
        for (auto& e : i->endpoints) a.endpoints.push_back(Handle<UsbEndpoint>(e.get()));
        return a;
    }

    EndpointAttrs endpointAttrs(UsbEndpoint* endpoint) override {
        const vcam::EndpointModel& m = Handle<VEndpoint>(endpoint)->model;
        EndpointAttrs a;
        a.address = m.address;
        // Converts by number, so the model's endpoint types must keep the same values as
        // TransferType.
        a.type = static_cast<TransferType>(m.type);
        a.max_packet_size = m.max_packet_size;
        a.is_in = m.isIn();
        return a;
    }

    UsbDevice* findDevice(UsbDevice* start, uint32_t vendor, uint32_t product) override {
        // The search begins after start, so passing back a hit finds the next device with the same
        // IDs.
        for (UsbDevice* d = nextDevice(start); d; d = nextDevice(d)) {
            const vcam::DeviceModel& m = Handle<VDevice>(d)->device->model();
            if (m.vendor == vendor && m.product == product) return d;
        }
        return nullptr;
    }

    // calloc() may return null for size 0, which a caller would take for lack of memory, so at
    // least one byte is requested.
    void* allocVec(size_t size) override { return calloc(size ? size : 1, 1); }
    void freeVec(void* block) override { free(block); }

    UsbPort* createPort(UsbDevice* device) override {
        m_ports.push_back(std::make_unique<VPort>(VPort{Handle<VDevice>(device)}));
        return Handle<UsbPort>(m_ports.back().get());
    }

    void deletePort(UsbPort* port) override {
        // A null or already deleted port matches no entry, and the call then does nothing.
        std::erase_if(m_ports, [port](const auto& p) { return p.get() == Handle<VPort>(port); });
    }

    UsbPipe* allocPipe(UsbDevice* device, UsbPort* port, UsbEndpoint* endpoint) override {
        VDevice* d = Handle<VDevice>(device);
        if (!port) return fail(kUsbErrInvalid);
        if (!d->device->attached()) return fail(kUsbErrNoDevice);
        uint8_t address = 0;
        bool is_in = false;
        if (endpoint) {
            const vcam::EndpointModel& m = Handle<VEndpoint>(endpoint)->model;
            // Only bulk and interrupt endpoints get a pipe here; the control pipe is requested
            // with a null endpoint and keeps address 0.
            if (m.type == vcam::EndpointType::Control || m.type == vcam::EndpointType::Isochronous)
                return fail(kUsbErrNotSupported);
            address = m.address;
            is_in = m.isIn();
        }
        // Success leaves m_lastError as it was, so it tells something about this call only when
        // null came back.
        m_pipes.push_back(std::make_unique<VPipe>(VPipe{d, address, is_in, {}}));
        return Handle<UsbPipe>(m_pipes.back().get());
    }

    void freePipe(UsbPipe* pipe) override {
        std::erase_if(m_pipes, [pipe](const auto& p) { return p.get() == Handle<VPipe>(pipe); });
    }

    void setPipeAttrs(UsbPipe* pipe, const PipeAttrs& attrs) override { Handle<VPipe>(pipe)->attrs = attrs; }

    long setAlternateSetting(UsbPipe* control, UsbInterface* setting) override {
        VPipe* p = Handle<VPipe>(control);
        if (!p || p->address != 0 || !setting) return kUsbErrInvalid;
        const vcam::InterfaceModel& m = Handle<VInterface>(setting)->model;
        // A standard request to an interface: the value is the alternate setting, the index is the
        // interface number, and length 0 means no data stage, hence the null buffer. Switching
        // interface 0 to setting 1 sends value 1, index 0.
        vcam::SetupPacket set{0x01, vcam::kReqSetInterface, m.alternate, m.number, 0};
        return ErrorOf(p->device->device->control(set, nullptr).result);
    }

    long transfer(UsbPipe* pipe, void* buffer, size_t length, size_t* actual) override {
        VPipe* p = Handle<VPipe>(pipe);
        // Widened to 64 bits before multiplying, because 32 bits would overflow above 4,294,967
        // ms. The default 5000 ms becomes 5,000,000 microseconds.
        const vcam::Micros timeout =
            p->attrs.nak_timeout ? vcam::Micros(static_cast<int64_t>(p->attrs.nak_timeout_ms) * 1000) : kNoTimeoutLimit;
        return run(p, buffer, length, actual, timeout);
    }

    long transferTimeout(UsbPipe* pipe, void* buffer, size_t length, size_t* actual, uint32_t timeout_ms) override {
        // The call's own time-out applies even when the pipe has nak_timeout switched off.
        return run(Handle<VPipe>(pipe), buffer, length, actual, vcam::Micros(static_cast<int64_t>(timeout_ms) * 1000));
    }

    long lastError() const override { return m_lastError; }

    // The bus tells of nothing; what changes it on its own is a device that
    // comes back after a while, so the descriptor is a timer set for the
    // next such return.
    int changeFd() override {
        // Made on first request and armed at once, so the first poll() can already wake. If
        // creation fails the value stays -1, and a later call tries again.
        if (m_changeFd < 0) {
            m_changeFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            armForReturns();
        }
        return m_changeFd;
    }
    bool busChanged() override {
        armForReturns();
        return true;
    }

private:
    void armForReturns() {
        if (m_changeFd < 0) return;
        uint64_t expired = 0;
        // Reads until the non-blocking descriptor has nothing left; an expiry not taken would keep
        // poll() waking at once.
        while (read(m_changeFd, &expired, sizeof expired) > 0) {}
        std::optional<vcam::Micros> next;
        for (vcam::VirtualDevice* device : m_bus->devices())
            if (const std::optional<vcam::Micros> in = device->backIn()) next = next ? std::min(*next, *in) : *in;
        // Left all zero when no device is due back, which disarms the timer.
        itimerspec when{};
        if (next) {
            // Zero would disarm it; a device due now is due in a microsecond.
            const int64_t us = std::max<int64_t>(next->count(), 1);
            // Splits microseconds because tv_nsec must stay below one second: 2,500,000 becomes 2
            // s and 500,000,000 ns.
            when.it_value.tv_sec = us / 1000000;
            when.it_value.tv_nsec = (us % 1000000) * 1000;
        }
        // Flags 0 make the time relative to now, matching the remaining time that was computed.
        timerfd_settime(m_changeFd, 0, &when, nullptr);
    }

    VDevice* wrap(vcam::VirtualDevice* device) {
        // The first lookup creates an empty slot to be filled below; later ones return the same
        // record. A device thus keeps one handle across walks and reconnections, which
        // deviceAttached() relies on when it compares pointers.
        auto& slot = m_devices[device];
        if (slot) return slot.get();
        slot = std::make_unique<VDevice>();
        VDevice* d = slot.get();
        d->device = device;
        const vcam::DeviceModel& m = device->model();
        for (size_t i = 0; i < m.configurations.size(); ++i)
            d->configurations.push_back(std::make_unique<VConfiguration>(VConfiguration{d, i}));
        // Guards the access to element 0 for a model without configurations.
        if (!m.configurations.empty())
            for (const auto& s : m.configurations[0].settings) {
                auto i = std::make_unique<VInterface>(VInterface{d, s, {}});
                for (const auto& e : s.endpoints) i->endpoints.push_back(std::make_unique<VEndpoint>(VEndpoint{e}));
                d->settings.push_back(std::move(i));
            }
        return d;
    }

    // Returns a null pipe so that allocPipe() can record the error and leave in one statement.
    UsbPipe* fail(long error) {
        m_lastError = error;
        return nullptr;
    }

    long run(VPipe* p, void* buffer, size_t length, size_t* actual, vcam::Micros timeout) {
        size_t moved = 0;
        // Stands when the request is refused below: no pipe, the control pipe, or a null buffer
        // with a non-zero length. The device is then not touched and the count is 0.
        long error = kUsbErrInvalid;
        if (p && p->address != 0 && (buffer || length == 0)) {
            auto* bytes = static_cast<uint8_t*>(buffer);
            vcam::UsbTransferResult r = p->is_in ? p->device->device->in(p->address, bytes, length, timeout)
                                                 : p->device->device->outWait(p->address, bytes, length, timeout);
            // Taken whatever the result, so a transfer that fails part-way still reports its
            // bytes. A 512-byte read that ends well after 100 gives 100 here, even if the
            // short-packet rule below turns it into kUsbErrIo.
            moved = r.actual;
            error = ErrorOf(r.result);
            // A pipe that does not allow short packets reports an ended-early
            // read as a failure (the bytes are still there).
            if (error == kUsbErrNone && p->is_in && !p->attrs.allow_short_packets && moved < length) error = kUsbErrIo;
        }
        if (actual) *actual = moved;
        // Only failures are stored; a successful transfer does not clear an earlier error.
        if (error) m_lastError = error;
        return error;
    }

    std::shared_ptr<vcam::VirtualBus> m_bus;
    // Entries are added by wrap() and not erased, which keeps device handles valid for the stack's
    // lifetime.
    std::map<vcam::VirtualDevice*, std::unique_ptr<VDevice>> m_devices;
    std::vector<std::unique_ptr<VPort>> m_ports;
    std::vector<std::unique_ptr<VPipe>> m_pipes;
    long m_lastError = kUsbErrNone;
    int m_changeFd = -1;
};

}  // namespace

std::unique_ptr<UsbStack> CreateVirtualStack(std::shared_ptr<vcam::VirtualBus> bus) {
    // A caller that passes its own bus shares it with the stack; only a null one is replaced by
    // the bus set up from the environment.
    if (!bus) bus = vcam::VirtualBus::FromEnvironment();
    return std::make_unique<VirtualStack>(std::move(bus));
}

}  // namespace platform::usb
