#pragma once
// Copies one object out of the camera's memory into a file.

#include <cstdint>

struct CameraSession;

inline constexpr uint32_t kBlockSize = 10000;  // bytes per CANON GetPartialObject

// CANON GetPartialObject position flags.
inline constexpr uint32_t kBlockFirst = 1;
inline constexpr uint32_t kBlockMiddle = 2;
inline constexpr uint32_t kBlockLast = 3;

// Downloads the object with the given handle into the file the text names
// ("RAM:picture.jpg" and the like; messages show the text as given). Blocks
// for the whole transfer. Returns true when every byte of the object was
// written and the file is in place (platform/files/file_write.h says how it
// is replaced). On failure (logged, apart from a failed size request) false
// is returned and an existing file of that name is left as it was, unless
// writing it in place failed; no partial file remains. A transfer broken off
// (a failed block, a stop request) is ended with a last-flag request so that
// the camera lets the picture go. A picture put in place is reported to the
// session's pictureSaved before the call returns.
bool DownloadShoot(CameraSession* session, uint32_t handle, const char* fileName);
