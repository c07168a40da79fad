// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the camera routine tests: the commands in the virtual
// camera's trace, a capture that leaves a picture waiting for download, a
// private scratch directory.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/camera/shooting_mode.h"
#include "ptp/ptp.h"
#include "vcam_session.h"

namespace camtest {

struct Command {
    uint16_t code;
    std::vector<uint32_t> params;
    bool operator==(const Command&) const = default;
};

inline std::vector<Command> Commands(const vcam::VirtualCamera& camera) {
    std::vector<Command> out;
    for (const vcam::TraceEntry& e : camera.trace())
        if (e.note.empty() && e.direction == vcam::TraceEntry::Direction::Received &&
            e.type == static_cast<uint16_t>(vcam::ContainerType::Command))
            out.push_back({e.code, e.params});
    return out;
}

inline std::vector<uint16_t> CommandCodes(const vcam::VirtualCamera& camera) {
    std::vector<uint16_t> out;
    for (const Command& c : Commands(camera)) out.push_back(c.code);
    return out;
}

using ::CountCommands;

// The GetPartialObject requests as (offset, count, flag).
inline std::vector<std::vector<uint32_t>> BlockRequests(const vcam::VirtualCamera& camera) {
    std::vector<std::vector<uint32_t>> out;
    for (const Command& c : Commands(camera))
        if (c.code == PTP_OC_CANON_GetPartialObject && c.params.size() == 4)
            out.push_back({c.params[1], c.params[2], c.params[3]});
    return out;
}

// Empties the interrupt pipe, so a test sees only the events it causes.
inline void DrainInterrupt(PTPParams* params) {
    PTPContainer event{};
    for (int i = 0; i < 32 && ptp_usb_event_check(params, &event) == PTP_RC_OK; ++i) {}
}

inline std::vector<uint8_t> RandomBytes(size_t size, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
}

// Shooting mode, 0xD029 = 3 and a capture; returns the handle of the
// picture now waiting in the camera (0 on failure). The trace is cleared.
inline uint32_t CaptureInMemory(VcamSession& vcam) {
    if (InitShootingMode(&vcam.session()) != PTP_RC_OK) return 0;
    uint16_t dest = 3;
    if (ptp_setdevicepropvalue(vcam.ptp(), 0xD029, &dest, PTP_DTC_UINT16) != PTP_RC_OK) return 0;
    if (ptp_canon_initiatecaptureinmemory(vcam.ptp()) != PTP_RC_OK) return 0;
    uint32_t handle = CheckEvent3(&vcam.session());
    DrainInterrupt(vcam.ptp());
    vcam.camera().clearTrace();
    return handle;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "snapdeck-camera-XXXXXX").string();
        if (mkdtemp(templ.data())) m_path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_path)) out.push_back(e.path().filename());
        return out;
    }

private:
    std::string m_path;
};

// True when `wanted` appears in `lines` in this order (other lines between).
inline bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    size_t w = 0;
    for (const std::string& l : lines)
        if (w < wanted.size() && l == wanted[w]) ++w;
    return w == wanted.size();
}

}  // namespace camtest
