// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/cmd_plain.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/port/arg_template.h"
#include "platform/port/commands.h"
#include "platform/text/utf8.h"

namespace cmd {
namespace {

using platform::port::SplitArgs;

// Translates between a user's words and the port's command lines, in both directions.
// TranslatePlain turns the words into a PlainRequest, whose kind later tells FormatReply how to
// read the answer. ParseReply cuts that answer into word, number and result, and FormatResult
// splits the result further as the kind requires. Requests of kind None pass through unchanged,
// and their replies do too unless JSON is wanted. Json() does the quoting wherever text from
// outside goes into JSON.
struct Parsed {
    std::string word;  // OK, FAILED or ERROR
    long rc = 0;
    std::string result;
};

// Cuts at the first two blanks only, so the result keeps its own: "OK 1 my file.jpg" gives "OK", 1
// and "my file.jpg". With fewer parts, the number stays 0 and the result empty.
Parsed ParseReply(const std::string& reply) {
    Parsed p;
    const size_t blank = reply.find(' ');
    p.word = reply.substr(0, blank);
    if (blank == std::string::npos) return p;
    const size_t next = reply.find(' ', blank + 1);
    // Without a second blank, next is npos and the length comes out huge; substr then stops at the
    // end of the reply. A part that is no number reads as 0.
    p.rc = std::strtol(reply.substr(blank + 1, next - blank - 1).c_str(), nullptr, 10);
    if (next != std::string::npos) p.result = reply.substr(next + 1);
    return p;
}

// A JSON string. JSON is UTF-8: bytes that are not (a file name may hold
// any) become U+FFFD, so the output always parses.
std::string Json(std::string_view text) {
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        // Moves pos past what it has read, which is why the loop has no step of its own.
        const uint32_t cp = platform::text::NextCodePoint(text, &pos);
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (cp < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            out += buf;
        } else {
            platform::text::AppendUtf8(out, cp);
        }
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Json(items[i]);
    return out + "]";
}

std::vector<std::string> Choices(const std::string& joined) {
    std::vector<std::string> out;
    // An empty text means no choices; without this the loop would return one empty choice.
    if (joined.empty()) return out;
    size_t start = 0;
    while (true) {
        const size_t bar = joined.find(platform::port::kChoiceSeparator, start);
        // At the last choice bar is npos, and the length reaches to the end of the text. Empty
        // choices between two separators are kept.
        out.push_back(joined.substr(start, bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

// The Settings reply: four words a setting.
std::string FormatSettings(const std::vector<std::string>& w, bool json) {
    std::string out = json ? "[" : "";
    // Goes on only while four words are left, so an incomplete group at the end is dropped: 6
    // words give one setting.
    for (size_t i = 0; i + 3 < w.size(); i += 4) {
        const bool rw = w[i + 2] == "rw";
        const std::vector<std::string> choices = Choices(w[i + 3]);
        if (json) {
            out += std::string(i ? "," : "") + "{\"name\":" + Json(w[i]) + ",\"value\":" + Json(w[i + 1]) +
                   ",\"settable\":" + (rw ? "true" : "false") + ",\"choices\":" + JsonList(choices) + "}";
            continue;
        }
        out += w[i] + ": " + w[i + 1];
        if (!rw) out += "  (read-only)";
        std::string list;
        for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
        // Choices are listed only for a setting that can be changed; the JSON form has them for
        // both kinds.
        if (rw && !list.empty()) out += "  (" + list + ")";
        out += "\n";
    }
    if (json) return out + "]";
    // Each setting ended its line; the last line end is taken off, so the text ends like the
    // one-line results.
    if (!out.empty()) out.pop_back();
    return out;
}

// The Status reply: pairs of words.
std::string FormatStatus(const std::vector<std::string>& w, bool json) {
    static constexpr std::pair<const char*, const char*> kLabels[] = {{"model", "Model"},
                                                                      {"serial", "Serial"},
                                                                      {"connected", "Connected"},
                                                                      {"shooting", "Shooting mode"},
                                                                      {"pictures", "Pictures saved"},
                                                                      {"last", "Last picture"},
                                                                      {"recording", "Recording"},
                                                                      {"video", "Recording to"}};
    std::string out = json ? "{" : "";
    for (size_t i = 0; i + 1 < w.size(); i += 2) {
        const std::string& key = w[i];
        const std::string& value = w[i + 1];
        if (json) {
            const bool flag = value == "yes" || value == "no";
            // "yes" and "no" become booleans under whatever key they come. The picture count is
            // copied without quotes to be a JSON number, so it has to arrive as one; everything
            // else is quoted.
            const std::string v = flag ? (value == "yes" ? "true" : "false") : key == "pictures" ? value : Json(value);
            out += std::string(i ? "," : "") + Json(key) + ":" + v;
            continue;
        }
        // Left out of the text only; JSON keeps the key with an empty string.
        if (value.empty()) continue;
        // A key missing from the table is shown under its own name, so a new one needs no change
        // here.
        const char* label = key.c_str();
        for (const auto& [k, l] : kLabels)
            if (key == k) label = l;
        out += std::string(label) + ": " + value + "\n";
    }
    if (json) return out + "}";
    if (!out.empty()) out.pop_back();
    return out;
}

// A successful plain request's text or JSON.
std::string FormatResult(const PlainRequest& request, const Parsed& p, bool json) {
    const std::vector<std::string> w = SplitArgs(p.result);
    const std::string first = w.empty() ? std::string() : w[0];
    switch (request.kind) {
    case Plain::Get:
    // words[0] is the port's command, so words[1] is the setting's name as the user gave it; the
    // value comes from the reply.
    case Plain::Set: return json ? "{\"setting\":" + Json(request.words[1]) + ",\"value\":" + Json(first) + "}" : first;
    case Plain::Settings: return FormatSettings(w, json);
    case Plain::Status: return FormatStatus(w, json);
    case Plain::Frame: {
        // As TakeShoot's, the name comes unquoted: the rest of the line, blanks and all.
        const std::string file = p.result.empty() ? request.words[1] : p.result;
        return json ? "{\"file\":" + Json(file) + "}" : file;
    }
    case Plain::RecordStart: {
        // A reply without a name stands for the file that was asked for.
        const std::string file = first.empty() ? request.words[1] : first;
        return json ? "{\"recording\":" + Json(file) + "}" : "recording to " + file;
    }
    case Plain::RecordStop: {
        // The reply holds the file and then the status; a missing status is printed as empty.
        const std::string status = w.size() > 1 ? w[1] : std::string();
        return json ? "{\"file\":" + Json(first) + ",\"status\":" + Json(status) + "}" : first + ": " + status;
    }
    case Plain::None: break;
    }
    return {};
}

}  // namespace

// Needs at least one word, since at(0) throws on an empty list. The first word picks the kind, and
// take() checks the count before it builds the request.
std::optional<PlainRequest> TranslatePlain(const std::vector<std::string>& words, std::string* why) {
    namespace port = platform::port;
    PlainRequest r;
    const std::string& verb = words.at(0);
    const size_t n = words.size();
    auto take = [&](Plain kind, const char* command, size_t args, const char* usage) -> std::optional<PlainRequest> {
        // args counts what follows the first word, "start" and "stop" included: "record start
        // FILE" has 3 words and passes with 2.
        if (n != args + 1) {
            *why = std::string("usage: snapdeck-cmd ") + usage;
            return std::nullopt;
        }
        r.kind = kind;
        // The port's command replaces the plain verb. For the two record kinds the comparison adds
        // 1 to the starting point, which skips "start" or "stop" too, so "record start a.mov"
        // leaves just a.mov as argument.
        r.words = {command};
        r.words.insert(r.words.end(), words.begin() + 1 + (kind == Plain::RecordStart || kind == Plain::RecordStop),
                       words.end());
        return r;
    };
    if (verb == "get") return take(Plain::Get, port::kGetSetting.name, 1, "get NAME");
    if (verb == "set") return take(Plain::Set, port::kSetSetting.name, 2, "set NAME VALUE");
    if (verb == "settings") return take(Plain::Settings, port::kSettings.name, 0, "settings");
    if (verb == "frame") return take(Plain::Frame, port::kSaveFrame.name, 1, "frame FILE");
    if (verb == "status") return take(Plain::Status, port::kStatus.name, 0, "status");
    if (verb == "record" && n >= 2 && words[1] == "start")
        return take(Plain::RecordStart, port::kStartRecord.name, 2, "record start FILE");
    if (verb == "record" && n >= 2 && words[1] == "stop")
        return take(Plain::RecordStop, port::kStopRecord.name, 1, "record stop");
    // Reached when the second word is missing or is neither "start" nor "stop".
    if (verb == "record") {
        *why = "usage: snapdeck-cmd record start FILE | record stop";
        return std::nullopt;
    }
    // The kind is still None here, which FormatReply takes as the sign not to interpret the reply.
    r.words = words;
    return r;
}

std::string FormatReply(const PlainRequest& request, const std::string& reply, bool json, std::string* error) {
    const Parsed p = ParseReply(reply);
    const bool ok = p.word == "OK";
    // Failures of every kind share this general form in JSON, as the fields of a plain result
    // would have nothing to hold. *error stays untouched then.
    if (json && (!ok || request.kind == Plain::None))
        return "{\"ok\":" + std::string(ok ? "true" : "false") + ",\"reply\":" + Json(p.word) +
               ",\"rc\":" + std::to_string(p.rc) + ",\"result\":" + Json(p.result) + "}";
    if (request.kind == Plain::None) return reply;
    // The result usually explains the failure; when it is empty the whole reply line serves, so
    // that the message is not blank.
    if (!ok) {
        *error = p.result.empty() ? reply : p.result;
        return {};
    }
    return FormatResult(request, p, json);
}

// Has "ok" like the general form of FormatReply, so a program can test the same field; "reply" is
// null because there was none.
std::string JsonNoReply(int exit, const std::string& error) {
    return "{\"ok\":false,\"reply\":null,\"exit\":" + std::to_string(exit) + ",\"error\":" + Json(error) + "}";
}

}  // namespace cmd
