// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stack that passes everything to another one and records each data
// transfer, so a test can see how the transport cut (or did not cut) its
// reads and writes.

#include <vector>

#include "platform/usb/usb_stack.h"

struct TransferRecord {
    // Serves as a key: on() compares the address and nothing here follows it, so an entry may
    // outlive its pipe. Should a later pipe get the same address, its transfers would match as
    // well.
    platform::usb::UsbPipe* pipe;
    size_t length;  // requested
    size_t actual;
    long error;
};

class RecordingStack : public platform::usb::UsbStack {
public:
    // Keeps a reference and takes no ownership, so the inner stack has to outlive this object.
    explicit RecordingStack(platform::usb::UsbStack& inner) : m_inner(inner) {}

    // Grows in the order the calls return, across pipes and in both directions. Nothing in the
    // class empties it, so a test clears it just before the operation it wants to count.
    std::vector<TransferRecord> transfers;
    // Transfers on one pipe, in order.
    std::vector<TransferRecord> on(platform::usb::UsbPipe* pipe) const {
        // Copies the entries, so a result already fetched stays as it was when transfers is
        // cleared or grows later.
        std::vector<TransferRecord> out;
        for (const auto& t : transfers)
            if (t.pipe == pipe) out.push_back(t);
        return out;
    }

    using UsbPipe = platform::usb::UsbPipe;
    const char* serviceName() const override { return m_inner.serviceName(); }
    bool open() override { return m_inner.open(); }
    void lockDeviceList() override { m_inner.lockDeviceList(); }
    void unlockDeviceList() override { m_inner.unlockDeviceList(); }
    platform::usb::UsbDevice* nextDevice(platform::usb::UsbDevice* p) override { return m_inner.nextDevice(p); }
    void lockDevice(platform::usb::UsbDevice* d) override { m_inner.lockDevice(d); }
    void unlockDevice(platform::usb::UsbDevice* d) override { m_inner.unlockDevice(d); }
    platform::usb::DeviceAttrs deviceAttrs(platform::usb::UsbDevice* d) override { return m_inner.deviceAttrs(d); }
    std::vector<platform::usb::UsbInterface*> interfaces(platform::usb::UsbConfiguration* c) override {
        return m_inner.interfaces(c);
    }
    platform::usb::InterfaceAttrs interfaceAttrs(platform::usb::UsbInterface* i) override {
        return m_inner.interfaceAttrs(i);
    }
    platform::usb::EndpointAttrs endpointAttrs(platform::usb::UsbEndpoint* e) override {
        return m_inner.endpointAttrs(e);
    }
    platform::usb::UsbDevice* findDevice(platform::usb::UsbDevice* s, uint32_t v, uint32_t p) override {
        return m_inner.findDevice(s, v, p);
    }
    void* allocVec(size_t size) override { return m_inner.allocVec(size); }
    void freeVec(void* block) override { m_inner.freeVec(block); }
    platform::usb::UsbPort* createPort(platform::usb::UsbDevice* d) override { return m_inner.createPort(d); }
    void deletePort(platform::usb::UsbPort* p) override { m_inner.deletePort(p); }
    UsbPipe* allocPipe(platform::usb::UsbDevice* d, platform::usb::UsbPort* p, platform::usb::UsbEndpoint* e) override {
        return m_inner.allocPipe(d, p, e);
    }
    void freePipe(UsbPipe* p) override { m_inner.freePipe(p); }
    void setPipeAttrs(UsbPipe* p, const platform::usb::PipeAttrs& a) override { m_inner.setPipeAttrs(p, a); }
    long setAlternateSetting(UsbPipe* c, platform::usb::UsbInterface* s) override {
        return m_inner.setAlternateSetting(c, s);
    }
    long transfer(UsbPipe* pipe, void* buffer, size_t length, size_t* actual) override {
        // The inner call goes first, since the count and the error are known only after it. The
        // count is read through the pointer whatever the error, so callers must pass a valid
        // pointer.
        long err = m_inner.transfer(pipe, buffer, length, actual);
        transfers.push_back({pipe, length, *actual, err});
        return err;
    }
    long transferTimeout(UsbPipe* pipe, void* buffer, size_t length, size_t* actual, uint32_t ms) override {
        long err = m_inner.transferTimeout(pipe, buffer, length, actual, ms);
        // Recorded in the same form as a transfer without a limit: ms is left out, so a record
        // can't tell which of the two calls made it. A try that fails or times out is an entry
        // too, which lets tests count repeats.
        transfers.push_back({pipe, length, *actual, err});
        return err;
    }
    long lastError() const override { return m_inner.lastError(); }

private:
    platform::usb::UsbStack& m_inner;
};
