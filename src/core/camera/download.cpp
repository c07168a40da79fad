#include "camera/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera/stop_request.h"
#include "log/log.h"
#include "platform/files/paths.h"
#include "ptp/ptp.h"
#include "usb/camera_session.h"

namespace {

constexpr size_t kTempBaseMax = 200;

// The permission bits a newly created file would get.
mode_t NewFileMode() {
    mode_t mask = 022;
    if (FILE* f = fopen("/proc/self/status", "re")) {
        char line[128];
        while (fgets(line, sizeof line, f)) {
            unsigned m = 0;
            if (sscanf(line, "Umask: %o", &m) == 1) {
                mask = static_cast<mode_t>(m);
                break;
            }
        }
        fclose(f);
    }
    return 0666 & ~mask;
}

// The picture is written to a private file beside its target and renamed
// over it only when complete, so a failed download never costs the user an
// existing picture or leaves a truncated one.
class PictureFile {
public:
    ~PictureFile() { discard(); }

    // Fails where the target could not be opened for writing.
    bool open(const std::string& target) {
        if (target.empty()) return false;
        m_target = target;
        struct stat st{};
        if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // Replace the file the link points at, as writing through it would.
            char real[PATH_MAX];
            if (realpath(target.c_str(), real)) m_target = real;
        }
        m_mode = NewFileMode();
        if (stat(m_target.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode) || access(m_target.c_str(), W_OK) != 0) return false;
            m_mode = st.st_mode & 07777;
        }
        size_t slash = m_target.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
        // Cut long names so the temporary one still fits a directory entry.
        m_temp = dir + "." + base.substr(0, kTempBaseMax) + ".XXXXXX";
        m_fd = mkostemp(m_temp.data(), O_CLOEXEC);  // mode 0600 until it is in place
        if (m_fd < 0) {
            m_temp.clear();
            return false;
        }
        return true;
    }

    bool write(const unsigned char* bytes, size_t size) {
        while (size > 0) {
            ssize_t n = ::write(m_fd, bytes, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    bool commit() {
        bool ok = fchmod(m_fd, m_mode) == 0;
        ok = ::close(m_fd) == 0 && ok;
        m_fd = -1;
        if (ok && rename(m_temp.c_str(), m_target.c_str()) == 0) {
            m_temp.clear();
            return true;
        }
        return false;
    }

    void discard() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        if (!m_temp.empty()) unlink(m_temp.c_str());
        m_temp.clear();
    }

private:
    std::string m_target;
    std::string m_temp;
    mode_t m_mode = 0644;
    int m_fd = -1;
};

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

}  // namespace

bool DownloadShoot(CameraSession* session, uint32_t handle, const char* fileName) {
    PTPParams* params = &session->ptp;
    uint32_t size = 0;
    uint32_t ignored = 0;
    if (ptp_canon_getobjectsize(params, handle, 0, &size, &ignored) != PTP_RC_OK) return false;
    if (size == 0) {
        LogMsg(kLogError, "Empty object");
        return false;
    }
    LogMsg(kLogDebug, "Downloading '%s'...", fileName);

    PictureFile file;
    if (!file.open(platform::files::ResolvePath(fileName))) {
        LogMsg(kLogError, "Cannot open file %s", fileName);
        EndTransfer(params, handle, size);
        return false;
    }

    const uint32_t wholeBlocks = size / kBlockSize;
    const uint32_t remainder = size % kBlockSize;
    const uint32_t requests = wholeBlocks + (remainder ? 1 : 0);
    uint64_t written = 0;
    bool ok = true;
    bool writeFailed = false;
    uint32_t lastFlag = 0;

    for (uint32_t i = 0; i < requests && ok; ++i) {
        if (CameraStopRequested()) {
            LogMsg(kLogError, "Download of '%s' stopped", fileName);
            ok = false;
            break;
        }
        const uint32_t offset = i * kBlockSize;
        const uint32_t count = i < wholeBlocks ? kBlockSize : remainder;
        lastFlag = PositionFlag(i, requests);
        unsigned char* block = nullptr;
        uint32_t reported = 0;
        unsigned int received = 0;
        uint16_t rc = ptp_canon_getpartialobject(params, handle, offset, count, lastFlag, &block, &reported,
                                                 &received);
        if (rc != PTP_RC_OK) {
            ok = false;
        } else {
            // Never trust the reported count beyond the bytes that arrived,
            // nor take more than this block's share of the object.
            uint32_t usable = std::min<uint32_t>({reported, received, count});
            if (reported != count || usable != count)
                LogMsg(kLogWarn, i < wholeBlocks ? "Image block read error" : "Image remainder read error");
            if (usable > 0 && !file.write(block, usable)) {
                ok = false;
                writeFailed = true;
            }
            written += usable;
            if (usable != count) ok = false;
        }
        free(block);
    }

    if (!ok && lastFlag != kBlockLast) EndTransfer(params, handle, size);

    if (ok && written == size && file.commit()) return true;
    if (writeFailed || ok) LogMsg(kLogError, "Cannot write file %s", fileName);
    file.discard();
    return false;
}
