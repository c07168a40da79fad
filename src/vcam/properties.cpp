// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/properties.h"

#include <algorithm>

#include "vcam/ptp_codes.h"

namespace vcam::detail {

// Builds the property table that the responder searches, describes and changes. The two lambdas
// cover the enumerated numbers, while ranges, strings and plain values are spelled out field by
// field. Once the list stands, the shooting-only entries are marked and the options' offers
// replace value lists. Position in the vector is the order a host sees, so a new property belongs
// where it should be listed.
std::vector<Property> MakeProperties(const CameraOptions& options) {
    auto e8 = [](uint16_t code, uint32_t cur, std::vector<uint32_t> vals) {
        // cur is given twice, as the current and as the factory value, so both start out equal.
        return Property{code, kTypeUint8, true, cur, std::move(vals), {}, cur, {}, false};
    };
    auto e16 = [](uint16_t code, uint32_t cur, std::vector<uint32_t> vals, bool rw = true) {
        return Property{code, kTypeUint16, rw, cur, std::move(vals), {}, cur, {}, false};
    };
    std::vector<uint32_t> shutter = {0x18, 0x1B, 0x1D, 0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35,
                                     0x38, 0x3B, 0x3D, 0x40, 0x43, 0x45, 0x48, 0x4B, 0x4D, 0x50, 0x53, 0x55,
                                     0x58, 0x5B, 0x5D, 0x60, 0x63, 0x65, 0x68, 0x6B, 0x6D, 0x70, 0x73, 0x75,
                                     0x78, 0x7B, 0x7D, 0x80, 0x83, 0x85, 0x88, 0x8B, 0x8D, 0x90};
    std::vector<Property> p;
    // Listed in this order in the device information: the camera's own
    // order, not sorted.
    p.push_back(Property{0x5001, kTypeUint8, false, 100, {0, 100, 1}, {}, 100, {}, true});  // battery level
    // The starting value 0 is not among the valid ones: a host can set 1 to 7 but not write 0
    // back, and shooting mode stays refused until it picks 4 or 7.
    p.push_back(e16(kPropRemoteMode, 0, {1, 2, 3, 4, 5, 6, 7}));
    p.push_back(Property{0xD02E, kTypeUint32, false, 0x00000102, {}, {}, 0x00000102, {}, false});
    p.push_back(Property{0xD02F, kTypeUint32, false, 0x00000000, {}, {}, 0, {}, false});
    p.push_back(Property{0xD032, kTypeString, false, 0, {}, "Canon Virtual Camera", 0, "Canon Virtual Camera", false});
    p.push_back(Property{0xD033, kTypeString, true, 0, {}, "", 0, "", false});
    p.push_back(Property{0xD034, kTypeUint32, true, 1767225600, {}, {}, 1767225600, {}, false});
    p.push_back(e8(0xD006, 0x03, {0x02, 0x03, 0x05}));
    p.push_back(e8(0xD008, 0x00, {0x00, 0x01, 0x02}));
    p.push_back(e8(0xD00A, 0x01, {0x00, 0x01, 0x02, 0x05, 0x06}));
    p.push_back(e8(0xD001, 0x01, {0x00, 0x01}));
    p.push_back(e8(0xD00C, 0x01, {0x01, 0x02, 0x03, 0x04}));
    p.push_back(e8(0xD010, 0x03, {0x00, 0x01, 0x03}));
    p.push_back(e8(0xD011, 0x01, {0x01, 0x03}));
    p.push_back(e16(0xD012, 0x3001, {0x3003, 0x3001}));
    p.push_back(e8(0xD013, 0x00, {0x00, 0x01, 0x02, 0x03, 0x04, 0x07, 0x06}));
    p.push_back(e16(0xD01C, 0x0000, {0x0040, 0x0048, 0x0050, 0x0058, 0x0000}));
    p.push_back(e16(0xD01D, 0x0020, {0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35, 0x38}));
    p.push_back(e16(0xD01E, 0x0060, shutter));
    p.push_back(e8(0xD01F, 0x18, {0x08, 0x0B, 0x0D, 0x10, 0x13, 0x15, 0x18, 0x1B, 0x1D, 0x20, 0x23, 0x25, 0x28}));
    p.push_back(e16(0xD02A, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    p.push_back(e16(kPropCaptureTarget, kCaptureToCard, {1, 2, kCaptureToHost, kCaptureToCard}));
    p.push_back(e16(0xD040, 0, {0, 1, 2, 3, 4, 5}));
    p.push_back(e16(0xD041, 1, {0, 1}));
    // Exposure, flash, focus, quality and capture target: what only shooting
    // mode offers.
    for (Property& prop : p)
        prop.capture = (prop.code >= 0xD001 && prop.code <= 0xD02A) || prop.code == 0xD040 || prop.code == 0xD041;
    for (const auto& [code, values] : options.offers)
        for (Property& prop : p) {
            // An offer only replaces an existing list. Ranges are skipped because their
            // enumeration holds minimum, maximum and step, and an empty offer would remove the
            // list and with it the check on set values.
            if (prop.code != code || prop.range || prop.enumeration.empty() || values.empty()) continue;
            prop.enumeration = values;
            // Keeps the current value inside the new list: offering 0x10 and 0x13 for 0xD01F drops
            // its 0x18, so value and factory both become 0x10.
            if (std::find(values.begin(), values.end(), prop.value) == values.end())
                prop.value = prop.factory = values[0];
        }
    return p;
}

// The value is passed apart from the property so that propDesc can pack factory, current and
// listed values alike.
void PackValue(Packer& p, const Property& prop, uint32_t value, const std::string& text) {
    switch (prop.type) {
    case kTypeUint8: p.u8(value); break;
    case kTypeUint16: p.u16(value); break;
    case kTypeUint32: p.u32(value); break;
    default: p.str(text); break;
    }
}

// setPropValue deals with strings before it asks for a size, so the 0 is not used as a length
// there.
size_t TypeSize(uint16_t type) {
    switch (type) {
    case kTypeUint8: return 1;
    case kTypeUint16: return 2;
    case kTypeUint32: return 4;
    default: return 0;
    }
}

}  // namespace vcam::detail
