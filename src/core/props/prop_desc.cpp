// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/props/prop_desc.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/props/prop_desc_ptp.h"

// Every instance owns a Ptp holder from construction on, and both move operations leave a new one
// behind, so m_ptp is never null and the methods read through it unchecked. The holder starts
// zeroed, which reads as no value and no form.
PropDesc::PropDesc() : m_ptp(std::make_unique<Ptp>()) {}

PropDesc::PropDesc(uint16_t code, uint16_t dataType, bool settable) : PropDesc() {
    m_ptp->desc.DevicePropertyCode = code;
    m_ptp->desc.DataType = dataType;
    m_ptp->desc.GetSet = settable ? PTP_DPGS_GetSet : PTP_DPGS_Get;
}

// Defined here because unique_ptr can only delete Ptp where the type is complete; the holder's own
// destructor then frees the description's contents.
PropDesc::~PropDesc() = default;

// A moved-from description reads as an empty one, never a null one.
PropDesc::PropDesc(PropDesc&& other) : m_ptp(std::exchange(other.m_ptp, std::make_unique<Ptp>())) {}

PropDesc& PropDesc::operator=(PropDesc&& other) {
    // The replacement is allocated before either pointer changes, so if that throws, both objects
    // keep what they had.
    if (this != &other) m_ptp = std::exchange(other.m_ptp, std::make_unique<Ptp>());
    return *this;
}

uint16_t PropDesc::code() const { return m_ptp->desc.DevicePropertyCode; }
uint16_t PropDesc::dataType() const { return m_ptp->desc.DataType; }
bool PropDesc::settable() const { return m_ptp->desc.GetSet == PTP_DPGS_GetSet; }
const void* PropDesc::value() const { return m_ptp->desc.CurrentValue; }

// The data type decides how many bytes are read, since the storage is only as wide as that type.
std::optional<uint32_t> PropDesc::unsignedValue() const {
    const void* v = m_ptp->desc.CurrentValue;
    if (!v) return std::nullopt;
    switch (m_ptp->desc.DataType) {
    case PTP_DTC_UINT8: return *static_cast<const uint8_t*>(v);
    case PTP_DTC_UINT16: return *static_cast<const uint16_t*>(v);
    case PTP_DTC_UINT32: return *static_cast<const uint32_t*>(v);
    default: return std::nullopt;
    }
}

std::vector<uint32_t> PropDesc::offeredValues() const {
    const PTPDevicePropDesc& d = m_ptp->desc;
    std::vector<uint32_t> values;
    // Enum shares a union with the range form, so the flag has to be checked before its fields
    // mean anything.
    if (d.FormFlag != PTP_DPFF_Enumeration || !d.FORM.Enum.SupportedValue) return values;
    for (uint16_t i = 0; i < d.FORM.Enum.NumberOfValues; ++i) {
        const void* v = d.FORM.Enum.SupportedValue[i];
        // Skipped entries make the result shorter than NumberOfValues, so an index into it need
        // not match the camera's own index.
        if (!v) continue;
        switch (d.DataType) {
        case PTP_DTC_UINT8: values.push_back(*static_cast<const uint8_t*>(v)); break;
        case PTP_DTC_UINT16: values.push_back(*static_cast<const uint16_t*>(v)); break;
        case PTP_DTC_UINT32: values.push_back(*static_cast<const uint32_t*>(v)); break;
        default: return {};
        }
    }
    return values;
}

// A property without a value gives nullopt, which callers can tell from a value that is an empty
// text.
std::optional<std::string> PropDesc::textValue() const {
    if (m_ptp->desc.DataType != PTP_DTC_STR || !m_ptp->desc.CurrentValue) return std::nullopt;
    return std::string(static_cast<const char*>(m_ptp->desc.CurrentValue));
}

bool PropDesc::isByteArray() const { return m_ptp->desc.DataType == PTP_DTC_AUINT8 && m_ptp->desc.CurrentValue; }

bool PropDesc::isText() const { return m_ptp->desc.DataType == PTP_DTC_STR; }

void PropDesc::storeText(const std::string& text) {
    if (m_ptp->desc.DataType != PTP_DTC_STR) return;
    // Taken from malloc because the value is later released with free. The old text goes only once
    // the copy exists, so a failed allocation keeps it.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::free(m_ptp->desc.CurrentValue);
    m_ptp->desc.CurrentValue = copy;
}

void PropDesc::storeValue(uint32_t value, size_t width) {
    if (width != 1 && width != 2 && width != 4) return;
    PTPValue& stored = m_ptp->desc.CurrentValue;
    // The storage is the data type's width, which the caller has matched.
    if (!stored) stored = std::calloc(1, width);
    if (!stored) return;
    if (width == 1) {
        // Narrowing first keeps the low bits on either byte order: 0x1234 stored with width 1
        // becomes 0x34.
        const uint8_t v = uint8_t(value);
        std::memcpy(stored, &v, 1);
    } else if (width == 2) {
        const uint16_t v = uint16_t(value);
        std::memcpy(stored, &v, 2);
    } else {
        std::memcpy(stored, &value, 4);
    }
}
