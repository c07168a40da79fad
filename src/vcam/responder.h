// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The PTP responder's part that the USB face needs: a paced viewfinder
// frame goes out when the host reads after it is due.

#include "vcam/camera_state.h"
#include "vcam/clock.h"

namespace vcam::detail {

// Sends a paced viewfinder frame once it is due. Mutex held.
void ServeFrame(State& s, Clock& clock);

}  // namespace vcam::detail
