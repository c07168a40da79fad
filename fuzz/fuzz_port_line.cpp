// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds bytes to the command port's line parser (command name, templates
// with every kind of item) and to template compilation, and checks that a
// quoted argument reads back as exactly the bytes it was made from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/port/arg_template.h"
#include "platform/port/command_port.h"

namespace {

using namespace platform::port;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

const char* const kTemplates[] = {
    "PICTURE/A", "", "FILE/A,QUIET/S,COUNT/K/N,TEXT/F", "TO=AS/K,N/N/A,REST/F", "A,B,C/S,D/K",
};

CommandPort& Port() {
    static CommandPort* port = [] {
        auto* p = new CommandPort("Fuzz");
        int i = 0;
        for (const char* t : kTemplates) p->addCommand({"Cmd" + std::to_string(i++), t, nullptr});
        p->addBuiltins([] {}, [] {}, [] {});
        return p;
    }();
    return *port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // A whole request line as it reaches the port.
    ParsedLine parsed = Port().parseLine(bytes);
    if (parsed.ok) check(!parsed.command.empty());

    // Each template on the same bytes as its argument line.
    for (const char* t : kTemplates) {
        const ArgResult r = ParseArgs(t, bytes);
        if (r.ok) check(r.error.empty());
    }

    // The bytes as a template of their own.
    if (auto t = ArgTemplate::Compile(bytes)) t->parse(bytes);

    // Quoting round trip: any text without NUL, given as KEYWORD=value as
    // snapdeck-cmd sends it, reads back unchanged, also after the port's
    // line handling. (Given by position, a text that reads as a keyword is
    // one; that is the notation.)
    if (bytes.find('\0') == std::string_view::npos) {
        const std::string quoted = QuoteArg(bytes);
        const ArgResult r = ParseArgs("PICTURE/A", "PICTURE=" + quoted);
        check(r.ok && r.args.size() == 1 && r.args[0].text == bytes);
        const ParsedLine line = Port().parseLine("Cmd0 PICTURE=" + quoted);
        check(line.ok && line.args.size() == 1 && line.args[0].text == bytes);
    }
    return 0;
}
