// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual USB stack over a virtual bus: walk, attributes, pipes and the
// mapping of device results to the stack's error numbers.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/usb/virtual_stack.h"
#include "raw_host.h"

namespace vcam_test {
namespace {

using namespace platform::usb;

// Checks the host-side USB stack against cameras on a virtual bus. The fixture puts the stack on
// the same bus that plug adds cameras to, so a test can change the device side, by unplugging or
// halting, and watch the result through the stack. Tests walk from device to configuration,
// interface and endpoints, then open a port and allocate pipes on it, and release the pipes before
// the port. The last test does without the fixture and builds its bus from environment variables.
class VirtualStackTest : public RawHost {
protected:
    std::unique_ptr<UsbStack> stack;
    void SetUp() override { stack = CreateVirtualStack(bus); }

    // What discovery looks for: vendor 0x04A9 and a still-image interface
    // with three endpoints.
    std::vector<UsbDevice*> matching() {
        // Passing null starts the walk and passing a device gives the one after it, until null
        // ends it. A device is added once for each interface that matches.
        std::vector<UsbDevice*> out;
        for (UsbDevice* d = stack->nextDevice(nullptr); d; d = stack->nextDevice(d)) {
            DeviceAttrs a = stack->deviceAttrs(d);
            for (UsbConfiguration* c : a.configurations)
                for (UsbInterface* i : stack->interfaces(c)) {
                    InterfaceAttrs ia = stack->interfaceAttrs(i);
                    if (a.vendor == 0x04A9 && ia.interface_class == 6 && ia.num_endpoints == 3) out.push_back(d);
                }
        }
        return out;
    }
};

TEST_F(VirtualStackTest, WalkSkipsDecoysAndUnpluggedDevices) {
    EXPECT_STREQ(stack->serviceName(), "virtual-usb");
    EXPECT_TRUE(stack->open());
    bus->addDecoy(vcam::Decoy::CanonWithoutStillImage);
    plug();
    bus->addDecoy(vcam::Decoy::OtherVendorStillImage);
    bus->addDecoy(vcam::Decoy::WrongEndpointCount);
    // The next plug points camera at the second camera, so the first is kept by reference for
    // unplugging later.
    vcam::VirtualCamera& first = *camera;
    plug();  // same IDs
    std::vector<UsbDevice*> found = matching();
    // Five devices are on the bus, and only the two cameras pass all three tests in matching.
    ASSERT_EQ(found.size(), 2u);
    DeviceAttrs a = stack->deviceAttrs(found[0]);
    EXPECT_EQ(a.manufacturer, "Canon Inc.");
    EXPECT_EQ(a.product_name, "Canon Virtual Camera");
    EXPECT_EQ(stack->findDevice(nullptr, a.vendor, a.product), found[0]);
    // The search resumes after the device it is given, which is how two cameras with the same IDs
    // can be told apart.
    EXPECT_EQ(stack->findDevice(found[0], a.vendor, a.product), found[1]);

    bus->unplug(first);
    EXPECT_EQ(matching(), std::vector<UsbDevice*>{found[1]});
    EXPECT_EQ(stack->findDevice(nullptr, a.vendor, a.product), found[1]);
    // The handle of the unplugged device stays usable; its pipes do not.
    UsbPort* port = stack->createPort(found[0]);
    // Creating the port still works for the unplugged device. The failure shows at the pipe, as a
    // null result with the reason in lastError.
    EXPECT_EQ(stack->allocPipe(found[0], port, nullptr), nullptr);
    EXPECT_EQ(stack->lastError(), kUsbErrNoDevice);
    stack->deletePort(port);
}

TEST_F(VirtualStackTest, AlternateSettingSwitchAndEndpointKinds) {
    vcam::CameraOptions o;
    o.initial_alternate = 1;
    plug(o);
    UsbDevice* d = stack->nextDevice(nullptr);
    UsbConfiguration* c = stack->deviceAttrs(d).configurations.at(0);
    InterfaceAttrs ia = stack->interfaceAttrs(stack->interfaces(c).at(0));
    EXPECT_EQ(ia.alternate_setting, 1);
    // Lists the settings other than the current one, so its single entry here is setting 0.
    ASSERT_EQ(ia.alternates.size(), 1u);
    EXPECT_EQ(stack->endpointAttrs(ia.endpoints.at(2)).type, TransferType::Isochronous);

    UsbPort* port = stack->createPort(d);
    // A null endpoint asks for the control pipe, which the switch of setting below goes through.
    UsbPipe* control = stack->allocPipe(d, port, nullptr);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(stack->setAlternateSetting(control, ia.alternates[0]), kUsbErrNone);
    // ia still holds the values from before the switch, so it has to be fetched again, endpoints
    // included.
    ia = stack->interfaceAttrs(stack->interfaces(c).at(0));
    EXPECT_EQ(ia.alternate_setting, 0);
    std::vector<EndpointAttrs> eps;
    for (UsbEndpoint* e : ia.endpoints) eps.push_back(stack->endpointAttrs(e));
    ASSERT_EQ(eps.size(), 3u);
    EXPECT_EQ(eps[0].address, 0x81);
    EXPECT_TRUE(eps[0].is_in);
    EXPECT_EQ(eps[0].type, TransferType::Bulk);
    EXPECT_EQ(eps[0].max_packet_size, 512u);
    EXPECT_EQ(eps[1].address, 0x02);
    EXPECT_FALSE(eps[1].is_in);
    EXPECT_EQ(eps[2].type, TransferType::Interrupt);
    EXPECT_TRUE(eps[2].is_in);
    stack->freePipe(control);
    stack->deletePort(port);

    // Adds two more cameras whose third endpoint is unusual: first a bulk IN, then an interrupt
    // OUT. The walk returns devices in the order they were plugged in, so these are all[1] and
    // all[2].
    for (auto [layout, kind, in] : {std::tuple{vcam::EndpointLayout::MissingInterrupt, TransferType::Bulk, true},
                                    std::tuple{vcam::EndpointLayout::InterruptOut, TransferType::Interrupt, false}}) {
        vcam::CameraOptions odd;
        odd.endpoints = layout;
        plug(odd);
    }
    std::vector<UsbDevice*> all;
    for (UsbDevice* x = stack->nextDevice(nullptr); x; x = stack->nextDevice(x)) all.push_back(x);
    ASSERT_EQ(all.size(), 3u);
    auto third = [&](UsbDevice* x) {
        UsbInterface* i = stack->interfaces(stack->deviceAttrs(x).configurations.at(0)).at(0);
        return stack->endpointAttrs(stack->interfaceAttrs(i).endpoints.at(2));
    };
    EXPECT_EQ(third(all[1]).type, TransferType::Bulk);
    EXPECT_TRUE(third(all[1]).is_in);
    EXPECT_EQ(third(all[2]).type, TransferType::Interrupt);
    EXPECT_FALSE(third(all[2]).is_in);
}

TEST_F(VirtualStackTest, TransfersMapDeviceResultsToErrorNumbers) {
    plug();
    UsbDevice* d = stack->nextDevice(nullptr);
    UsbInterface* i = stack->interfaces(stack->deviceAttrs(d).configurations.at(0)).at(0);
    InterfaceAttrs ia = stack->interfaceAttrs(i);
    UsbPort* port = stack->createPort(d);
    UsbPipe* in = stack->allocPipe(d, port, ia.endpoints[0]);
    UsbPipe* out = stack->allocPipe(d, port, ia.endpoints[1]);
    UsbPipe* intr = stack->allocPipe(d, port, ia.endpoints[2]);
    ASSERT_TRUE(in && out && intr);
    // The 5000 is the pipe's timeout in milliseconds, which the first transfer below runs into in
    // full.
    for (UsbPipe* p : {in, out, intr}) stack->setPipeAttrs(p, PipeAttrs{true, true, 5000});

    auto* buf = static_cast<uint8_t*>(stack->allocVec(1024));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::count(buf, buf + 1024, 0), 1024);
    // A value no transfer here would give, so that the 0 checked below must have been written by
    // the call.
    size_t actual = 99;
    auto start = clock->now();
    EXPECT_EQ(stack->transfer(in, buf, 512, &actual), kUsbErrTimeout);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(5000));
    start = clock->now();
    // The 40 ms given here take the place of the pipe's own 5000 for this one call.
    EXPECT_EQ(stack->transferTimeout(intr, buf, 8, &actual, 40), kUsbErrTimeout);
    EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(40));

    const std::vector<uint8_t> cmd = Pack(1, 0x1001, 0, {});
    // 0x1001 needs no session, so none is opened. The cast is needed because transfer takes a
    // non-const buffer for both directions.
    EXPECT_EQ(stack->transfer(out, const_cast<uint8_t*>(cmd.data()), cmd.size(), &actual), kUsbErrNone);
    EXPECT_EQ(actual, cmd.size());
    EXPECT_EQ(stack->transfer(in, buf, 64, &actual), kUsbErrOverflow);  // the data phase's one packet does not fit
    EXPECT_EQ(actual, 64u);
    // What did not fit in the 64 bytes is dropped, not sent again. The next read therefore gets
    // the response, a bare 12-byte header.
    EXPECT_EQ(stack->transfer(in, buf, 512, &actual), kUsbErrNone);  // the response
    EXPECT_EQ(actual, 12u);

    device().haltEndpoint(kBulkIn);
    EXPECT_EQ(stack->transfer(in, buf, 512, &actual), kUsbErrStall);
    bus->unplug(*camera);
    // The endpoint is still halted, but once the device is gone the missing device is reported and
    // not the stall.
    EXPECT_EQ(stack->transfer(in, buf, 512, &actual), kUsbErrNoDevice);
    EXPECT_EQ(stack->transfer(out, buf, 12, &actual), kUsbErrNoDevice);
    stack->freeVec(buf);
    for (UsbPipe* p : {in, out, intr}) stack->freePipe(p);
    stack->deletePort(port);
}

TEST(VirtualStackEnvironment, BusFromTheEnvironmentTracesToAFile) {
    const std::string path = ::testing::TempDir() + "vcam_trace_test.txt";
    // A file left from an earlier run would otherwise risk mixing its lines into the comparison.
    std::remove(path.c_str());
    // The variables must be set before FromEnvironment reads them. They are removed straight
    // after, so that other tests in this process do not pick them up.
    setenv("SNAPDECK_VIRTUAL_CAMERAS", "2", 1);
    setenv("SNAPDECK_VIRTUAL_TRACE", path.c_str(), 1);
    setenv("SNAPDECK_VIRTUAL_FAULTS", "fail:0x1002:0x201E", 1);
    auto bus = vcam::VirtualBus::FromEnvironment();
    unsetenv("SNAPDECK_VIRTUAL_CAMERAS");
    unsetenv("SNAPDECK_VIRTUAL_TRACE");
    unsetenv("SNAPDECK_VIRTUAL_FAULTS");
    ASSERT_NE(bus->camera(1), nullptr);
    // Two cameras were asked for, so indexes 0 and 1 exist and 2 gives null.
    EXPECT_EQ(bus->camera(2), nullptr);
    vcam::VirtualDevice& dev = bus->camera(0)->device();
    const std::vector<uint8_t> cmd = Pack(1, 0x1002, 0, {1});
    ASSERT_EQ(dev.out(kBulkOut, cmd.data(), cmd.size()).result, vcam::UsbResult::Ok);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The fault entry makes 0x1002 answer 0x201E although no session was open. Both lines are in
    // the file as soon as out returns, before the response has been read and while the bus still
    // exists.
    EXPECT_EQ(text.str(), "recv CMD 0x1002 tid=0 p=0x1\nsend RESP 0x201E tid=0\n");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace vcam_test
