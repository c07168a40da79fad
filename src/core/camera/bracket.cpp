// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/camera/bracket.h"

#include <cstdarg>
#include <cstdio>

#include "core/camera/camera_ops.h"
#include "core/camera/capture.h"
#include "core/camera/shooting_mode.h"
#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "core/props/prop_desc_ptp.h"
#include "core/usb/camera_session.h"
#include "platform/files/name_tokens.h"
#include "ptp/ptp.h"

namespace {

// An unsigned value of the property's width; nothing for other types.
bool ValueOf(const PTPValue value, uint16_t dataType, uint32_t* out) {
    if (!value) return false;
    switch (dataType) {
    case PTP_DTC_UINT8: *out = *static_cast<const uint8_t*>(value); return true;
    // Signed values go through the unsigned type of the same width, so the sign is not extended:
    // an int8_t of -3 becomes 0xFD, not 0xFFFFFFFD. WriteProperty later narrows the number to the
    // same bits again.
    case PTP_DTC_INT8: *out = uint8_t(*static_cast<const int8_t*>(value)); return true;
    case PTP_DTC_UINT16: *out = *static_cast<const uint16_t*>(value); return true;
    case PTP_DTC_INT16: *out = uint16_t(*static_cast<const int16_t*>(value)); return true;
    case PTP_DTC_UINT32: *out = *static_cast<const uint32_t*>(value); return true;
    case PTP_DTC_INT32: *out = uint32_t(*static_cast<const int32_t*>(value)); return true;
    default: return false;
    }
}

// The property's list and where the current value stands in it.
struct Values {
    uint16_t dataType = 0;
    std::vector<uint32_t> list;
    size_t current = 0;
};

// Logs a refusal and keeps its text for the caller to show.
[[gnu::format(printf, 2, 3)]] void Refuse(std::string* why, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogMsg(kLogError, "Bracket: %s", text);
    if (why) *why = text;
}

// Fills *out from the property's description. desc refers into the local property, so the numbers
// are copied into out->list. After a false return *out may be partly filled and must not be used.
bool ReadValues(CameraSession* session, Values* out, std::string* why) {
    PropDesc property;
    const uint16_t rc = ReadPropertyDesc(session, kPropExposureCompensation, &property);
    const PTPDevicePropDesc& desc = property.ptp().desc;
    if (rc == PTP_RC_DevicePropNotSupported) {
        Refuse(why, "the camera has no exposure compensation");
        return false;
    }
    if (rc != kCameraOk) {
        Refuse(why, "can't read the exposure compensation (0x%04X)", rc);
        return false;
    }
    // Stepping needs a list of values, so a range form is turned away along with a read-only
    // property.
    if (desc.GetSet == 0 || desc.FormFlag != PTP_DPFF_Enumeration) {
        Refuse(why, "the camera offers no exposure compensation values to set");
        return false;
    }
    uint32_t current = 0;
    if (!ValueOf(desc.CurrentValue, desc.DataType, &current)) {
        Refuse(why, "the exposure compensation is not a number");
        return false;
    }
    out->dataType = desc.DataType;
    bool found = false;
    for (uint16_t i = 0; i < desc.FORM.Enum.NumberOfValues; ++i) {
        uint32_t v = 0;
        if (!ValueOf(desc.FORM.Enum.SupportedValue[i], desc.DataType, &v)) {
            Refuse(why, "the exposure compensation is not a number");
            return false;
        }
        // Should the camera list a value twice, the first place counts as the current one. Both
        // stay in the list, so its indexes match the camera's order.
        if (v == current && !found) {
            out->current = out->list.size();
            found = true;
        }
        out->list.push_back(v);
    }
    if (!found) {
        Refuse(why, "the current exposure compensation 0x%X is not among the camera's values", current);
        return false;
    }
    return true;
}

// A value written as the property editor writes one: then the camera's
// events are drained.
uint16_t SetValue(CameraSession* session, const Values& values, uint32_t value) {
    // The write's own code is what the caller gets; a failed write returns without draining
    // events.
    const uint16_t rc = WriteProperty(session, kPropExposureCompensation, value, values.dataType);
    if (rc == kCameraOk) CheckEvent2(session);
    return rc;
}

}  // namespace

// An odd count puts one picture at the current value and count / 2 on either side of it.
bool BracketCountValid(int count) { return count == 3 || count == 5 || count == 7; }

// Checks the arguments and the name before the camera is asked for anything, then turns count and
// step into a range of list indexes and walks it with SetValue and RexxCapture.
BracketResult RunBracket(CameraSession* session, const char* picture, int count, int step) {
    BracketResult result;
    // Set ahead of the checks so that an early return among them reports a refusal. A null session
    // or picture leaves why empty.
    result.refused = true;
    if (!session || !picture) return result;
    if (!BracketCountValid(count) || step < 1 || step > kMaxBracketStep) {
        Refuse(&result.why, "%d pictures %d steps apart cannot be taken (3, 5 or 7, 1 to %d steps)", count, step,
               kMaxBracketStep);
        return result;
    }
    if (std::string why; !platform::files::CheckPictureName(picture, &why)) {
        // Logged as a capture logs it.
        LogMsg(kLogError, "Cannot save a picture as '%s': %s", picture, why.c_str());
        result.why = "cannot save a picture as '" + std::string(picture) + "': " + why;
        return result;
    }
    platform::files::NamedFile name;
    // Resolved here only to learn whether the name is numbered; RexxCapture gets the unresolved
    // picture each time.
    if (name.resolve(picture, platform::files::LocalTimeNow()) && !name.numbered()) {
        // Each picture would replace the one before.
        Refuse(&result.why, "the name '%s' needs %%n, so that each picture gets a file of its own", picture);
        return result;
    }
    Values values;
    if (!ReadValues(session, &values, &result.why)) return result;
    // With 5 pictures, step 2 and the current value at index 9, reach is 4 and the loop visits 5,
    // 7, 9, 11 and 13. The signed type matters: from index 2 first becomes -2, which an unsigned
    // type would turn into a huge index.
    const long reach = long(count / 2) * step;
    const long first = long(values.current) - reach;
    const long last = long(values.current) + reach;
    if (first < 0 || last >= long(values.list.size())) {
        Refuse(&result.why, "%d pictures %d steps apart run past the camera's %lu exposure compensation values", count,
               step, static_cast<unsigned long>(values.list.size()));
        return result;
    }
    result.refused = false;
    const uint32_t original = values.list[values.current];
    LogMsg(kLogStd, "Bracket: %d pictures around exposure compensation 0x%X", count, original);
    // A stop request takes effect between pictures and still leads to the restoring write below.
    // While the camera can be reached, a refused value or a failed capture costs only that one
    // picture.
    for (long i = first; i <= last && !CameraStopRequested(); i += step) {
        const uint32_t value = values.list[size_t(i)];
        const uint16_t rc = SetValue(session, values, value);
        if (rc != kCameraOk) {
            LogMsg(kLogError, "Bracket: exposure compensation 0x%X refused (0x%04X)", value, rc);
        } else if (std::string written; RexxCapture(session, picture, &written)) {
            ++result.saved;
            result.files.push_back(written);
            LogMsg(kLogStd, "Bracket: picture at 0x%X saved as '%s'", value, written.c_str());
        } else {
            LogMsg(kLogError, "Bracket: picture at 0x%X failed", value);
        }
        // The rest would each wait out a time-out on a camera that is not there.
        if (CameraUnreachable(session)) break;
    }
    // No restoring write is tried on a lost link. refused stays false, since pictures may have
    // been saved by now, and the code 0 makes CameraFailureWords report a silent camera unless it
    // was disconnected.
    if (CameraUnreachable(session)) {
        result.why = CameraFailureWords(session, 0);
        result.restored = false;
        LogMsg(kLogError, "Bracket: ended, %s", result.why.c_str());
        return result;
    }
    const uint16_t rc = SetValue(session, values, original);
    result.restored = rc == kCameraOk;
    if (!result.restored)
        LogMsg(kLogError, "Bracket: could not set exposure compensation back to 0x%X (0x%04X)", original, rc);
    return result;
}
