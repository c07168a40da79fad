// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/log/log_file.h"

#include <cstring>

#include "platform/files/file_write.h"

namespace {

constexpr char kHeader[] = "Snapdeck log follows\n------------------------\n\n";
constexpr size_t kTimeWidth = 17;
constexpr size_t kTypeWidth = 5;
constexpr char kSeparator[] = " - ";
constexpr size_t kSep = sizeof kSeparator - 1;
// The longest line: every field at its full width.
constexpr size_t kMaxLine = sizeof(LogEntry::time) + sizeof(LogEntry::type) + sizeof(LogEntry::text) + 2 * kSep + 1;
// Small enough to stay in the cache while it is filled and written.
constexpr size_t kPiece = 256 * 1024;

// A field without its style codes, as LogFieldPlain gives it, in place.
struct Plain {
    const char* p;
    size_t n;
};

template <size_t N>
Plain PlainOf(const char (&field)[N]) {
    const char* p = field;
    if (p[0] == kLogEsc && p[1] != '\0') p += 2;
    size_t n = strnlen(p, N - 1 - static_cast<size_t>(p - field));
    if (n >= 2 && p[n - 2] == kLogEsc && p[n - 1] == kLogNormal) n -= 2;
    return {p, n};
}

char* PutRight(char* out, Plain f, size_t width) {
    if (f.n < width) {
        memset(out, ' ', width - f.n);
        out += width - f.n;
    }
    memcpy(out, f.p, f.n);
    return out + f.n;
}

// The lines of "%17s - %5s - %s\n", laid out by hand: a full log is
// 100,000 of them, and printf's parsing cost several times the write. Hands
// the text to put in pieces of up to kPiece bytes; false as soon as put is.
template <class Put>
bool FormatInPieces(const LogList& list, Put put) {
    static_assert(sizeof kHeader - 1 + kMaxLine <= kPiece);
    std::string piece(kPiece, '\0');
    char* const start = piece.data();
    memcpy(start, kHeader, sizeof kHeader - 1);
    char* at = start + sizeof kHeader - 1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (static_cast<size_t>(start + kPiece - at) < kMaxLine) {
            if (!put(start, static_cast<size_t>(at - start))) return false;
            at = start;
        }
        const LogEntry& e = list.at(i);
        at = PutRight(at, PlainOf(e.time), kTimeWidth);
        memcpy(at, kSeparator, kSep);
        at = PutRight(at + kSep, PlainOf(e.type), kTypeWidth);
        memcpy(at, kSeparator, kSep);
        const Plain text = PlainOf(e.text);
        memcpy(at + kSep, text.p, text.n);
        at += kSep + text.n;
        *at++ = '\n';
    }
    return put(start, static_cast<size_t>(at - start));
}

}  // namespace

std::string FormatLogFile(const LogList& list) {
    std::string out;
    FormatInPieces(list, [&](const char* bytes, size_t size) {
        out.append(bytes, size);
        return true;
    });
    return out;
}

bool WriteLogFile(const LogList& list, platform::files::ReplacingFile* file) {
    return FormatInPieces(list, [&](const char* bytes, size_t size) { return file->write(bytes, size); });
}
