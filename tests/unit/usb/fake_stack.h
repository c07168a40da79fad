// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted USB stack: a device tree built by the test, counters of what is
// open, and failures on request. It lets discovery and link tests shape buses
// the virtual camera has no reason to offer (allocation failures, a busy
// claim) and check that every port, pipe and block is given back.

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/usb/usb_stack.h"

namespace fake {

using namespace platform::usb;

// Keeps the bus as plain structs and hands out their addresses as the opaque handles of UsbStack,
// casting them back when a handle returns. A test builds the tree and arms failures first, then
// lets the code under test walk and open it. Blocks, ports and pipes are recorded when given out
// and forgotten when freed, which is how released() finds what is still held. Refused strings and
// failed ports or pipes set the last error through fail().
struct Endpoint {
    EndpointAttrs attrs;
};

struct Interface {
    uint8_t cls = 6;
    // Kept apart from endpoints.size() so that a test can make the descriptor disagree with the
    // list.
    uint32_t numEndpoints = 3;  // as the descriptor claims
    uint8_t alt = 0;
    // A switch searches the list of the current setting, so that setting must name the ones it can
    // change to. Empty means no switch is possible.
    std::vector<Interface*> alternates;
    std::vector<Endpoint*> endpoints;
};

struct Config {
    std::vector<Interface*> current;  // the current setting of each interface
};

struct Device {
    uint32_t vendor = 0x04A9;
    uint32_t product = 0x3000;
    std::string manufacturer = "Canon Inc.";
    std::string productName = "PowerShot";
    std::vector<Config*> configs;
    bool stringsDenied = false;  // no permission to read the strings
};

// One queued interrupt packet, or a transfer result without bytes.
struct Packet {
    std::vector<unsigned char> bytes;
    long error = kUsbErrNone;
};

class Stack : public UsbStack {
public:
    // ---- building the bus
    Endpoint* endpoint(TransferType type, bool in, uint32_t mps = 512) {
        // The number is the count after the insertion and runs through the whole stack. Bit 7
        // marks IN: a first endpoint that is IN gets 0x81, a second that is OUT gets 0x02.
        auto& e = m_endpoints.emplace_back();
        e.attrs = {static_cast<uint8_t>(m_endpoints.size() | (in ? 0x80 : 0)), type, mps, in};
        return &e;
    }
    Interface* interface(uint8_t cls, std::vector<Endpoint*> eps) {
        auto& i = m_interfaces.emplace_back();
        i.cls = cls;
        i.numEndpoints = static_cast<uint32_t>(eps.size());
        i.endpoints = std::move(eps);
        return &i;
    }
    // A still-image interface with bulk-IN, bulk-OUT and interrupt-IN.
    Interface* cameraInterface(uint32_t interruptMps = 64) {
        return interface(6, {endpoint(TransferType::Bulk, true), endpoint(TransferType::Bulk, false),
                             endpoint(TransferType::Interrupt, true, interruptMps)});
    }
    // The outer list holds configurations, the inner ones their interfaces. An empty outer list
    // makes a device without a configuration.
    Device* device(std::vector<std::vector<Interface*>> configs, uint32_t vendor = 0x04A9, uint32_t product = 0x3000) {
        auto& d = m_devices.emplace_back();
        d.vendor = vendor;
        d.product = product;
        for (auto& interfaces : configs) {
            auto& c = m_configs.emplace_back();
            c.current = interfaces;
            d.configs.push_back(&c);
        }
        m_bus.push_back(&d);
        return &d;
    }
    Device* camera(uint32_t product = 0x3000) { return device({{cameraInterface()}}, 0x04A9, product); }
    // Only the bus entry goes. The Device itself stays in m_devices, so handles to it remain valid
    // pointers.
    void unplug(Device* d) { std::erase(m_bus, d); }

    // ---- failures and observations
    bool failAllocVec = false;
    bool failCreatePort = false;
    int failAllocPipeAt = -1;  // index of the allocPipe call that fails (0 = control pipe)
    // Used for a failing createPort as well as a failing allocPipe.
    long pipeError = kUsbErrNoMem;
    std::string reason;                   // lastErrorReason() of a failed call
    std::deque<Packet> interruptPackets;  // served one per interrupt transfer
    // Gets one entry per transfer, including those that time out.
    std::vector<size_t> interruptRequests;
    std::vector<uint32_t> interruptTimeouts;
    std::vector<Interface*> switchedTo;
    std::map<UsbPipe*, PipeAttrs> pipeAttrs;
    // Also the register of open pipes: openPipes() is its size. A control pipe is stored with a
    // null endpoint.
    std::map<UsbPipe*, Endpoint*> pipeEndpoint;
    // Plain counters that block nobody. A value other than zero after the call means that locks
    // and unlocks did not pair up.
    int listLocks = 0, deviceLocks = 0, attrReadsUnlocked = 0;

    size_t openBlocks() const { return m_blocks.size(); }
    size_t openPorts() const { return m_ports.size(); }
    size_t openPipes() const { return pipeEndpoint.size(); }
    bool released() const { return openBlocks() == 0 && openPorts() == 0 && openPipes() == 0; }
    static UsbDevice* handle(Device* d) { return reinterpret_cast<UsbDevice*>(d); }

    // ---- UsbStack
    const char* serviceName() const override { return "fake"; }
    bool open() override { return true; }
    void lockDeviceList() override { ++listLocks; }
    void unlockDeviceList() override { --listLocks; }
    UsbDevice* nextDevice(UsbDevice* previous) override {
        if (!previous) return m_bus.empty() ? nullptr : handle(m_bus.front());
        // Writing i + 1 < size keeps an empty bus from wrapping the unsigned size. A device that
        // is last or no longer on the bus ends the walk.
        for (size_t i = 0; i + 1 < m_bus.size(); ++i)
            if (handle(m_bus[i]) == previous) return handle(m_bus[i + 1]);
        return nullptr;
    }
    void lockDevice(UsbDevice*) override { ++deviceLocks; }
    void unlockDevice(UsbDevice*) override { --deviceLocks; }
    DeviceAttrs deviceAttrs(UsbDevice* device) override {
        // Only reads during a walk of the locked list count; a read with the list unlocked is not
        // held against the caller.
        if (listLocks > 0 && deviceLocks == 0) ++attrReadsUnlocked;
        Device* d = reinterpret_cast<Device*>(device);
        DeviceAttrs a;
        a.vendor = d->vendor;
        a.product = d->product;
        a.manufacturer = d->manufacturer;
        a.product_name = d->productName;
        // Cleared on each read, so the error of an earlier device does not stick to a readable
        // one.
        m_lastError = kUsbErrNone;
        m_reason.clear();
        // Only the strings are withheld. Ids and configurations are still filled in, so the caller
        // can recognise a camera it may not read.
        if (d->stringsDenied) {
            a.manufacturer.clear();
            a.product_name.clear();
            fail(kUsbErrAccess);
        }
        for (Config* c : d->configs) a.configurations.push_back(reinterpret_cast<UsbConfiguration*>(c));
        return a;
    }
    std::vector<UsbInterface*> interfaces(UsbConfiguration* configuration) override {
        std::vector<UsbInterface*> out;
        for (Interface* i : reinterpret_cast<Config*>(configuration)->current)
            out.push_back(reinterpret_cast<UsbInterface*>(i));
        return out;
    }
    InterfaceAttrs interfaceAttrs(UsbInterface* interface) override {
        Interface* i = reinterpret_cast<Interface*>(interface);
        InterfaceAttrs a;
        a.interface_class = i->cls;
        a.num_endpoints = i->numEndpoints;
        a.alternate_setting = i->alt;
        for (Interface* alt : i->alternates) a.alternates.push_back(reinterpret_cast<UsbInterface*>(alt));
        for (Endpoint* e : i->endpoints) a.endpoints.push_back(reinterpret_cast<UsbEndpoint*>(e));
        return a;
    }
    EndpointAttrs endpointAttrs(UsbEndpoint* endpoint) override { return reinterpret_cast<Endpoint*>(endpoint)->attrs; }
    UsbDevice* findDevice(UsbDevice* start, uint32_t vendor, uint32_t product) override {
        // A null start searches from the front of the bus. Otherwise matches count only after
        // start has been passed.
        bool past = start == nullptr;
        for (Device* d : m_bus) {
            if (past && d->vendor == vendor && d->product == product) return handle(d);
            // Comes after the match test so that start itself is not returned. A start that is not
            // on the bus gives null.
            if (handle(d) == start) past = true;
        }
        return nullptr;
    }
    void* allocVec(size_t size) override {
        if (failAllocVec) return nullptr;
        void* p = ::operator new(size);
        memset(p, 0xA5, size);  // the caller must clear what it takes
        m_blocks.insert(p);
        return p;
    }
    void freeVec(void* block) override {
        m_blocks.erase(block);
        ::operator delete(block);
    }
    UsbPort* createPort(UsbDevice*) override {
        if (failCreatePort) {
            fail(pipeError);
            return nullptr;
        }
        // The one allocated char serves only as a unique address. deletePort has to cast back to
        // char* to delete it as what it was.
        auto* p = reinterpret_cast<UsbPort*>(new char);
        m_ports.insert(p);
        return p;
    }
    void deletePort(UsbPort* port) override {
        m_ports.erase(port);
        delete reinterpret_cast<char*>(port);
    }
    UsbPipe* allocPipe(UsbDevice*, UsbPort*, UsbEndpoint* endpoint) override {
        // Failed calls count too, and the counter is not reset, so the index covers the stack's
        // whole life. The default of -1 matches no call.
        if (m_pipeCalls++ == failAllocPipeAt) {
            fail(pipeError);
            return nullptr;
        }
        auto* p = reinterpret_cast<UsbPipe*>(new char);
        pipeEndpoint[p] = reinterpret_cast<Endpoint*>(endpoint);
        return p;
    }
    void freePipe(UsbPipe* pipe) override {
        pipeEndpoint.erase(pipe);
        pipeAttrs.erase(pipe);
        delete reinterpret_cast<char*>(pipe);
    }
    void setPipeAttrs(UsbPipe* pipe, const PipeAttrs& attrs) override { pipeAttrs[pipe] = attrs; }
    long setAlternateSetting(UsbPipe* control, UsbInterface* setting) override {
        // Only an open control pipe is accepted. count() comes first because operator[] would
        // insert an unknown pipe and make it look open.
        if (!pipeEndpoint.count(control) || pipeEndpoint[control] != nullptr) return kUsbErrInvalid;
        Interface* s = reinterpret_cast<Interface*>(setting);
        // Noted before the search, so a setting that is not found is recorded as well.
        switchedTo.push_back(s);
        for (Config& c : m_configs)
            for (Interface*& cur : c.current)
                for (Interface* alt : cur->alternates)
                    if (alt == s) {
                        // cur is a reference into the configuration, so this changes what
                        // interfaces() reports from now on.
                        cur = s;
                        return kUsbErrNone;
                    }
        return kUsbErrNotFound;
    }
    long transfer(UsbPipe* pipe, void* buffer, size_t length, size_t* actual) override {
        return transferTimeout(pipe, buffer, length, actual, 5000);
    }
    long transferTimeout(UsbPipe*, void* buffer, size_t length, size_t* actual, uint32_t timeout_ms) override {
        interruptRequests.push_back(length);
        interruptTimeouts.push_back(timeout_ms);
        *actual = 0;
        // An empty queue stands for a device with nothing to say: a timeout at once, without
        // waiting.
        if (interruptPackets.empty()) return kUsbErrTimeout;
        Packet p = interruptPackets.front();
        interruptPackets.pop_front();
        // The packet is already off the queue, so an overflow loses it. A 16 byte packet asked for
        // with 8 bytes gives the error and an actual of 0.
        if (p.bytes.size() > length) return kUsbErrOverflow;
        if (!p.bytes.empty()) memcpy(buffer, p.bytes.data(), p.bytes.size());
        *actual = p.bytes.size();
        // The error comes with whatever bytes were copied, so a packet can carry both.
        return p.error;
    }
    long lastError() const override { return m_lastError; }
    std::string lastErrorReason() const override { return m_reason; }

private:
    // Copies the test's reason at the moment of failure. deviceAttrs can then clear m_reason while
    // reason stays armed for the next failure.
    void fail(long error) {
        m_lastError = error;
        m_reason = reason;
    }

    // Deques, because adding at the end leaves existing elements where they are. The handles are
    // addresses of these elements, and a growing vector would move them.
    std::deque<Endpoint> m_endpoints;
    std::deque<Interface> m_interfaces;
    std::deque<Config> m_configs;
    std::deque<Device> m_devices;
    std::vector<Device*> m_bus;
    std::set<void*> m_blocks;
    std::set<UsbPort*> m_ports;
    int m_pipeCalls = 0;
    long m_lastError = kUsbErrNone;
    std::string m_reason;
};

}  // namespace fake
