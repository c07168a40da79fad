// SPDX-License-Identifier: GPL-3.0-or-later
#include "ptp/ptp.h"
#include "vcam_session.h"

#include "platform/usb/virtual_stack.h"

// Builds a virtual camera set-up in the constructor and hands its stack to start(), which goes
// from search to link to session and stops at the first step that fails. m_session.usb and
// m_sessionOpen record how far it got. stop() reads them to undo just what was done, so it also
// fits a start() that failed halfway.
vcam::CameraOptions TestCameraOptions() {
    vcam::CameraOptions options;
    options.button_seconds = 0;
    return options;
}

VcamSession::VcamSession(const vcam::CameraOptions& options, int cameras, bool realTime)
    : m_clock(vcam::MakeManualClock()),
      m_bus(std::make_shared<vcam::VirtualBus>(realTime ? vcam::MakeRealClock()
                                                        : std::shared_ptr<vcam::Clock>(m_clock))) {
    for (int i = 0; i < cameras; ++i) m_bus->addCamera(options);
    m_stack = platform::usb::CreateVirtualStack(m_bus);
    if (m_stack) m_stack->open();
}

VcamSession::~VcamSession() { stop(); }

bool VcamSession::start(bool openSession, platform::usb::UsbStack* through) {
    if (!m_stack) return false;
    platform::usb::UsbStack& stack = through ? *through : *m_stack;
    SearchCameras(stack, m_cameras);
    if (m_cameras.empty()) return false;
    // Points into m_cameras, so the list has to stay unchanged while the session uses this record.
    m_session.camera = &m_cameras.front();
    m_session.usb = InitPoseidon(stack, m_cameras.front());
    if (!m_session.usb) return false;
    InitPtpParams(m_session.usb, m_session.ptp.get());
    if (!openSession) return true;
    m_openCode = ptp_opensession(m_session.ptp.get(), 1);
    m_sessionOpen = m_openCode == PTP_RC_OK;
    return m_sessionOpen;
}

void VcamSession::stop() {
    // CloseSession is itself a command over the link, so it has to go out before ExitPoseidon
    // closes that link.
    if (m_sessionOpen) ptp_closesession(m_session.ptp.get());
    m_sessionOpen = false;
    if (m_session.usb) ExitPoseidon(m_session.usb);
    m_session.usb = nullptr;
    ptp_free_params(m_session.ptp.get());
    *m_session.ptp = PTPParams{};
}

int CountCommands(const vcam::VirtualCamera& camera, uint16_t code) {
    int n = 0;
    for (const vcam::TraceEntry& e : camera.trace())
        if (e.note.empty() && e.direction == vcam::TraceEntry::Direction::Received &&
            e.type == static_cast<uint16_t>(vcam::ContainerType::Command) && e.code == code)
            ++n;
    return n;
}
