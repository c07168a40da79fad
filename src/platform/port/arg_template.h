// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command arguments parsed by a template in the platform's notation.
//
// A template is a comma-separated list of items. Each item is a keyword,
// optionally with aliases ("TO=AS"), followed by modifiers:
//   /A  the argument must be given
//   /K  it can only be given with its keyword
//   /S  a switch: present or not, given only by its keyword, takes no value
//   /N  a decimal number (an optional sign, then digits)
//   /F  the rest of the line, blanks and all
// Example: "PICTURE/A", "FILE/A,QUIET/S,COUNT/K/N,TEXT/F".
//
// In the argument line an argument is given by position (filling the next
// item that is neither /K nor /S), as KEYWORD=value, or as KEYWORD value.
// Keywords match without regard to case. Arguments are separated by blanks
// (spaces, tabs); double quotes enclose one that holds blanks, and a quoted
// argument is never taken as a keyword. Inside quotes *" stands for a
// quote, ** for a star and *N for a newline; any other star is kept.
// A /F item takes the rest of the line as written, without its outer
// blanks; when that rest is one quoted argument, its quotes are removed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::port {

struct TemplateItem {
    std::vector<std::string> names;  // keyword first, then aliases
    bool required = false;           // /A
    bool keywordOnly = false;        // /K
    bool isSwitch = false;           // /S
    bool isNumber = false;           // /N
    bool rest = false;               // /F
};

struct Arg {
    bool given = false;
    std::string text;  // the value as given (empty for a switch)
    long number = 0;   // the value of a /N item
};

struct ArgResult {
    bool ok = false;
    std::string error;      // why the line was refused, when !ok
    std::vector<Arg> args;  // one per template item, in template order
};

class ArgTemplate {
public:
    // Returns nothing when the template itself is malformed (empty or
    // repeated keyword, unknown or contradictory modifier); *error says why.
    static std::optional<ArgTemplate> Compile(std::string_view text, std::string* error = nullptr);

    // Parses an argument line (without the command name). Does not throw.
    ArgResult parse(std::string_view line) const;

    const std::vector<TemplateItem>& items() const { return m_items; }
    // The item one of whose names is `keyword` (any case), or -1.
    int find(std::string_view keyword) const;

private:
    std::vector<TemplateItem> m_items;
};

// Compiles `templ` and parses `line` with it; a malformed template gives
// !ok with the error "bad template".
ArgResult ParseArgs(std::string_view templ, std::string_view line);

// `text` as one argument of a line: unchanged when it needs no quotes,
// otherwise (blanks, quotes, control characters such as a CR, or nothing
// at all) quoted with the escapes above.
std::string QuoteArg(std::string_view text);

// The words of a line as QuoteArg writes them (a reply's result): blanks
// part them, quoted words are unescaped. An unclosed quote takes the rest.
std::vector<std::string> SplitArgs(std::string_view line);

}  // namespace platform::port
