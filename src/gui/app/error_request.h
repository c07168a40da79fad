// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The start-up error report. Started from a shell (standard error is a
// terminal) the message goes there with a newline; otherwise it is shown in
// a message box "Snapdeck · Error" when a display is available (a
// QApplication exists), and is lost when not. The formatted message is cut
// to 1023 characters and shown as it is, never read as a format again.
// Blocks until the user has pressed "Ok".

void ErrorRequest(const char* format, ...) __attribute__((format(printf, 1, 2)));
