// SPDX-License-Identifier: GPL-3.0-or-later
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
// (the same text, with any date values) already carries in that directory (a gap left by a deleted picture is not
// filled, so the numbers keep the order of the shots). Finding it reads the
// directory once; the next save of the same form in this process skips
// that when the directory is unchanged since its own last save there (same
// modification and change times and size): only that save wrote into it
// since (a file another program adds within the same tick of the file
// system's clock as that save goes unseen, as it would in a race with a
// listing: it costs the order, never a file). A picture takes its number with the finished file
// (ReplacingFile::open(NamedFile&), a rename that never replaces), moving
// up when another took it meanwhile, so no name ever holds an empty or
// partial picture. A recording takes it by creating the file, empty, with
// O_CREAT | O_EXCL (CreateNamed), and fills it as it goes.

#include <sys/types.h>

#include <ctime>
#include <string>

namespace platform::files {

// True when `text` holds one of the tokens above.
bool HasNameTokens(const std::string& text);

// The name a series of pictures is saved under: `text` itself when it
// holds %n (or a form that CheckPictureName refuses), else `text` with
// "_%n" before the file's extension, or after its name when it has none,
// so that no picture of the series replaces the one before.
std::string NumberedName(const std::string& text);

// Whether a picture can be saved under `text`, asked before anything is
// asked of the camera: true, or false with *why saying in plain words what
// is wrong (%n twice or in a folder, RAM: without a directory, a name that
// is a folder, a folder that is missing, is no folder or cannot be
// written). "~" is expanded as ResolvePath does. Does not block beyond a
// few stat calls.
bool CheckPictureName(const std::string& text, std::string* why);

// One name with its tokens replaced.
class NamedFile {
public:
    NamedFile() = default;
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;

    // Replaces the tokens of `text` with `when` (local time) and, for %n,
    // picks the next free number. Nothing is created. False (errno set)
    // when the directory cannot be read, RAM: has no directory, %n stands
    // in a directory part, or no number is left.
    bool resolve(const std::string& text, const std::tm& when);

    // The name as the user sees it, tokens replaced ("RAM:shot_0007.jpg").
    const std::string& text() const { return m_text; }
    // Where it is on disk (ResolvePath of text()).
    const std::string& path() const { return m_path; }
    // True for a %n name.
    bool numbered() const { return m_numbered; }
    // The name in its directory.
    const std::string& base() const { return m_base; }

    // The next number up, for a writer that found the name taken. False
    // when no number is left (ERANGE).
    bool advance();
    // Called by the writer once the file stands under the name in
    // `dirFd`: the next number of this form comes without a listing while
    // the directory stays as this save left it.
    void settle(int dirFd);

    // A recording's claim: creates the file under the first free number
    // from the one picked, empty, and returns its descriptor, open for
    // writing (the caller's). -1 with errno set.
    int create();

private:
    void setNumber(uint64_t number);

    std::string m_text;
    std::string m_path;
    bool m_numbered = false;
    std::string m_head;    // the text before the number
    std::string m_dir;     // where the file goes
    std::string m_prefix;  // its name before the number, and after it
    std::string m_tail;
    std::string m_prefixForm;  // the same with any date values
    std::string m_tailForm;
    int m_width = 0;
    uint64_t m_number = 0;
    std::string m_base;
};

// The local time now, for `when` above.
std::tm LocalTimeNow();

// A recording's file: CreateReplacing (file_write.h) for the name with its
// tokens replaced, or, for a %n name, the claimed file itself (*created
// true). *resolved is the name on disk. -1 with errno set on failure.
int CreateNamed(const std::string& text, const std::tm& when, bool* created, std::string* resolved);

}  // namespace platform::files
