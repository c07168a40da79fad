// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The evdata line shared by the event readers and the camera-button wait.

#include "ptp/ptp.h"

void LogEventData(const PTPUSBEventContainer& event);
