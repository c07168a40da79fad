// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small PTP client that knows only the standard's operations: it lists
// what a camera's storages hold and fetches one object. It checks that any
// standard client can use the virtual camera, not only the program's own
// Canon sequence.

#include <cstdint>
#include <string>
#include <vector>

#include "ptp/ptp.h"

struct ClientObject {
    uint32_t handle = 0;
    uint32_t storage = 0;
    uint32_t parent = 0;
    uint16_t format = 0;
    uint32_t size = 0;
    uint32_t width = 0, height = 0;
    std::string name;
    std::string path;  // folders from the root, "/" between
    std::string captureDate;
};

// Every object on every storage with its folder path, in the camera's
// order. PTP_RC_OK or the first failing operation's code.
uint16_t ListObjects(PTPParams* params, std::vector<ClientObject>* objects);

// The object's bytes with GetObject, checked against the size its
// ObjectInfo gave; PTP_ERROR_IO when they differ.
uint16_t FetchObject(PTPParams* params, const ClientObject& object, std::vector<uint8_t>* bytes);

// What a host written for real cameras of this class found when it took
// the camera into remote mode, shot and watched.
struct RemoteRun {
    bool captureListed = false;  // the first device information listed capture and viewfinder
    bool modeBefore = false;     // 0xD00A listed before entering remote mode
    bool modeAfter = false;      // and after
    ClientObject memory, card;   // the two pictures as GetObjectInfo described them
    std::vector<uint8_t> memoryBytes, cardBytes;
    std::vector<uint8_t> frame;  // the first viewfinder frame
    int frames = 0;
    uint32_t propertyBefore = 0, propertyAfter = 0;  // 0xD00A before and after a set
    std::vector<uint16_t> events;                    // every event CheckEvent gave, in order
    std::string failedStep;                          // empty when every step worked
};

// In an open session: the entry real hosts use (read 0xD045, set it to 1,
// read 0xD02E and 0xD02F, GetDeviceInfo twice, read them again,
// GetDeviceInfo, set 0xD045 to 7, StartShootingMode, poll CheckEvent for
// 0x400C, GetDeviceInfo), a capture to memory and one to the card, each
// fetched with GetObjectInfo and GetObject, the viewfinder on for a few
// frames, a capture property read and set, and EndShootingMode. Every
// wait for an event gives up after a bounded number of polls. PTP_RC_OK,
// or the failing step's code with run->failedStep naming it.
uint16_t RunRemoteHost(PTPParams* params, RemoteRun* run);
