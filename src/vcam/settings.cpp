// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/settings.h"

#include <cerrno>
#include <cstdlib>

namespace vcam {
namespace {

// Turns key=value text and environment variables into the BusSettings that describe the virtual
// bus. ParseSettings cuts the text into entries and passes each key and value to Apply, which
// picks the target field and a reader with that field's limits. The readers report bad input by
// returning false, and that result travels back up to ParseSettings, which records the entry and
// goes on. SettingsFromEnvironment layers its sources from weakest to strongest: defaults, the
// combined variable, then the single ones.
constexpr int kMaxCameras = 16;

// Empty pieces are dropped, so "a,,b" gives two. The loop runs one step past the last character to
// flush the final piece. The views point into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, std::string_view seps) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// The sign check is needed because strtoull accepts "-1" and wraps it to a huge value. Twenty
// characters are enough for the largest 64-bit decimal. *out stays untouched on failure.
bool Whole(std::string_view s, uint64_t min, uint64_t max, uint64_t* out) {
    if (s.empty() || s.size() > 20 || s[0] == '-' || s[0] == '+') return false;
    // strtoull needs a terminated string, which a view does not promise.
    const std::string str(s);
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(str.c_str(), &end, 0);
    // errno catches overflow, *end trailing characters such as the k in "12k".
    if (errno || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

// The cast is unchecked, so min and max must lie within T's range.
template <typename T>
bool Int(std::string_view s, uint64_t min, uint64_t max, T* out) {
    uint64_t v;
    if (!Whole(s, min, max, &v)) return false;
    *out = static_cast<T>(v);
    return true;
}

bool Seconds(std::string_view s, double* out) {
    if (s.empty() || s.size() > 20) return false;
    const std::string str(s);
    char* end = nullptr;
    const double d = strtod(str.c_str(), &end);
    // Written as a negated range so that NaN, which fails every such comparison, is refused too.
    if (*end || !(d >= 0 && d <= 1e6)) return false;
    *out = d;
    return true;
}

bool Size(std::string_view s, int min, int max, int* w, int* h) {
    const size_t x = s.find('x');
    if (x == std::string_view::npos) return false;
    return Int(s.substr(0, x), min, max, w) && Int(s.substr(x + 1), min, max, h);
}

// "printer+other-vendor", or "none".
bool Decoys(std::string_view v, std::vector<Decoy>* out) {
    // Collected locally so that an unknown name leaves *out as it was. On success the list
    // replaces the earlier one; "none" adds nothing, and a repeated name adds another decoy.
    std::vector<Decoy> decoys;
    for (std::string_view d : Split(v, "+")) {
        if (d == "printer")
            decoys.push_back(Decoy::CanonWithoutStillImage);
        else if (d == "other-vendor")
            decoys.push_back(Decoy::OtherVendorStillImage);
        else if (d == "wrong-endpoints")
            decoys.push_back(Decoy::WrongEndpointCount);
        else if (d != "none")
            return false;
    }
    *out = decoys;
    return true;
}

bool Endpoints(std::string_view v, EndpointLayout* out) {
    if (v == "standard")
        *out = EndpointLayout::Standard;
    else if (v == "missing-interrupt")
        *out = EndpointLayout::MissingInterrupt;
    else if (v == "interrupt-out")
        *out = EndpointLayout::InterruptOut;
    else
        return false;
    return true;
}

bool Sampling(std::string_view v, ViewfinderFormat* out) {
    if (v == "422")
        *out = ViewfinderFormat::Yuv422;
    else if (v == "420")
        *out = ViewfinderFormat::Yuv420;
    else if (v == "grey")
        *out = ViewfinderFormat::Grey;
    else
        return false;
    return true;
}

// "0xD01C:0x48+0x58": a property's offered values narrowed; repeatable.
bool Offers(std::string_view v, CameraOptions* o) {
    const size_t colon = v.find(':');
    uint16_t code = 0;
    if (colon == std::string_view::npos || !Int(v.substr(0, colon), 1, 0xFFFF, &code)) return false;
    std::vector<uint32_t> values;
    for (std::string_view d : Split(v.substr(colon + 1), "+")) {
        uint32_t value = 0;
        if (!Int(d, 0, 0xFFFFFFFF, &value)) return false;
        values.push_back(value);
    }
    if (values.empty()) return false;
    // Appends, so a second offers= adds to the first; the example above stores code 0xD01C with
    // 0x48 and 0x58.
    o->offers.emplace_back(code, std::move(values));
    return true;
}

// What is wrong with the viewfinder frames: "no-huffman+truncated", or "ok".
bool FrameFaults(std::string_view v, CameraOptions* o) {
    bool no_huffman = false, truncated = false, corrupt = false;
    for (std::string_view d : Split(v, "+")) {
        if (d == "no-huffman")
            no_huffman = true;
        else if (d == "truncated")
            truncated = true;
        else if (d == "corrupt")
            corrupt = true;
        else if (d != "ok")
            return false;
    }
    // Set together only after every name is known. Unnamed flags are cleared, so a later frames=
    // replaces an earlier one and "ok" clears all three.
    o->viewfinder_no_huffman = no_huffman, o->viewfinder_truncated = truncated, o->viewfinder_corrupt = corrupt;
    return true;
}

bool Apply(std::string_view key, std::string_view v, BusSettings* b) {
    CameraOptions& o = b->camera;
    if (key == "cameras") return Int(v, 0, kMaxCameras, &b->cameras);
    if (key == "decoys") return Decoys(v, &b->decoys);
    if (key == "offers") return Offers(v, &o);
    if (key == "speed") {
        if (v != "high" && v != "full") return false;
        o.high_speed = v == "high";
        return true;
    }
    if (key == "interrupt-packet") return Int(v, 1, 1024, &o.interrupt_packet_size);
    if (key == "endpoints") return Endpoints(v, &o.endpoints);
    if (key == "alternate") return Int(v, 0, 15, &o.initial_alternate);
    if (key == "storages") return Int(v, 0, 4, &o.storage_count);
    if (key == "card-mb") {
        uint64_t mb;
        if (!Whole(v, 1, 65536, &mb)) return false;
        // MiB to bytes: 256 becomes 268435456. mb is 64 bits wide because the top value, 65536,
        // gives 2^36.
        o.card_bytes = mb << 20;
        return true;
    }
    if (key == "picture") return Size(v, 16, 8192, &o.picture_width, &o.picture_height);
    if (key == "picture-bytes") {
        // "off" unsets the value, which differs from 0, a size the range below accepts.
        if (v == "off") return o.picture_bytes.reset(), true;
        uint64_t n;
        if (!Whole(v, 0, 512u << 20, &n)) return false;
        o.picture_bytes = static_cast<size_t>(n);
        return true;
    }
    if (key == "orientation") return Int(v, 1, 8, &o.picture_orientation);
    if (key == "picture-time") {
        if (v == "now") return o.picture_time.reset(), true;
        std::time_t t;
        if (!Int(v, 0, 0xFFFFFFFFull, &t)) return false;
        o.picture_time = t;
        return true;
    }
    if (key == "pending") return Int(v, 1, 64, &o.max_pending_pictures);
    if (key == "transfer-poll") {
        // "never" is stored as 0, which the numeric range below cannot yield.
        if (v == "never") return o.transfer_request_poll = 0, true;
        return Int(v, 1, 1000, &o.transfer_request_poll);
    }
    if (key == "button") return Seconds(v, &o.button_seconds);
    if (key == "fps") return Seconds(v, &o.fps);
    if (key == "viewfinder") return Size(v, 16, 1024, &o.viewfinder_width, &o.viewfinder_height);
    if (key == "sampling") return Sampling(v, &o.viewfinder_format);
    if (key == "frames") return FrameFaults(v, &o);
    return false;
}

// An empty variable counts as unset.
const char* Env(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

bool ParseSettings(std::string_view text, BusSettings* settings, std::vector<std::string>* errors) {
    bool all = true;
    for (std::string_view entry : Split(text, " \t\n,")) {
        const size_t eq = entry.find('=');
        // Cut at the first '='; an entry without one is refused before Apply sees it.
        if (eq == std::string_view::npos || !Apply(entry.substr(0, eq), entry.substr(eq + 1), settings)) {
            all = false;
            if (errors) errors->emplace_back(entry);
        }
    }
    return all;
}

BusSettings SettingsFromEnvironment(std::vector<std::string>* errors, const CameraOptions& defaults) {
    BusSettings b;
    b.camera = defaults;
    if (const char* v = Env("SNAPDECK_VIRTUAL")) ParseSettings(v, &b, errors);
    const std::pair<const char*, const char*> single[] = {{"SNAPDECK_VIRTUAL_CAMERAS", "cameras"},
                                                          {"SNAPDECK_VIRTUAL_FPS", "fps"},
                                                          {"SNAPDECK_VIRTUAL_BUTTON", "button"}};
    for (const auto& [name, key] : single)
        if (const char* v = Env(name)) {
            // The older variable took a fraction of cameras and a number above 16.
            std::string value = v;
            // "2.7" becomes 2 and "40" becomes 16. Seconds caps d at 1e6, so the cast to int fits.
            // Text it refuses stays as it is and fails in Apply, which gets it reported.
            if (std::string_view(key) == "cameras") {
                double d;
                if (Seconds(value, &d)) value = std::to_string(std::min(static_cast<int>(d), kMaxCameras));
            }
            // The error shows the variable's original text, not the rewritten number.
            if (!Apply(key, value, &b) && errors) errors->push_back(std::string(name) + "=" + v);
        }
    if (const char* v = Env("SNAPDECK_VIRTUAL_FAULTS")) b.faults = v;
    if (const char* v = Env("SNAPDECK_VIRTUAL_TRACE")) b.trace = v;
    return b;
}

}  // namespace vcam
