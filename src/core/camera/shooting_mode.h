// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Canon's remote shooting mode and the camera's pending events. Plain
// functions over the camera session; they keep no state, block for as long
// as their PTP transactions do and log every step.

#include <cstdint>

struct CameraSession;

// Sends the entry sequence, walks the storages and starts shooting mode.
// Returns PTP_RC_OK when the camera is in shooting mode, otherwise the
// response code of the step that stopped it (already logged).
uint16_t InitShootingMode(CameraSession* session);

// Ends shooting mode. Returns PTP_RC_OK, or the code of CANON
// EndShootingMode (logged).
uint16_t ExitShootingMode(CameraSession* session);

// Drain and log the camera's events after a mode change (CheckEvent), after
// a property change (CheckEvent2).
void CheckEvent(CameraSession* session);
void CheckEvent2(CameraSession* session);

// After CANON InitiateCaptureInMemory: searches up to 100 CANON CheckEvent
// polls for the transfer request and returns the new picture's object
// handle, or 0 ("Capture timed out!" logged, or "Capture failed: the camera
// was disconnected" once it left the bus, which ends the search). Gives up
// between polls once a camera stop is requested.
uint32_t CheckEvent3(CameraSession* session);
