// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A request to end the camera work that is running, kept beside the link
// whose transfers honour it: the user ending a
// camera-button wait, or a signal asking the program to quit. Long loops
// (the button wait, the transfer-request poll, a download) look at it
// between their steps and give up; the session's own shutdown (leaving
// shooting mode, CloseSession) does not. Safe to set from any thread;
// the setter that started the work clears it when that work has ended.

void RequestCameraStop();
void ClearCameraStop();
bool CameraStopRequested();
// How many stops have been requested so far: a wait that began before the
// newest one can tell that it came while it waited.
unsigned CameraStopCount();
// The program is ending: from now on ClearCameraStop leaves the request,
// so the shutdown that follows sees it. ReleaseCameraStop, once that
// shutdown is over, clears both.
void HoldCameraStop();
void ReleaseCameraStop();
