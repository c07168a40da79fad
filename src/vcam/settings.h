// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The virtual bus's shape from text, as the environment gives it.
//
// SNAPDECK_VIRTUAL holds key=value entries separated by blanks or ',';
// numbers decimal or 0x-hex:
//   cameras=<n>             cameras on the bus, 0..16 (1)
//   decoys=<d>[+<d>...]     devices that are no camera: printer (Canon,
//                           no still-image interface), other-vendor,
//                           wrong-endpoints (none)
//   speed=high|full         bulk packets of 512 or 64 bytes (high)
//   interrupt-packet=<n>    interrupt endpoint packet size, 1..1024 (64)
//   endpoints=standard|missing-interrupt|interrupt-out   (standard)
//   alternate=<n>           the interface's setting at plug-in, 0..15 (0)
//   storages=<n>            storages, 0..4 (1)
//   card-mb=<n>             each storage's capacity in MiB, 1..65536 (256)
//   picture=<w>x<h>         capture picture size, 16..8192 (2048x1536)
//   picture-bytes=<n>       capture picture padded or cut to n bytes (off)
//   orientation=<n>         EXIF Orientation of captures, 1..8 (1)
//   picture-time=<s>|now    capture time in Unix seconds, fixed (now)
//   pending=<n>             untransferred pictures kept, 1..64 (3)
//   transfer-poll=<n>|never CheckEvent poll with the transfer request (3)
//   button=<seconds>        shutter button timer, 0: never (3; the emulated
//                           bus starts its cameras with 0)
//   fps=<n>                 viewfinder frames per second, 0: as asked (15)
//   viewfinder=<w>x<h>      viewfinder frame size, 16..1024 (320x240)
//   sampling=422|420|grey   viewfinder frame sampling (422)
//   frames=<d>[+<d>...]     viewfinder damage: no-huffman, truncated,
//                           corrupt (none)
//   offers=<code>:<v>[+<v>...]  a property's offered values narrowed to
//                           these; repeatable (none)
// Faults and the trace keep their own variables (SNAPDECK_VIRTUAL_FAULTS,
// SNAPDECK_VIRTUAL_TRACE), as do the older SNAPDECK_VIRTUAL_CAMERAS, _FPS
// and _BUTTON, which win over the same key here.

#include <string>
#include <string_view>
#include <vector>

#include "vcam/virtual_bus.h"
#include "vcam/virtual_camera.h"

namespace vcam {

struct BusSettings {
    int cameras = 1;
    std::vector<Decoy> decoys;
    CameraOptions camera;
    std::string faults;
    std::string trace;
};

// Applies the entries of text to *settings. An entry that cannot be read
// is skipped; its text goes to *errors. True when every entry was read.
bool ParseSettings(std::string_view text, BusSettings* settings, std::vector<std::string>* errors = nullptr);

// SNAPDECK_VIRTUAL, then the single variables, over the cameras' defaults.
// Unreadable entries are skipped and listed in *errors.
BusSettings SettingsFromEnvironment(std::vector<std::string>* errors = nullptr, const CameraOptions& defaults = {});

}  // namespace vcam
