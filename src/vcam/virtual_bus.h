// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The virtual USB bus: the devices the virtual stack walks, in plug-in
// order. Devices are owned by the bus and never destroyed before it, so
// pointers to them stay valid after an unplug. Thread-safe.

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vcam/clock.h"
#include "vcam/virtual_camera.h"
#include "vcam/virtual_device.h"

namespace vcam {

// Devices that look a little like a camera but must not be taken for one.
enum class Decoy {
    CanonWithoutStillImage,  // vendor 0x04A9, a vendor-specific interface
    OtherVendorStillImage,   // a proper still-image interface, vendor 0x04B0
    WrongEndpointCount,      // vendor 0x04A9, still-image interface with 2 endpoints
};

class VirtualBus {
public:
    explicit VirtualBus(std::shared_ptr<Clock> clock = MakeRealClock());
    ~VirtualBus();

    // The bus the environment describes (settings.h): SNAPDECK_VIRTUAL's
    // cameras and decoys, each camera with SNAPDECK_VIRTUAL_FAULTS applied,
    // tracing to SNAPDECK_VIRTUAL_TRACE when set. Unreadable entries keep
    // their defaults and are noted in the trace. Cameras start from
    // defaults, which the environment then changes.
    static std::shared_ptr<VirtualBus> FromEnvironment(const CameraOptions& defaults = {});

    Clock& clock() { return *m_clock; }

    // Plugs in a new camera (cameras made with the same options share their
    // IDs and differ in their serial number).
    VirtualCamera& addCamera(const CameraOptions& options = {});
    VirtualDevice& addDecoy(Decoy decoy);
    void unplug(VirtualDevice& device) { device.unplug(); }
    void unplug(VirtualCamera& camera) { camera.device().unplug(); }

    // Every device ever plugged in, in plug-in order (unplugged ones too;
    // check attached()).
    std::vector<VirtualDevice*> devices() const;
    VirtualCamera* camera(size_t index) const;  // index-th camera, or null

    // Appends every camera's trace lines to this file (empty: none).
    void setTraceFile(const std::string& path);

private:
    void writeTrace(const std::string& line);

    std::shared_ptr<Clock> m_clock;
    std::mutex m_traceMutex;  // before the devices: cameras trace into it until they are gone
    std::ofstream m_trace;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<VirtualDevice>> m_devices;
    std::vector<VirtualCamera*> m_cameras;
};

}  // namespace vcam
