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
