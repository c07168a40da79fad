// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture steps shared by the remote window's "Take shoot!" and the
// scripting command: the wait for the camera's shutter button, the capture
// with its download, and the scripting command's whole cycle.

#include <cstdint>
#include <functional>
#include <string>

struct CameraSession;

// A pause of the given number of ticks (1/50 s). The GUI passes one that
// keeps painting; tests pass one that advances the virtual camera's clock.
// An empty function sleeps the calling thread.
using TickDelay = std::function<void(int ticks)>;

inline constexpr int kButtonPollPauseTicks = 5;   // 0.1 s between empty polls
inline constexpr int kButtonWaitMaxFailures = 3;  // failed polls in a row: camera gone
inline constexpr int kButtonWaitMaxDrained = 64;  // queued events read at the start, at most
inline constexpr int kRexxSettleTicks = 75;       // 1.5 s after entering shooting mode

enum class ButtonWait {
    Pressed,       // the camera reported its shutter button
    NotAnswering,  // kButtonWaitMaxFailures polls in a row got no answer
    Stopped,       // a camera stop was requested
};

// Polls CANON CheckEvent until the camera reports its shutter button
// (0xC00B) and logs "Event: Shot pressed". Events already queued when the
// wait begins are read at once and a press among them is dropped (up to
// kButtonWaitMaxDrained of them; the first poll without an event ends
// that). A poll that gets no answer (a
// transport or container failure, each having waited out the transport's
// time-out) is repeated at once, and kButtonWaitMaxFailures of them in a row
// end the wait: the camera is taken to have gone. A camera that answers,
// with or without an event or with an error code such as busy, is asked
// again after the pause. A requested camera stop ends the wait between
// polls. Blocks until one of the three.
ButtonWait WaitForCameraButton(CameraSession* session, const TickDelay& delay);

enum class CaptureOutcome {
    Completed,       // the picture is in the file
    NameRefused,     // the name cannot be saved under; nothing was asked of the camera
    PropertyFailed,  // SetDevicePropValue 0xD029 failed
    CaptureFailed,   // CANON InitiateCaptureInMemory failed
    NoHandle,        // no transfer request came
    DownloadFailed,  // DownloadShoot failed
};

// Checks a picture's name before the capture (platform/files/name_tokens.h,
// CheckPictureName) and logs the reason for a refusal: "Cannot save a
// picture as '%s': %s". True when the name will do; *why, when given,
// gets the reason otherwise.
bool PictureNameUsable(const char* picture, std::string* why = nullptr);

// The remote window's capture, with the camera in shooting mode: checks the
// name (PictureNameUsable), sets
// 0xD029 to 3, starts the capture, waits for the picture's handle and
// downloads it into fileName. Logs each step, and "Capture completed" or
// "Capture failed" once a download was tried or the name was refused. The
// window shows "Done. Shoot saved to '%s'" for Completed and "Error, can't
// save shoot '%s'" with the reason for DownloadFailed and NameRefused, and
// a notice of its own for each other outcome. *written, when given, gets
// the name the picture was saved under (DownloadShoot); *why the reason
// for a refused name or a failed download, in plain words.
CaptureOutcome TakeShootCapture(CameraSession* session, const char* fileName, std::string* written = nullptr,
                                std::string* why = nullptr);

// The scripting command's entry into shooting mode: InitShootingMode and
// the kRexxSettleTicks pause after it. True when the camera is in.
bool RexxEnterShootingMode(CameraSession* session, const TickDelay& delay);

// The scripting command's capture with the camera already in shooting mode:
// the steps of TakeShootCapture without its error lines. 1 when the picture
// was written, 0 otherwise (0 at once for a null session). *written as for
// TakeShootCapture.
uint32_t RexxCapture(CameraSession* session, const char* picture, std::string* written = nullptr);

// The scripting command's TakeShoot cycle: the name checked before
// anything is asked of the camera, RexxEnterShootingMode, RexxCapture,
// and shooting mode left again (not after a failed entry). 1 or 0 as for
// RexxCapture; nothing is touched when session is null.
uint32_t RexxTakeShootCycle(CameraSession* session, const char* picture, const TickDelay& delay,
                            std::string* written = nullptr);
