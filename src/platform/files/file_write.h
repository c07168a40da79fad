#pragma once
// Writing the user's files (pictures, the saved log, videos) so that another
// user's symbolic link cannot redirect them, a failed write never damages an
// existing file, and a file's identity (inode, owner, other hard links,
// extended attributes) is kept wherever it cannot be kept by a rename.
//
// Links: the links at the end of a name are followed as open() follows them,
// except one that the kernel's protected_symlinks rule refuses: a link in a
// sticky, world-writable directory whose owner is neither this user nor the
// directory's owner. That one is refused whatever the sysctl says.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::files {

// Temporary files of the program start with this and end in ".XXXXXX".
inline constexpr const char* kTempPrefix = ".snapdeck-";

// Follows the symbolic links at the end of `path` (a name whose last part
// is not a link, or does not exist, comes back as it is). Returns false
// with errno set when a link is refused (EACCES), the chain is too long
// (ELOOP) or a link cannot be read. Does not block.
bool ResolveFinalLinks(const std::string& path, std::string* resolved);

// Removes the program's leftover temporary files in `dir` (an open
// directory): regular files named kTempPrefix + "<name>.XXXXXX", owned by
// this user, mode 0600, one link, and not held open by a running write.
// Returns how many it removed.
int RemoveLeftovers(int dirFd);

// One file written as a whole. open() checks that the target can be
// written without touching it; write() collects the bytes; commit() puts
// them in place. Where the directory takes a new file and the target is
// missing, or a regular file with one link that this user owns and that
// carries no extended attributes, the bytes go to a private file beside it
// (kTempPrefix + name) that is flushed to disk and renamed over it.
// Otherwise (a directory the user cannot write, other hard links, another
// owner, a device) they are kept in memory and written into the existing
// file at commit(), which is then cut to their length. A disk that fills
// while the private file is written switches to the same writing in place,
// so a new file that fits where the old one stands is still saved. Blocks
// for its file I/O. Not copyable; the destructor discards what was not committed.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False (errno set) when the target cannot be written: a refused link,
    // a missing directory, a directory, a file without write permission.
    bool open(const std::string& path);
    // False when the bytes could not be kept (disk or memory full).
    bool write(const void* bytes, size_t size);
    // False when the file could not be completed. A failed rename leaves the
    // old file as it was; a failed write in place is reported, the file
    // then holds what could be written.
    bool commit();
    // Drops what was written; the target is untouched.
    void discard();

    bool inPlace() const { return m_inPlace; }

private:
    bool openTemp();
    bool switchToInPlace();
    bool commitRename();
    bool commitInPlace();
    void closeAll();

    std::string m_base;       // the target's name in its directory
    std::string m_temp;       // the temporary file's name, while it exists
    int m_dirFd = -1;
    int m_fd = -1;            // the temporary file, or the target when in place
    bool m_inPlace = false;
    bool m_regular = true;    // the in-place target is a regular file
    bool m_exists = false;
    mode_t m_mode = 0644;
    gid_t m_gid = 0;
    struct stat m_seen{};  // the existing target as it was opened
    size_t m_tempBytes = 0;  // written whole into the private file
    std::vector<unsigned char> m_buffer;  // in place: the whole file
};

// Writes `bytes` as the whole content of `path` through ReplacingFile.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// Opens `path` as a new, empty file for writing: a regular file of that
// name (reached as ResolveFinalLinks reaches it) is deleted and created
// afresh, without following a link that appears meanwhile; where it cannot
// be deleted it is emptied instead. A device or FIFO is opened as it is
// (without waiting for a reader). Returns the descriptor, or -1 with errno
// set. *created says whether a new file was made, *resolved (when given) is
// the name the file was opened under.
int CreateReplacing(const std::string& path, bool* created, std::string* resolved = nullptr);

}  // namespace platform::files
