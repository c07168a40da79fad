// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/camera/download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/camera/camera_ops.h"
#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "platform/files/file_write.h"
#include "platform/files/name_tokens.h"
#include "ptp/ptp.h"
#include "core/usb/camera_session.h"

namespace {

void Say(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

uint32_t PositionFlag(uint32_t index, uint32_t requests) {
    if (index == 0) return kBlockFirst;
    return index + 1 == requests ? kBlockLast : kBlockMiddle;
}

// Tells the camera a transfer broken off is over, so it does not keep the
// abandoned picture: the download's last request, with the last flag. Its
// answer changes nothing.
void EndTransfer(PTPParams* params, uint32_t handle, uint32_t size) {
    const uint32_t last = (size - 1) / kBlockSize;
    const uint32_t count = size - last * kBlockSize;
    unsigned char* block = nullptr;
    uint32_t reported = 0;
    unsigned int received = 0;
    ptp_canon_getpartialobject(params, handle, last * kBlockSize, count, kBlockLast, &block, &reported, &received);
    free(block);
}

// Ends the watcher's picture and the progress however the download ends.
class Watching {
public:
    Watching(PictureWatcher* watcher, const CameraSession* session, uint32_t total)
        : m_watcher(watcher), m_progress(session->downloadProgress) {
        m_state.total = total;
        tell();
    }
    ~Watching() {
        if (m_watcher) m_watcher->ended(saved);
        m_state.ended = true;
        m_state.saved = saved;
        tell();
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    void received(size_t bytes) {
        m_state.done += bytes;
        tell();
    }
    bool saved = false;

private:
    void tell() const {
        if (m_progress) m_progress(m_state);
    }
    PictureWatcher* m_watcher;
    // A copy: whoever set it may go while the download runs.
    std::function<void(const DownloadProgress&)> m_progress;
    DownloadProgress m_state;
};

// A numbered name picks its number now and takes it with the finished
// picture; nothing stands under it before. The old picture is touched only
// once the whole new one is in. On failure the camera's transfer is ended.
bool OpenTarget(PTPParams* params, uint32_t handle, uint32_t size, const char* picture,
                platform::files::NamedFile& name, platform::files::ReplacingFile& file, std::string* why) {
    if (!name.resolve(picture, platform::files::LocalTimeNow())) {
        LogMsg(kLogDebug, "Downloading '%s'...", picture);
        LogMsg(kLogError, "Cannot open file %s", picture);
        Say(why, "the name cannot be given to a file");
        EndTransfer(params, handle, size);
        return false;
    }
    const char* fileName = name.text().c_str();
    LogMsg(kLogDebug, "Downloading '%s'...", fileName);
    if (!file.open(name)) {
        const int error = errno;
        LogMsg(kLogError, "Cannot open file %s", fileName);
        // No free inodes for the private file: the old picture is kept.
        if (error == ENOSPC || error == EDQUOT)
            LogMsg(kLogError, "%s: %s", name.path().c_str(), platform::files::WriteErrorText(error).c_str());
        Say(why, "the file cannot be made: " + platform::files::WriteErrorText(error));
        EndTransfer(params, handle, size);
        return false;
    }
    return true;
}

enum class BlockEnd { Written, Missing, WriteFailed };

// Fetches block i of requests and writes it on; a block that did not
// arrive whole is never written.
BlockEnd CopyBlock(CameraSession* session, uint32_t handle, uint32_t i, uint32_t requests, uint32_t count, bool whole,
                   uint32_t flag, platform::files::ReplacingFile& file, std::string* why) {
    PTPParams* params = session->ptp.get();
    PictureWatcher* watcher = session->pictureWatcher.get();
    const uint32_t offset = i * kBlockSize;
    unsigned char* block = nullptr;
    uint32_t reported = 0;
    unsigned int arrived = 0;
    const uint16_t rc = ptp_canon_getpartialobject(params, handle, offset, count, flag, &block, &reported, &arrived);
    BlockEnd end = BlockEnd::Written;
    if (rc != PTP_RC_OK) {
        LogMsg(kLogError, "Block %lu of %lu at offset %lu failed: 0x%04X", static_cast<unsigned long>(i + 1),
               static_cast<unsigned long>(requests), static_cast<unsigned long>(offset), rc);
        Say(why, CameraFailureWords(session, rc, "the camera refused part of the picture"));
        end = BlockEnd::Missing;
    } else {
        // Never trust the reported count beyond the bytes that arrived,
        // nor take more than this block's share of the object.
        const uint32_t usable = std::min<uint32_t>({reported, arrived, count});
        if (reported != count || usable != count)
            LogMsg(kLogWarn, whole ? "Image block read error" : "Image remainder read error");
        if (usable != count) {
            LogMsg(kLogError, "Block %lu of %lu at offset %lu: %lu of %lu bytes", static_cast<unsigned long>(i + 1),
                   static_cast<unsigned long>(requests), static_cast<unsigned long>(offset),
                   static_cast<unsigned long>(usable), static_cast<unsigned long>(count));
            Say(why, "the camera sent part of the picture short");
            end = BlockEnd::Missing;
        } else if (!file.write(block, usable)) {
            end = BlockEnd::WriteFailed;
        } else if (watcher) {
            watcher->received(block, usable);
        }
    }
    free(block);
    return end;
}

}  // namespace

bool DownloadShoot(CameraSession* session, uint32_t handle, const char* picture, std::string* written,
                   std::string* why) {
    PTPParams* params = session->ptp.get();
    uint32_t size = 0;
    uint32_t ignored = 0;
    if (const uint16_t rc = ptp_canon_getobjectsize(params, handle, 0, &size, &ignored); rc != PTP_RC_OK) {
        Say(why, CameraFailureWords(session, rc, "the camera did not tell the picture's size"));
        return false;
    }
    if (size == 0) {
        LogMsg(kLogError, "Empty object");
        Say(why, "the camera handed over an empty picture");
        return false;
    }

    platform::files::NamedFile name;
    platform::files::ReplacingFile file;
    if (!OpenTarget(params, handle, size, picture, name, file, why)) return false;
    const char* fileName = name.text().c_str();
    const std::string target = name.path();
    PictureWatcher* watcher = session->pictureWatcher.get();
    if (watcher) watcher->started(target, size);
    Watching watching(watcher, session, size);

    const uint32_t wholeBlocks = size / kBlockSize;
    const uint32_t remainder = size % kBlockSize;
    const uint32_t requests = wholeBlocks + (remainder ? 1 : 0);
    bool received = true;  // every block so far arrived whole
    bool writeFailed = false;
    uint32_t lastFlag = 0;

    for (uint32_t i = 0; i < requests && received && !writeFailed; ++i) {
        if (CameraStopRequested()) {
            LogMsg(kLogError, "Download of '%s' stopped", fileName);
            Say(why, "it was stopped");
            received = false;
            break;
        }
        const bool whole = i < wholeBlocks;
        lastFlag = PositionFlag(i, requests);
        const BlockEnd end =
            CopyBlock(session, handle, i, requests, whole ? kBlockSize : remainder, whole, lastFlag, file, why);
        received = end != BlockEnd::Missing;
        writeFailed = end == BlockEnd::WriteFailed;
        if (end == BlockEnd::Written) watching.received(whole ? kBlockSize : remainder);
    }

    if ((!received || writeFailed) && lastFlag != kBlockLast) EndTransfer(params, handle, size);
    if (!received) return false;  // the target was never touched
    if (writeFailed || !file.commit()) {
        const int error = errno;
        LogMsg(kLogError, "Cannot write file %s", name.text().c_str());
        LogMsg(kLogError, "%s: %s", target.c_str(), platform::files::WriteErrorText(error).c_str());
        Say(why, "the file cannot be written: " + platform::files::WriteErrorText(error));
        return false;
    }
    if (written) *written = name.text();
    ++session->picturesSaved;
    session->lastPicture = name.path();
    watching.saved = true;
    return true;
}
