// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// snapdeck-cmd's plain words: "get NAME", "set NAME VALUE", "settings",
// "frame FILE", "status", "record start FILE", "record stop" stand for the
// port's commands, and their replies are printed as text to read, or as
// JSON for programs (--json), which any reply can be.

#include <optional>
#include <string>
#include <vector>

namespace cmd {

enum class Plain { None, Get, Set, Settings, Frame, Status, RecordStart, RecordStop };

struct PlainRequest {
    Plain kind = Plain::None;
    std::vector<std::string> words;  // the port's command and its arguments
};

// The port's words for plain words; kind None (the words as they are) for
// anything else. Nothing when plain words have the wrong arguments: *why
// says what they take.
std::optional<PlainRequest> TranslatePlain(const std::vector<std::string>& words, std::string* why);

// What to print for a reply line: text for a plain request (the reply line
// itself for anything else), or JSON. A failure's text goes to *error
// (standard error) instead, its JSON to the output all the same.
std::string FormatReply(const PlainRequest& request, const std::string& reply, bool json, std::string* error);

// JSON for a time-out or a port that did not answer.
std::string JsonNoReply(int exit, const std::string& error);

}  // namespace cmd
