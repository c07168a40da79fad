// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The single camera operations the windows ask for: the viewfinder switch
// and its frames, the device information and the properties. Each one is a
// PTP transaction over the session, so the windows never speak PTP
// themselves. Every call blocks for as long as its transaction does.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/props/prop_desc.h"

struct CameraSession;
namespace platform::usb {
class UsbStack;
}

// OpenSession is tried this many times...
inline constexpr int kOpenSessionAttempts = 3;
// ...and within one attempt repeated at most this often while the camera
// answers 0x2004 (invalid transaction ID), so a confused camera cannot hold
// the program forever.
inline constexpr int kInvalidTransactionRepeats = 10;
inline constexpr uint32_t kSessionId = 1;

// Opens the link to the session's camera and a PTP session on it, then
// reads the device information (a failure there only leaves it empty).
// False, with nothing left open and the PTP block bound to no link, when
// either could not be opened.
bool OpenCameraSession(CameraSession* session, platform::usb::UsbStack& stack);
// CloseSession, then the link closed and the PTP block freed.
void CloseCameraSession(CameraSession* session);

// The camera's answer: 0x2001 (kCameraOk) or the code of the failure.
inline constexpr uint16_t kCameraOk = 0x2001;

// CANON ViewfinderOn (on) or ViewfinderOff.
uint16_t SwitchViewfinder(CameraSession* session, bool on);

struct FreeBytes {
    void operator()(unsigned char* p) const { free(p); }
};
using FrameBytes = std::unique_ptr<unsigned char, FreeBytes>;

// One viewfinder frame (CANON GetViewfinderImage): its JPEG bytes and their
// count, never more than arrived. On a failure *frame is empty.
uint16_t FetchViewfinderFrame(CameraSession* session, FrameBytes* frame, uint32_t* size);

// True when the code means the camera did not answer at all (a transport
// failure or a container that makes no sense), as against an answer that
// refuses.
bool CameraGaveNoAnswer(uint16_t code);

// The camera left the bus, or its last transfer got no answer within the
// time-out: what failed after that was no refusal.
bool CameraUnreachable(const CameraSession* session);

// Plain words for an operation the camera did not carry out: "the camera
// was disconnected", "the camera stopped answering", or `refused` with the
// code ("the camera refused it (0x2005)").
std::string CameraFailureWords(const CameraSession* session, uint16_t code,
                               const char* refused = "the camera refused it");

// Refills the session's device information (GetDeviceInfo, tried twice) and
// returns the property codes it lists; false when both tries failed.
bool ReadSupportedProperties(CameraSession* session, std::vector<uint16_t>* codes);

// GetDevicePropDesc into *desc.
uint16_t ReadPropertyDesc(CameraSession* session, uint16_t code, PropDesc* desc);

// SetDevicePropValue with an unsigned value of the property's data type
// (8, 16 or 32 bits wide).
uint16_t WriteProperty(CameraSession* session, uint16_t code, uint32_t value, uint16_t dataType);
// SetDevicePropValue with a text (UTF-8 here, UCS-2 on the wire); a text
// the string type cannot hold (254 characters or more) is refused unsent.
uint16_t WriteTextProperty(CameraSession* session, uint16_t code, const std::string& text);
