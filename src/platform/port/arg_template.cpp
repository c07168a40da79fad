// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/port/arg_template.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/port/port_text.h"

namespace platform::port {
namespace {

// The result is a view into the same characters, which RestOfLine relies on to work out an offset
// into the line.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Takes an optional sign and then digits only. The text is checked before strtol sees it, because
// strtol would skip leading blanks and stop quietly at the "a" of "12a". *out is written only on
// success.
bool ParseNumber(const std::string& text, long* out) {
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // An overflow shows only in errno, which strtol does not clear when it succeeds.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    *out = value;
    return true;
}

// Reads one argument of the line from `pos`, which is not a blank. Quoted
// arguments are unescaped; *quoted tells which kind it was.
bool ReadItem(std::string_view line, size_t* pos, std::string* out, bool* quoted) {
    out->clear();
    size_t i = *pos;
    *quoted = line[i] == '"';
    // An unquoted item runs to the next blank and is copied byte for byte: quotes and stars inside
    // it are plain text. LineParser::keyword needs this, as it uses an offset in the item as an
    // offset in the line.
    if (!*quoted) {
        while (i < line.size() && !IsBlank(line[i])) out->push_back(line[i++]);
        *pos = i;
        return true;
    }
    ++i;
    while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
            *pos = i;
            return true;
        }
        // Inside quotes a star escapes a quote, a star or N (a line feed). Before anything else it
        // stands for itself, so "*x" stays as it is.
        if (c == '*' && i < line.size()) {
            const char n = line[i];
            if (n == '"' || n == '*') {
                out->push_back(n);
                ++i;
                continue;
            }
            if (n == 'N' || n == 'n') {
                out->push_back('\n');
                ++i;
                continue;
            }
        }
        out->push_back(c);
    }
    // The closing quote is missing. *pos has not moved and *out holds what was read so far;
    // callers must move on themselves.
    return false;
}

// The value of a /F item: the rest of the line from `pos`.
bool RestOfLine(std::string_view line, size_t pos, std::string* out) {
    const std::string_view rest = Trim(line.substr(pos));
    if (!rest.empty() && rest.front() == '"') {
        // Trim may have dropped blanks, so the offset is taken from where `rest` now begins within
        // `line`.
        size_t p = size_t(rest.data() - line.data());
        bool quoted = false;
        std::string unquoted;
        // Quotes are removed only when one quoted argument fills the whole rest: "a b" in quotes
        // loses them, while a quoted word followed by more text is kept as typed, quotes included.
        if (ReadItem(line, &p, &unquoted, &quoted) && Trim(line.substr(p)).empty()) {
            *out = std::move(unquoted);
            return true;
        }
    }
    out->assign(rest);
    return true;
}

}  // namespace

std::optional<ArgTemplate> ArgTemplate::Compile(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ArgTemplate> {
        if (error) *error = why;
        return std::nullopt;
    };
    ArgTemplate t;
    // A blank template has no items, so it accepts only a blank line.
    if (Trim(text).empty()) return t;
    size_t start = 0;
    // The test is <= so that a trailing comma is noticed: for "A," the second round starts at 2,
    // the text's size, finds an empty item and fails on its keyword.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view spec = Trim(text.substr(start, end - start));
        start = end + 1;

        TemplateItem item;
        const size_t slash = spec.find('/');
        std::string_view names = spec.substr(0, slash);
        if (slash != std::string_view::npos) {
            std::string_view mods = spec.substr(slash);
            // Modifiers are read in pairs of a slash and a letter: "/A/N" is two pairs, while
            // "/AN" fails at its third character and a lone "/" for want of a letter.
            for (size_t i = 0; i < mods.size(); i += 2) {
                if (mods[i] != '/' || i + 1 >= mods.size())
                    return fail("bad modifier in \"" + std::string(spec) + "\"");
                switch (Upper(mods[i + 1])) {
                case 'A': item.required = true; break;
                case 'K': item.keywordOnly = true; break;
                case 'S': item.isSwitch = true; break;
                case 'N': item.isNumber = true; break;
                case 'F': item.rest = true; break;
                default: return fail("unknown modifier in \"" + std::string(spec) + "\"");
                }
            }
        }
        // A switch has no value that could be required, a number or the rest of the line. /K is
        // let through, since a switch is given by keyword anyway.
        if (item.isSwitch && (item.required || item.isNumber || item.rest))
            return fail("a switch takes no other modifier: \"" + std::string(spec) + "\"");
        if (item.isNumber && item.rest) return fail("/N and /F exclude each other: \"" + std::string(spec) + "\"");
        size_t p = 0;
        // Names separated by "=" are aliases of one item. As with the commas, an empty name at
        // either end is refused.
        while (p <= names.size()) {
            size_t q = names.find('=', p);
            if (q == std::string_view::npos) q = names.size();
            std::string_view name = Trim(names.substr(p, q - p));
            p = q + 1;
            bool plain = !name.empty();
            // An item with a blank or a leading quote could never be matched as a keyword, so such
            // names are refused here.
            for (char c : name) plain = plain && !IsBlank(c) && c != '"';
            if (!plain) return fail("bad keyword in \"" + std::string(spec) + "\"");
            // find() sees only the items already stored; the loop below compares with the aliases
            // of the item still being built.
            if (t.find(name) >= 0) return fail("keyword given twice: \"" + std::string(name) + "\"");
            for (const std::string& other : item.names)
                if (EqualNoCase(other, name)) return fail("keyword given twice: \"" + std::string(name) + "\"");
            item.names.emplace_back(name);
        }
        t.m_items.push_back(std::move(item));
    }
    return t;
}

// The index is the item's place in the template, which is also the place of its value in the
// parsed arguments; -1 means no such keyword.
int ArgTemplate::find(std::string_view keyword) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        for (const std::string& name : m_items[i].names)
            if (EqualNoCase(name, keyword)) return int(i);
    return -1;
}

namespace {

// One argument line read against a template's items: the arguments taken so
// far and how far the line has been read. Each step returns null, or why the
// line is refused.
class LineParser {
public:
    // The template is held by reference and the line as a view, so both must outlive the parser.
    // m_args runs parallel to m_items from the start.
    LineParser(const ArgTemplate& t, std::string_view line) : m_template(t), m_items(t.items()), m_line(line) {
        m_args.resize(m_items.size());
    }
    const char* run();
    std::vector<Arg>& args() { return m_args; }

private:
    const char* assign(size_t index, std::string value);
    int nextPositional() const;
    size_t skipBlanks(size_t p) const {
        while (p < m_line.size() && IsBlank(m_line[p])) ++p;
        return p;
    }
    const char* strayQuote(size_t itemStart);
    const char* positional(size_t itemStart, std::string value);
    const char* keyword(size_t key, size_t itemStart, size_t eq);

    const ArgTemplate& m_template;
    const std::vector<TemplateItem>& m_items;
    std::string_view m_line;
    std::vector<Arg> m_args;
    size_t m_pos = 0;
};

// Takes the line item by item. An item whose text, or whose part before "=", is a keyword goes to
// keyword(); any other goes to positional(), so "a=b" is a plain value when "a" is no keyword.
// Both end in assign(), apart from switches.
const char* LineParser::run() {
    std::string item;
    bool quoted = false;
    while ((m_pos = skipBlanks(m_pos)) < m_line.size()) {
        const size_t itemStart = m_pos;
        if (!ReadItem(m_line, &m_pos, &item, &quoted)) {
            if (const char* e = strayQuote(itemStart)) return e;
            // The stray quote went to a /F item, which took the rest of the line. The check for
            // required arguments still has to run.
            break;
        }
        int key = -1;
        size_t eq = std::string::npos;
        // A quoted item is never a keyword, which is how a value that looks like one can be given.
        if (!quoted) {
            eq = item.find('=');
            key = m_template.find(std::string_view(item).substr(0, eq));
        }
        const char* e = key < 0 ? positional(itemStart, std::move(item)) : keyword(size_t(key), itemStart, eq);
        if (e) return e;
    }
    // This has to wait for the end of the line, since keywords let arguments come in any order.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].required && !m_args[i].given) return "required argument missing";
    return nullptr;
}

// Every value passes through here, so an item filled by position cannot be filled again by
// keyword, nor the other way round.
const char* LineParser::assign(size_t index, std::string value) {
    Arg& arg = m_args[index];
    if (arg.given) return "argument given twice";
    if (m_items[index].isNumber && !ParseNumber(value, &arg.number)) return "bad number";
    arg.given = true;
    arg.text = std::move(value);
    return nullptr;
}

// Picks the first unfilled item in template order, whatever came before: with "FROM,TO" and the
// line "TO=x y", y goes to FROM.
int LineParser::nextPositional() const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (!m_args[i].given && !m_items[i].keywordOnly && !m_items[i].isSwitch) return int(i);
    return -1;
}

// A stray quote is only text to a /F item.
const char* LineParser::strayQuote(size_t itemStart) {
    // Only the item whose turn it is counts. RestOfLine fails to unquote the text for the same
    // reason ReadItem did, and so keeps the quote in it.
    const int target = nextPositional();
    if (target < 0 || !m_items[size_t(target)].rest) return "unmatched quotes";
    std::string value;
    RestOfLine(m_line, itemStart, &value);
    return assign(size_t(target), std::move(value));
}

const char* LineParser::positional(size_t itemStart, std::string value) {
    const int target = nextPositional();
    if (target < 0) return "wrong number of arguments";
    if (m_items[size_t(target)].rest) {
        // Reads the line again from the start of the item, because the item alone ends at its
        // first blank. With "CMD,ARGS/F" the line "run a  b" gives ARGS "a  b", inner blanks kept.
        RestOfLine(m_line, itemStart, &value);
        m_pos = m_line.size();
    }
    return assign(size_t(target), std::move(value));
}

const char* LineParser::keyword(size_t key, size_t itemStart, size_t eq) {
    const TemplateItem& spec = m_items[key];
    if (spec.isSwitch) {
        if (eq != std::string::npos) return "switch takes no value";
        if (m_args[key].given) return "argument given twice";
        m_args[key].given = true;
        return nullptr;
    }
    // The value: what follows '=' in the same item, else the next item.
    size_t valueStart = eq != std::string::npos ? itemStart + eq + 1 : m_pos;
    // This makes "TO x", "TO=x" and "TO= x" equal. The value is not looked up as a keyword, so "TO
    // FROM" gives TO the text "FROM".
    if (valueStart >= m_line.size() || IsBlank(m_line[valueStart])) valueStart = skipBlanks(valueStart);
    if (valueStart >= m_line.size()) return "value after keyword missing";
    std::string value;
    if (spec.rest) {
        RestOfLine(m_line, valueStart, &value);
        m_pos = m_line.size();
    } else {
        // Goes back to where the value starts, because run() split the item at a blank without
        // regard to quotes. For TO="a b" the item was TO="a; reading again from offset 3 finds the
        // quote and gives a b, with m_pos behind the closing quote.
        m_pos = valueStart;
        bool quoted = false;
        if (!ReadItem(m_line, &m_pos, &value, &quoted)) return "unmatched quotes";
    }
    return assign(key, std::move(value));
}

}  // namespace

ArgResult ArgTemplate::parse(std::string_view line) const {
    LineParser parser(*this, line);
    ArgResult r;
    if (const char* e = parser.run()) {
        r.error = e;
        // Arguments taken before the error are dropped, but there is still one entry for each
        // item, so indexing by template position holds after a failure.
        r.args.assign(m_items.size(), Arg{});
        return r;
    }
    r.ok = true;
    r.args = std::move(parser.args());
    return r;
}

// Compiles the template on each call and drops the reason when it is bad; for many lines, compile
// once and call parse().
ArgResult ParseArgs(std::string_view templ, std::string_view line) {
    std::optional<ArgTemplate> t = ArgTemplate::Compile(templ);
    if (!t) {
        ArgResult r;
        r.error = "bad template";
        return r;
    }
    return t->parse(line);
}

std::string QuoteArg(std::string_view text) {
    // An empty text needs its quotes, or the argument would vanish from the line. A star alone
    // needs none, since ReadItem leaves unquoted stars as they are.
    bool plain = !text.empty();
    // Control characters are quoted too: a CR at the end of a line would
    // otherwise be taken for the line end's.
    for (char c : text) plain = plain && !IsBlank(c) && c != '"' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    if (plain) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // Mirrors the escapes of ReadItem, so that a "b"* is written as "a *"b*"**". A line feed
        // becomes *N, which keeps the argument on one line.
        if (c == '"' || c == '*') out.push_back('*');
        if (c == '\n') {
            out += "*N";
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::vector<std::string> SplitArgs(std::string_view line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (true) {
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (pos >= line.size()) return words;
        std::string word;
        bool quoted = false;
        // Without a closing quote the text read so far becomes the last word. ReadItem left `pos`
        // at the opening quote, so without the jump to the end this loop would never finish.
        if (!ReadItem(line, &pos, &word, &quoted)) pos = line.size();
        words.push_back(std::move(word));
    }
}

}  // namespace platform::port
