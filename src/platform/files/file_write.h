#pragma once
// Writing the user's files (pictures, the saved log, videos) so that another
// user's symbolic link cannot redirect them, a failed write never damages an
// existing file, and a file's identity (inode, owner, other hard links,
// extended attributes) is kept wherever it cannot be kept by a rename.
//
// Links: a name is walked a folder at a time, and the links at every part
// are followed as open() follows them, except one that the kernel's
// protected_symlinks rule refuses: a link in a sticky, world-writable
// directory whose owner is neither this user nor the directory's owner.
// That one is refused at any part of the name whatever the sysctl says, and
// so is another user's file, pipe or socket there (protected_regular and
// protected_fifos, whatever they say).
//
// Pipes and devices are written without blocking: a reader that takes
// nothing for two seconds, or has not taken the whole file in ten, fails
// the save (ETIMEDOUT), one that has gone fails it with EPIPE instead of
// SIGPIPE. A file-size limit fails a save
// with EFBIG instead of SIGXFSZ (the writer ignores that signal).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::files {

class NamedFile;

// Temporary files of the program start with this and end in ".XXXXXX".
inline constexpr const char* kTempPrefix = ".snapdeck-";

// The name `path` reaches by WalkPath: its folder as the walk found it
// (every link followed) and its last part. Returns false with errno set
// when a link is refused (EACCES), the chain is too long (ELOOP) or a link
// cannot be read. Does not block.
bool ResolveFinalLinks(const std::string& path, std::string* resolved);

// Walks `path` to its folder as described above, following the links at
// every part, the last one included. *dirFd (an O_PATH descriptor, the
// caller's to close) is the folder, *base the name in it, which need not
// exist. False with errno set (EACCES for a refused link).
bool WalkPath(const std::string& path, int* dirFd, std::string* base);

// Removes the program's leftover temporary files in `dir` (an open
// directory): regular files named kTempPrefix + "<name>.XXXXXX", owned by
// this user, with one link, and not held open (locked) by a running write,
// whatever their mode. Returns how many it removed.
int RemoveLeftovers(int dirFd);
// The same, once per folder in the life of the process: a save does not
// read a big folder each time, and what a killed save left goes at the
// first save into that folder after it.
void RemoveLeftoversOnce(int dirFd);

// Plain words for why a save failed, for the log.
std::string WriteErrorText(int error);

// One file written as a whole. open() checks that the target can be
// written without touching it; write() collects the bytes; commit() puts
// them in place. Where the directory takes a new file and the target is
// missing, or a regular file with one link that this user owns and that
// carries no extended attributes, the bytes go to a private file beside it
// (kTempPrefix + name) that is flushed to disk and renamed over it.
// Otherwise (a directory the user cannot write, other hard links, another
// owner, a device) they are kept in memory and written into the existing
// file at commit(): a regular file gets room for the whole length reserved
// first (ENOSPC leaves it as it was), is overwritten and cut to the length.
// A disk that fills while the private file is written switches to the same
// writing in place, so a new file that fits where the old one stands is
// still saved. A numbered name (NamedFile) is always a new file: the
// finished private file takes the number at commit(), the next free one
// when another took it meanwhile. Blocks for its file I/O (a pipe at most
// the times above). Not copyable; the destructor discards what was not
// committed.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False (errno set) when the target cannot be written: a refused link,
    // a missing directory, a directory, a file without write permission.
    bool open(const std::string& path);
    // The same for a name with its tokens replaced; a numbered one is kept
    // by reference until commit(), which may move it to a higher number.
    bool open(NamedFile& name);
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
    bool openAt(const std::string& path, NamedFile* numbered);
    bool openTemp();
    bool openOver(const struct stat& st);
    bool claimNumber();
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
    NamedFile* m_numbered = nullptr;
    mode_t m_mode = 0644;
    gid_t m_gid = 0;
    struct stat m_seen{};  // the existing target as it was opened
    size_t m_tempBytes = 0;  // written whole into the private file
    std::vector<unsigned char> m_buffer;  // in place: the whole file
};

// Writes `bytes` as the whole content of `path` through ReplacingFile.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// Opens `path` as a new, empty file for writing: a regular file of that
// name (reached as WalkPath reaches it) is deleted and created
// afresh, without following a link that appears meanwhile; where it cannot
// be deleted it is emptied instead. A device or FIFO is opened as it is
// (without waiting for a reader). Returns the descriptor, or -1 with errno
// set. *created says whether a new file was made, *resolved (when given) is
// the name the file was opened under.
int CreateReplacing(const std::string& path, bool* created, std::string* resolved = nullptr);

}  // namespace platform::files
