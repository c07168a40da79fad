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
