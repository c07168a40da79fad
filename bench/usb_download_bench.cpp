// SPDX-License-Identifier: GPL-3.0-or-later
// Download of a large object from the virtual camera in 10000-byte CANON
// GetPartialObject blocks, through the PTP library, PsdRead/PsdWrite and the
// virtual USB stack: the path a captured picture takes.
//
// BM_DownloadObject reports bytes_per_second of the whole download loop
// (the host side and the virtual camera's packet work, which share the
// thread). BM_DownloadHeap downloads once and reports host_heap_growth_bytes,
// the most heap the host side (PTP library and transport) held during the
// download beyond what it held before, which must stay at one block plus
// fixed buffers whatever the object's size; what the virtual stack and the
// camera allocate inside transfers (the camera's trace) is counted apart as
// device_heap_growth_bytes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ptp/ptp.h"
#include "platform/usb/virtual_stack.h"
#include "core/usb/camera_session.h"
#include "vcam/clock.h"
#include "vcam/virtual_bus.h"
#include "vcam/virtual_camera.h"

namespace {

constexpr uint32_t kBlockSize = 10000;
constexpr uint16_t kPropRemoteMode = 0xD045;
constexpr uint16_t kPropCaptureDest = 0xD029;

size_t HeapInUse() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Passes everything to the virtual stack and books the heap change made
// inside transfers to the device side.
class DeviceSideStack : public platform::usb::UsbStack {
public:
    explicit DeviceSideStack(platform::usb::UsbStack& inner) : m(inner) {}
    bool measuring = false;
    long long deviceDelta = 0;  // heap change made inside transfers

    using Pipe = platform::usb::UsbPipe;
    const char* serviceName() const override { return m.serviceName(); }
    bool open() override { return m.open(); }
    void lockDeviceList() override { m.lockDeviceList(); }
    void unlockDeviceList() override { m.unlockDeviceList(); }
    platform::usb::UsbDevice* nextDevice(platform::usb::UsbDevice* p) override { return m.nextDevice(p); }
    void lockDevice(platform::usb::UsbDevice* d) override { m.lockDevice(d); }
    void unlockDevice(platform::usb::UsbDevice* d) override { m.unlockDevice(d); }
    platform::usb::DeviceAttrs deviceAttrs(platform::usb::UsbDevice* d) override { return m.deviceAttrs(d); }
    std::vector<platform::usb::UsbInterface*> interfaces(platform::usb::UsbConfiguration* c) override {
        return m.interfaces(c);
    }
    platform::usb::InterfaceAttrs interfaceAttrs(platform::usb::UsbInterface* i) override {
        return m.interfaceAttrs(i);
    }
    platform::usb::EndpointAttrs endpointAttrs(platform::usb::UsbEndpoint* e) override { return m.endpointAttrs(e); }
    platform::usb::UsbDevice* findDevice(platform::usb::UsbDevice* s, uint32_t v, uint32_t p) override {
        return m.findDevice(s, v, p);
    }
    void* allocVec(size_t size) override { return m.allocVec(size); }
    void freeVec(void* block) override { m.freeVec(block); }
    platform::usb::UsbPort* createPort(platform::usb::UsbDevice* d) override { return m.createPort(d); }
    void deletePort(platform::usb::UsbPort* p) override { m.deletePort(p); }
    Pipe* allocPipe(platform::usb::UsbDevice* d, platform::usb::UsbPort* p, platform::usb::UsbEndpoint* e) override {
        return m.allocPipe(d, p, e);
    }
    void freePipe(Pipe* p) override { m.freePipe(p); }
    void setPipeAttrs(Pipe* p, const platform::usb::PipeAttrs& a) override { m.setPipeAttrs(p, a); }
    long setAlternateSetting(Pipe* c, platform::usb::UsbInterface* s) override { return m.setAlternateSetting(c, s); }
    long transfer(Pipe* pipe, void* buffer, size_t length, size_t* actual) override {
        const size_t before = measuring ? HeapInUse() : 0;
        long err = m.transfer(pipe, buffer, length, actual);
        if (measuring) deviceDelta += static_cast<long long>(HeapInUse()) - static_cast<long long>(before);
        return err;
    }
    long transferTimeout(Pipe* pipe, void* buffer, size_t length, size_t* actual, uint32_t ms) override {
        const size_t before = measuring ? HeapInUse() : 0;
        long err = m.transferTimeout(pipe, buffer, length, actual, ms);
        if (measuring) deviceDelta += static_cast<long long>(HeapInUse()) - static_cast<long long>(before);
        return err;
    }
    long lastError() const override { return m.lastError(); }

private:
    platform::usb::UsbStack& m;
};

struct Rig {
    std::shared_ptr<vcam::ManualClock> clock = vcam::MakeManualClock();
    std::shared_ptr<vcam::VirtualBus> bus = std::make_shared<vcam::VirtualBus>(clock);
    std::unique_ptr<platform::usb::UsbStack> virtualStack;
    std::unique_ptr<DeviceSideStack> stack;
    CameraList cameras;
    UsbLink* link = nullptr;
    PTPParams params{};

    bool open() {
        vcam::CameraOptions options;
        options.button_seconds = 0;
        options.max_pending_pictures = 1;
        bus->addCamera(options);
        virtualStack = platform::usb::CreateVirtualStack(bus);
        if (!virtualStack || !virtualStack->open()) return false;
        stack = std::make_unique<DeviceSideStack>(*virtualStack);
        SearchCameras(*stack, cameras);
        if (cameras.empty()) return false;
        link = InitPoseidon(*stack, cameras.front());
        if (!link) return false;
        InitPtpParams(link, &params);
        if (ptp_opensession(&params, 1) != PTP_RC_OK) return false;
        uint16_t mode = 4, dest = 3;
        return ptp_setdevicepropvalue(&params, kPropRemoteMode, &mode, PTP_DTC_UINT16) == PTP_RC_OK &&
               ptp_canon_startshootingmode(&params) == PTP_RC_OK &&
               ptp_setdevicepropvalue(&params, kPropCaptureDest, &dest, PTP_DTC_UINT16) == PTP_RC_OK;
    }
    ~Rig() {
        if (link) {
            ptp_closesession(&params);
            ExitPoseidon(link);
        }
        ptp_free_params(&params);
    }

    // Takes a picture of the given bytes; its handle, or 0.
    uint32_t capture(std::vector<uint8_t> picture) {
        bus->camera(0)->setNextPicture(std::move(picture));
        if (ptp_canon_initiatecaptureinmemory(&params) != PTP_RC_OK) return 0;
        for (int poll = 0; poll < 100; ++poll) {
            PTPUSBEventContainer ev{};
            int isevent = 0;
            if (ptp_canon_checkevent(&params, &ev, &isevent) != PTP_RC_OK) return 0;
            if (isevent && ev.code == PTP_EC_CANON_RequestObjectTransfer) return ev.param1;
        }
        return 0;
    }
};

std::vector<uint8_t> Picture(size_t size) {
    std::vector<uint8_t> picture(size);
    for (size_t i = 0; i < size; ++i) picture[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    return picture;
}

// Downloads the object block by block as the program does. Calls
// afterBlock(blocklen) while each block is held. False on any failure.
template <typename AfterBlock>
bool Download(PTPParams* params, uint32_t handle, size_t expected, std::vector<uint8_t>& sink, AfterBlock afterBlock) {
    uint32_t size = 0, rp2 = 0;
    if (ptp_canon_getobjectsize(params, handle, 0, &size, &rp2) != PTP_RC_OK || size != expected) return false;
    for (uint32_t offset = 0; offset < size;) {
        uint32_t count = std::min(kBlockSize, size - offset);
        uint32_t flag = offset == 0 ? 1 : offset + count >= size ? 3 : 2;
        unsigned char* block = nullptr;
        uint32_t readnum = 0;
        unsigned int blocklen = 0;
        if (ptp_canon_getpartialobject(params, handle, offset, count, flag, &block, &readnum, &blocklen) != PTP_RC_OK ||
            blocklen != count) {
            free(block);
            return false;
        }
        afterBlock(blocklen);
        memcpy(sink.data(), block, blocklen);
        free(block);
        offset += count;
    }
    return true;
}

void BM_DownloadObject(benchmark::State& state) {
    const size_t objectSize = static_cast<size_t>(state.range(0)) << 20;
    Rig rig;
    if (!rig.open()) {
        state.SkipWithError("virtual camera session could not be opened");
        return;
    }
    const std::vector<uint8_t> picture = Picture(objectSize);
    std::vector<uint8_t> sink(kBlockSize);  // where a block goes (the file, in the program)

    for (auto _ : state) {
        state.PauseTiming();
        rig.bus->camera(0)->clearTrace();
        uint32_t handle = rig.capture(picture);
        state.ResumeTiming();
        if (!handle || !Download(&rig.params, handle, objectSize, sink, [](unsigned) {})) {
            state.SkipWithError("download failed");
            return;
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(objectSize));
}

void BM_DownloadHeap(benchmark::State& state) {
    const size_t objectSize = static_cast<size_t>(state.range(0)) << 20;
    Rig rig;
    if (!rig.open()) {
        state.SkipWithError("virtual camera session could not be opened");
        return;
    }
    const std::vector<uint8_t> picture = Picture(objectSize);
    std::vector<uint8_t> sink(kBlockSize);
    long long hostPeak = 0, devicePeak = 0;

    for (auto _ : state) {
        uint32_t handle = rig.capture(picture);
        rig.stack->deviceDelta = 0;
        rig.stack->measuring = true;
        const long long base = static_cast<long long>(HeapInUse());
        bool ok = handle && Download(&rig.params, handle, objectSize, sink, [&](unsigned) {
                      const long long total = static_cast<long long>(HeapInUse()) - base;
                      hostPeak = std::max(hostPeak, total - rig.stack->deviceDelta);
                      devicePeak = std::max(devicePeak, rig.stack->deviceDelta);
                  });
        rig.stack->measuring = false;
        if (!ok) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.counters["host_heap_growth_bytes"] = static_cast<double>(hostPeak);
    state.counters["device_heap_growth_bytes"] = static_cast<double>(devicePeak);
}

// 2 MB and 20 MB: the host side's heap growth must be the same for both.
BENCHMARK(BM_DownloadObject)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadHeap)->Arg(2)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
