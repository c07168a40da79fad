#pragma once
// Numbered and dated file names for pictures and videos. A name may hold
//   %n          the next free number in the file's directory, four digits
//   %3n .. %9n  the same with that many digits (more once they run out)
//   %Y %m %d    the capture's local date (year of four digits, month, day)
//   %H %M %S    and time of day, two digits each
//   %%          a percent sign
// Any other '%' stays as written, so a name without these tokens is used
// exactly as typed. %n belongs in the file's own name, not in a directory.
//
// "Next free" is one above the highest number that a name of the same form
// already carries in that directory (a gap left by a deleted picture is not
// filled, so the numbers keep the order of the shots). The number is taken
// by creating that file, empty, with O_CREAT | O_EXCL: two captures racing
// for it get different numbers, and no existing file is overwritten. The
// file's writer (ReplacingFile, CreateReplacing) then fills the claimed file.

#include <sys/types.h>

#include <ctime>
#include <string>

namespace platform::files {

// True when `text` holds one of the tokens above.
bool HasNameTokens(const std::string& text);

// One name with its tokens replaced.
class NamedFile {
public:
    NamedFile() = default;
    ~NamedFile();
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;

    // Replaces the tokens of `text` with `when` (local time) and, for %n,
    // claims the next free number. Without %n nothing is touched: the name
    // is written as any plain name is. False (errno set) when the directory
    // cannot be read, RAM: has no directory, %n stands in a directory part,
    // or no number could be claimed.
    bool resolve(const std::string& text, const std::tm& when);

    // The name as the user sees it, tokens replaced ("RAM:shot_0007.jpg").
    const std::string& text() const { return m_text; }
    // Where it is on disk (ResolvePath of text()).
    const std::string& path() const { return m_path; }
    // True when a number was claimed: the file exists, empty, until kept.
    bool claimed() const { return m_claimFd >= 0 || m_claimed; }

    // The claimed file's descriptor, open for writing; the caller owns it.
    int takeFd();
    // The claimed file is the caller's now. Unless kept, a claimed file that
    // is still the empty one created here is removed again on destruction.
    void keep() { m_kept = true; }

private:
    void release();

    std::string m_text;
    std::string m_path;
    int m_dirFd = -1;
    int m_claimFd = -1;
    bool m_claimed = false;
    bool m_kept = false;
    std::string m_base;  // the claimed file's name in its directory
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// The local time now, for `when` above.
std::tm LocalTimeNow();

// A recording's file: CreateReplacing (file_write.h) for the name with its
// tokens replaced, or, for a %n name, the claimed file itself (*created
// true). *resolved is the name on disk. -1 with errno set on failure.
int CreateNamed(const std::string& text, const std::tm& when, bool* created, std::string* resolved);

}  // namespace platform::files
