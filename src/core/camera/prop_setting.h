// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A device property as a control offers it, without the PTP description:
// whether the camera lets it be set, the width of its number and its
// current value. Also the camera's pending property-changed events, so a
// control can follow a change made on the camera itself.

#include <cstdint>
#include <optional>
#include <vector>

struct CameraSession;

struct PropSetting {
    uint16_t code = 0;
    bool settable = false;
    uint16_t dataType = 0;          // the camera's type, handed back on a write
    size_t width = 0;               // bytes of a scalar value, 0 for anything else
    std::optional<uint32_t> value;  // unset for a value that is not a number
};

// GetDevicePropDesc into *out; the camera's answer (0x2001 when it worked).
uint16_t ReadPropSetting(CameraSession* session, uint16_t code, PropSetting* out);

// SetDevicePropValue of value at the setting's own data type.
uint16_t WritePropSetting(CameraSession* session, const PropSetting& setting, uint32_t value);

// Drains up to maxEvents pending events from the interrupt pipe (without
// waiting) and as many from CANON CheckEvent, and returns the
// codes of the properties they say changed, each once. Other events are
// dropped, as the program's other event polls do outside their waits.
std::vector<uint16_t> PollChangedProperties(CameraSession* session, int maxEvents);
