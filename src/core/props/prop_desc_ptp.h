// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Core's side of PropDesc: the PTP library's description it holds. Included
// by core's own sources only; the windows see prop_desc.h.

#include "core/props/prop_desc.h"
#include "ptp/ptp.h"

struct PropDesc::Ptp {
    PTPDevicePropDesc desc{};
    Ptp() = default;
    ~Ptp() { ptp_free_devicepropdesc(&desc); }
    Ptp(const Ptp&) = delete;
    Ptp& operator=(const Ptp&) = delete;
};
