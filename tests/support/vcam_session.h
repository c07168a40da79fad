// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A virtual camera with an open PTP session, for tests of the camera
// routines.
//
// VcamSession builds a virtual bus on a manual clock (time-outs and paced
// frames pass at once, nothing waits for real time), plugs in the cameras,
// puts the virtual USB stack over the bus and, in start(), runs the real
// path the program takes: SearchCameras, InitPoseidon on the first record,
// InitPtpParams and OpenSession(1). stop() (also run by the destructor)
// sends CloseSession when a session is open, closes the link with
// ExitPoseidon and frees the PTP block's working areas.
//
// Use it as a member of a test fixture:
//
//   class Shooting : public ::testing::Test {
//   protected:
//       void SetUp() override { ASSERT_TRUE(vcam.start()); }
//       VcamSession vcam;
//   };
//   TEST_F(Shooting, Enters) {
//       EXPECT_EQ(InitShootingMode(&vcam.session()), PTP_RC_OK);
//       EXPECT_TRUE(vcam.camera().inShootingMode());
//   }
//
// Faults, the shutter button, the picture and the trace are reached through
// camera(); camera options are given to the constructor. A LogCapture made
// before start() sees the discovery and session lines too.

#include <cstdint>
#include <memory>

#include "ptp/ptp.h"
#include "platform/usb/usb_stack.h"
#include "core/usb/camera_session.h"
#include "vcam/clock.h"
#include "vcam/virtual_bus.h"
#include "vcam/virtual_camera.h"

// Camera options for tests: as the camera's defaults, but without the
// shutter-button timer, so no event comes unasked.
// How many commands with this operation code the camera has received (as
// far as its trace reaches back).
int CountCommands(const vcam::VirtualCamera& camera, uint16_t code);

vcam::CameraOptions TestCameraOptions();

class VcamSession {
public:
    // realTime: the bus runs on the system's clock instead of the manual one
    // (clock() then moves nothing), for tests that need a camera wait to
    // take real time.
    explicit VcamSession(const vcam::CameraOptions& options = TestCameraOptions(), int cameras = 1,
                         bool realTime = false);
    ~VcamSession();
    VcamSession(const VcamSession&) = delete;
    VcamSession& operator=(const VcamSession&) = delete;

    // Finds the camera, opens the link and binds the PTP block to it; with
    // openSession, also opens session 1. True when every step succeeded
    // (openCode() holds OpenSession's response). through, when given, is the
    // stack the search and the link use instead of stack() (a wrapper of it
    // that records or disturbs transfers); it must outlive stop().
    bool start(bool openSession = true, platform::usb::UsbStack* through = nullptr);
    // Ends the session and closes the link; safe to call more than once.
    void stop();

    CameraSession& session() { return m_session; }
    PTPParams* ptp() { return m_session.ptp.get(); }
    UsbLink* link() { return m_session.usb; }
    uint16_t openCode() const { return m_openCode; }

    platform::usb::UsbStack& stack() { return *m_stack; }
    const CameraList& cameras() const { return m_cameras; }
    vcam::VirtualBus& bus() { return *m_bus; }
    vcam::VirtualCamera& camera(size_t index = 0) { return *m_bus->camera(index); }
    vcam::ManualClock& clock() { return *m_clock; }

private:
    std::shared_ptr<vcam::ManualClock> m_clock;
    std::shared_ptr<vcam::VirtualBus> m_bus;
    std::unique_ptr<platform::usb::UsbStack> m_stack;
    CameraList m_cameras;
    CameraSession m_session;
    bool m_sessionOpen = false;
    uint16_t m_openCode = 0;
};
