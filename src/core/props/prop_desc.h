// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A device property as the camera described it, in core's own terms: the
// windows read a property through this type and the catalogue, never
// through the PTP library's description. Owns its value storage.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PropDesc {
public:
    PropDesc();
    // A property with no value yet (one made here, not read from a camera).
    PropDesc(uint16_t code, uint16_t dataType, bool settable);
    ~PropDesc();
    PropDesc(PropDesc&& other);
    PropDesc& operator=(PropDesc&& other);
    PropDesc(const PropDesc&) = delete;
    PropDesc& operator=(const PropDesc&) = delete;

    uint16_t code() const;
    // The camera's data type code, named by PropCatalog::dataTypeName.
    uint16_t dataType() const;
    bool settable() const;

    // The current value's storage as the catalogue reads it; may be null.
    const void* value() const;
    // The current value of an 8-, 16- or 32-bit unsigned property.
    std::optional<uint32_t> unsignedValue() const;
    // The current value of a text property.
    std::optional<std::string> textValue() const;
    // The values the camera offers (its enumeration) of an 8-, 16- or
    // 32-bit unsigned property, in its order; empty when it lists none.
    std::vector<uint32_t> offeredValues() const;
    // True for an array of bytes that has a value.
    bool isByteArray() const;
    // True for a text (string) property, with or without a value.
    bool isText() const;

    // Replaces the current value with an unsigned number of width bytes
    // (1, 2 or 4), which must be the data type's width.
    void storeValue(uint32_t value, size_t width);
    // Replaces the current value of a text property.
    void storeText(const std::string& text);

    // The PTP library's description inside; known to core only
    // (core/props/prop_desc_ptp.h).
    struct Ptp;
    Ptp& ptp() { return *m_ptp; }

private:
    std::unique_ptr<Ptp> m_ptp;
};
