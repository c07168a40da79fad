// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Copies one object out of the camera's memory into a file.

#include <cstddef>
#include <cstdint>
#include <string>

struct CameraSession;

inline constexpr uint32_t kBlockSize = 10000;  // bytes per CANON GetPartialObject

// CANON GetPartialObject position flags.
inline constexpr uint32_t kBlockFirst = 1;
inline constexpr uint32_t kBlockMiddle = 2;
inline constexpr uint32_t kBlockLast = 3;

// Follows a picture while DownloadShoot writes it, from inside the call:
// started once the file is open (its resolved name, the object's size),
// received with each block as it is written, ended once at the end, saved
// true when the whole picture is in place.
struct PictureWatcher {
    virtual ~PictureWatcher() = default;
    virtual void started(const std::string& path, uint64_t bytes) = 0;
    virtual void received(const unsigned char* data, size_t size) = 0;
    virtual void ended(bool saved) = 0;
};

// How far a download has come, as DownloadShoot tells the session's
// downloadProgress: once the file is open (done 0), after every block
// written, and once at the end (ended, saved when the picture is in place).
struct DownloadProgress {
    uint64_t done = 0;
    uint64_t total = 0;
    bool ended = false;
    bool saved = false;
};

// Downloads the object with the given handle into the file the text names
// ("RAM:picture.jpg" and the like; messages show the text as given, with
// its name tokens replaced: platform/files/name_tokens.h). *written, when
// given, gets that name once the picture is in. Blocks
// for the whole transfer. Returns true when every byte of the object was
// written and the file is in place (platform/files/file_write.h says how it
// is replaced). On failure (logged, apart from a failed size request) false
// is returned and an existing file of that name is left as it was, unless
// writing it in place failed; no partial file remains. A transfer broken off
// (a failed block, a stop request) is ended with a last-flag request so that
// the camera lets the picture go. The session's pictureWatcher, when set,
// follows the download, and its downloadProgress hears how far it is. *why,
// when given, gets the reason for a failure in plain words ("the camera
// stopped answering").
bool DownloadShoot(CameraSession* session, uint32_t handle, const char* picture, std::string* written = nullptr,
                   std::string* why = nullptr);
