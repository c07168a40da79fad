// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's device properties: their types, get/set flags, current and
// factory values and valid values, in the order the device information
// lists them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vcam/packing.h"
#include "vcam/virtual_camera.h"

namespace vcam::detail {

struct Property {
    uint16_t code;
    uint16_t type;
    bool writable;
    uint32_t value;
    std::vector<uint32_t> enumeration;  // empty: no enumeration form
    std::string text;                   // string properties
    uint32_t factory = 0;
    std::string factoryText;
    bool range = false;    // range form: enumeration holds min, max, step
    bool capture = false;  // listed in the device information in shooting mode only
};

// The camera's properties with their factory values.
std::vector<Property> MakeProperties(const CameraOptions& options);
// Packs one value of the property's type (text for a string property).
void PackValue(Packer& p, const Property& prop, uint32_t value, const std::string& text);
// Bytes of a numeric type, 0 for any other.
size_t TypeSize(uint16_t type);

}  // namespace vcam::detail
