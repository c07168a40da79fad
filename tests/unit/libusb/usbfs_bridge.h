// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts virtual devices on a umockdev testbed: sysfs entries that libusb
// enumerates and a usbfs node whose ioctls are answered from the device, so
// unmodified libusb talks to the virtual camera. Only processes running
// with umockdev's preload (umockdev-wrapper) see the testbed.
//
// The ioctls are answered on umockdev's worker thread. An IN transfer the
// device NAKs is held back and reaped later, so libusb's own time-outs and
// discards apply; a thread named "usbfs-retry" offers them to the device
// again while any is held back, and sleeps otherwise. USBDEVFS_RESET
// resets the device as a port reset does.

#include <memory>
#include <string>
#include <vector>

namespace vcam {
class VirtualDevice;
}

namespace snapdeck_test {

class UsbfsBridge {
public:
    // Creates the testbed (it sets UMOCKDEV_DIR for this process and the
    // processes it starts).
    UsbfsBridge();
    ~UsbfsBridge();
    UsbfsBridge(const UsbfsBridge&) = delete;
    UsbfsBridge& operator=(const UsbfsBridge&) = delete;

    // Plugs the device in at the next address on bus 1. It must outlive
    // the bridge.
    void add(vcam::VirtualDevice& device);
    // Unplugs it: transfers fail with ENODEV and a "remove" uevent tells
    // libusb's hotplug monitor.
    void unplug(vcam::VirtualDevice& device);

    // Behaviours of the host side that a test can ask for.
    void setClaimBusy(vcam::VirtualDevice& device, bool busy);              // CLAIMINTERFACE gives EBUSY
    void setKernelDriver(vcam::VirtualDevice& device, std::string driver);  // bound to every interface
    std::string kernelDriver(vcam::VirtualDevice& device) const;            // "" while detached
    // The node as the kernel would name it, and the file behind it.
    std::string devNode(vcam::VirtualDevice& device) const;
    std::string realNodePath(vcam::VirtualDevice& device) const;
    // The device's directory in the testbed's sysfs ("/sys/devices/...").
    std::string sysPath(vcam::VirtualDevice& device) const;
    // The testbed's root directory (its sys/ and dev/ are below it).
    std::string rootDir() const;
    // Number of ioctls answered so far (all devices).
    unsigned long ioctlCount() const;
    // What one device's node was asked so far.
    struct Counts {
        unsigned long ioctls = 0;
        unsigned long reaps = 0;
        unsigned long empty_reaps = 0;      // reaps that found nothing
        unsigned long implicit_claims = 0;  // control requests to an interface not claimed (granted or not)
        unsigned long resets = 0;
    };
    Counts counts(vcam::VirtualDevice& device) const;

    struct Device;

private:
    Device& find(vcam::VirtualDevice& device) const;
    void publishIdentity(Device& d, unsigned port);

    struct Testbed;
    std::unique_ptr<Testbed> m_testbed;
    std::vector<std::unique_ptr<Device>> m_devices;
};

// True when this process runs with umockdev's preload.
bool InMockEnvironment();
// Without the preload, starts this program again under umockdev-wrapper
// (it does not return then) and returns 77, a skip, where that fails.
// Returns 0 when the preload is active already.
int ReexecUnderUmockdev(int argc, char** argv);

}  // namespace snapdeck_test
