// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's settings as the port names them: a catalogue property by its
// name or code, its value as the catalogue's text, the values the camera
// offers, and a write from such a text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/props/prop_catalog.h"
#include "platform/port/command_port.h"

struct CameraSession;

namespace service {

// The catalogue's property named `nameOrCode` ("ISO Speed" in any case, or
// "0xD01C"); null when the catalogue has none.
const PropCatalog::PropInfo* FindSetting(std::string_view nameOrCode);

struct SettingState {
    uint16_t code = 0;
    std::string value;                 // the catalogue's text of the current value
    bool settable = false;             // the camera and the catalogue let it be set
    std::vector<std::string> choices;  // what a write may give; empty for any text
};

// GetDevicePropDesc of the setting; the camera's answer (0x2001 when it worked).
uint16_t ReadSetting(CameraSession* session, uint16_t code, SettingState* out);

// The setting as the Settings reply words it: name, value, rw or ro, and the
// choices joined by kChoiceSeparator, each quoted as needed.
std::string SettingWords(const SettingState& state);

// Why `text` can be no value of the setting, whatever the camera offers
// (the property cannot be written, no value of its table has that text,
// Unix Time takes "now"); empty when it can be.
std::string RefusedValue(const PropCatalog::PropInfo& info, std::string_view text);

// Writes `text` (RefusedValue passed it) to the setting, refusing a value
// the camera does not offer, and reads it back. The reply carries the value
// the camera then holds, or why nothing was written.
platform::port::Reply WriteSetting(CameraSession* session, const PropCatalog::PropInfo& info, const std::string& text);

}  // namespace service
