// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/camera/camera_ops.h"
#include "core/log/log.h"
#include "core/props/prop_desc.h"
#include "platform/port/arg_template.h"
#include "platform/port/commands.h"
#include "platform/port/port_text.h"
#include "platform/text/utf8.h"

namespace service {
namespace {

using platform::port::Reply;

// Turns the port's text into camera property values and back. FindSetting picks the catalogue
// entry and RefusedValue checks a text against the catalogue alone; WriteSetting then reads the
// camera's description, checks the text against that, writes it and reads the value back. For a
// choice, the check and the write both resolve the text through ChoiceValue, so a text that passed
// stands for the same number when it is sent.
constexpr char kNow[] = "now";

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool SameText(std::string_view a, std::string_view b) { return platform::port::EqualNoCase(Trimmed(a), Trimmed(b)); }

// The write width picks the table: 8-bit properties have their own, and every other width is
// looked up in the 16-bit one. Reading choices, checking and writing all come through here, so
// they agree on the table.
PropCatalog::ValueTable TableOf(const PropCatalog::PropInfo& info) {
    using PropCatalog::TableKind;
    return PropCatalog::valueTable(info.code,
                                   info.write == PropCatalog::WriteWidth::Bits8 ? TableKind::Bits8 : TableKind::Bits16);
}

// The table's value named `text`: a record's name or label, or the last word
// of exactly one name ("400" for "ISO 400").
std::optional<uint32_t> ChoiceValue(const PropCatalog::ValueTable& table, std::string_view text) {
    for (const PropCatalog::ValueRecord& r : table.records)
        if (SameText(r.name, text) || (r.label && SameText(r.label, text))) return r.value;
    // Reached only when no whole name or label matched. With "ISO 400" and "ISO 800" in the table,
    // "800" finds the second by its last word; names of a single word are passed over, having been
    // compared above.
    std::optional<uint32_t> found;
    for (const PropCatalog::ValueRecord& r : table.records) {
        const std::string_view name = Trimmed(r.name);
        const size_t blank = name.rfind(' ');
        if (blank == std::string_view::npos || !SameText(name.substr(blank + 1), text)) continue;
        // A second name ending in the same word makes the text ambiguous, so it gives no value
        // rather than the first one found.
        if (found) return std::nullopt;
        found = r.value;
    }
    return found;
}

std::string JoinChoices(const std::vector<std::string>& choices) {
    std::string out;
    for (const std::string& c : choices)
        out += (out.empty() ? "" : std::string(1, platform::port::kChoiceSeparator)) + c;
    return out;
}

// An empty result means there is no list to choose from, as for a text field; a clock setting has
// the one choice "now".
std::vector<std::string> ChoicesOf(const PropCatalog::PropInfo& info, const PropDesc& desc) {
    std::vector<std::string> choices;
    if (info.editor == PropCatalog::EditControl::SetFromComputer) return {kNow};
    if (info.editor != PropCatalog::EditControl::Choice) return choices;
    const PropCatalog::ValueTable table = TableOf(info);
    std::vector<uint32_t> offered = desc.offeredValues();
    // A camera that lists no values gets the whole table as its choices.
    if (offered.empty())
        for (const PropCatalog::ValueRecord& r : table.records) offered.push_back(r.value);
    // Only values the catalogue names, each once: a camera's list is not
    // trusted to keep the reply short.
    for (const uint32_t v : offered) {
        // The comparison with a string_view is by characters; two plain char pointers would
        // compare addresses.
        const char* name = PropCatalog::valueName(table, v);
        if (name == std::string_view(PropCatalog::kUnknownValue)) continue;
        std::string text(Trimmed(name));
        // Two values with the same name give one entry, and the order stays that of the camera's
        // list.
        if (std::find(choices.begin(), choices.end(), text) == choices.end()) choices.push_back(std::move(text));
    }
    return choices;
}

// The unsigned value a write of `text` sends; RefusedValue has passed it.
uint32_t ValueToWrite(const PropCatalog::PropInfo& info, std::string_view text) {
    // The text plays no part here: the clock is read at the moment of writing, so the value is as
    // fresh as it can be.
    if (info.write == PropCatalog::WriteWidth::Time32) return uint32_t(std::time(nullptr));
    return ChoiceValue(TableOf(info), text).value_or(0);
}

// Why the camera's description keeps `text` from being written, or empty.
std::string CameraRefuses(const PropCatalog::PropInfo& info, const PropDesc& desc, std::string_view text) {
    if (!desc.settable()) return std::string("the camera does not let ") + info.name + " be set";
    // Text fields are settled before the width check, which is about numbers only.
    if (info.editor == PropCatalog::EditControl::TextField)
        return desc.isText() ? std::string() : std::string("the camera does not report ") + info.name + " as text";
    // The number comes from the catalogue but is sent with the camera's data type, so both must
    // have the same size in bytes.
    if (PropCatalog::scalarWidth(desc.dataType()) != PropCatalog::writeBytes(info.write))
        return std::string("the camera reports ") + info.name + " as " + PropCatalog::dataTypeName(desc.dataType());
    if (info.editor != PropCatalog::EditControl::Choice) return {};
    const std::vector<uint32_t> offered = desc.offeredValues();
    const uint32_t value = ValueToWrite(info, text);
    for (const uint32_t v : offered)
        if (v == value) return {};
    // No list from the camera is no refusal: the value has already been found in the catalogue,
    // and the camera's answer to the write decides.
    if (offered.empty()) return {};
    return std::string("the camera does not offer ") + info.name + " " + std::string(Trimmed(text)) + " (it offers " +
           JoinChoices(ChoicesOf(info, desc)) + ")";
}

}  // namespace

const PropCatalog::PropInfo* FindSetting(std::string_view nameOrCode) {
    // Names are tried first, so a text is read as a code only when no property has it as its name.
    for (const PropCatalog::PropInfo& info : PropCatalog::properties())
        if (SameText(info.name, nameOrCode)) return &info;
    const std::string_view text = Trimmed(nameOrCode);
    // "0x" and one to four digits make 3 to 6 characters. The largest code is then 0xFFFF, and the
    // cast to 16 bits below loses nothing.
    if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return nullptr;
    char* end = nullptr;
    const std::string digits(text.substr(2));
    const unsigned long code = std::strtoul(digits.c_str(), &end, 16);
    // strtoul skips leading blanks and takes a sign, so the first character must itself be a hex
    // digit: "0x-1" is turned away here. *end is nonzero when something follows the number, as in
    // "0x1G".
    if (!end || *end || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return nullptr;
    return PropCatalog::find(uint16_t(code));
}

uint16_t ReadSetting(CameraSession* session, uint16_t code, SettingState* out) {
    PropDesc desc;
    const uint16_t rc = ReadPropertyDesc(session, code, &desc);
    // On failure *out is left as it was, which WriteSetting relies on when its reading back fails.
    if (rc != kCameraOk) return rc;
    const PropCatalog::PropInfo* info = PropCatalog::find(code);
    out->code = code;
    // A text is the camera's whole, as written: the catalogue's text is cut
    // for the window's field and trimmed for the value tables' padding.
    const std::optional<std::string> text = desc.textValue();
    out->value = info && info->editor == PropCatalog::EditControl::TextField && text
                     ? *text
                     : std::string(Trimmed(PropCatalog::valueText(desc)));
    // Both sides must agree: a property the catalogue has no editor for, or does not know, is
    // read-only whatever the camera says.
    out->settable = info && info->editor != PropCatalog::EditControl::None && desc.settable();
    out->choices = info ? ChoicesOf(*info, desc) : std::vector<std::string>{};
    return rc;
}

std::string SettingWords(const SettingState& state) {
    using platform::port::QuoteArg;
    return QuoteArg(PropCatalog::propertyName(state.code)) + " " + QuoteArg(state.value) + " " +
           (state.settable ? "rw" : "ro") + " " + QuoteArg(JoinChoices(state.choices));
}

std::string RefusedValue(const PropCatalog::PropInfo& info, std::string_view text) {
    switch (info.editor) {
    case PropCatalog::EditControl::None: return std::string(info.name) + " cannot be set";
    case PropCatalog::EditControl::TextField:
        // The string type's limit, in the characters it carries, not bytes.
        return platform::text::CountCodePoints(text) < 254 ? std::string()
                                                           : std::string(info.name) + " takes at most 253 characters";
    case PropCatalog::EditControl::SetFromComputer:
        return SameText(text, kNow) ? std::string()
                                    : std::string(info.name) + " takes only \"now\" (the computer's clock)";
    case PropCatalog::EditControl::Choice: break;
    }
    // This asks whether a value was found, not what it is: a record with the value 0 is a proper
    // choice.
    if (ChoiceValue(TableOf(info), text)) return {};
    std::vector<std::string> names;
    // The camera is not asked here, so the message lists the whole table; CameraRefuses names the
    // camera's own choices.
    for (const PropCatalog::ValueRecord& r : TableOf(info).records) names.emplace_back(Trimmed(r.name));
    return "'" + std::string(text) + "' is no value of " + info.name + " (" + JoinChoices(names) + ")";
}

Reply WriteSetting(CameraSession* session, const PropCatalog::PropInfo& info, const std::string& text) {
    PropDesc desc;
    uint16_t rc = ReadPropertyDesc(session, info.code, &desc);
    // A failed read has two meanings. A camera out of reach is reported as such; one that still
    // answers is taken not to have the property.
    if (rc != kCameraOk && CameraUnreachable(session)) return Reply::Failure(0, CameraFailureWords(session, rc));
    if (rc != kCameraOk) return Reply::Failure(0, std::string("the camera does not offer ") + info.name);
    if (const std::string why = CameraRefuses(info, desc, text); !why.empty()) return Reply::Failure(0, why);
    // The description read above supplies the data type, so a write always follows a fresh read of
    // the property.
    rc = info.editor == PropCatalog::EditControl::TextField
             ? WriteTextProperty(session, info.code, text)
             : WriteProperty(session, info.code, ValueToWrite(info, text), desc.dataType());
    if (rc != kCameraOk && CameraUnreachable(session)) {
        const std::string why = CameraFailureWords(session, rc);
        LogMsg(kLogError, "Can't set %s to %s: %s", info.name, text.c_str(), why.c_str());
        return Reply::Failure(0, why);
    }
    if (rc != kCameraOk) {
        LogMsg(kLogError, "Can't set %s to %s: the camera refused it (0x%04X)", info.name, text.c_str(), rc);
        return Reply::Failure(0, std::string("the camera refused ") + info.name + " " + text);
    }
    SettingState now;
    // The write has succeeded by now, so a failed read does not turn the reply into a failure: it
    // carries the requested text instead of the camera's value.
    if (ReadSetting(session, info.code, &now) != kCameraOk) now.value = text;
    LogMsg(kLogStd, "%s set to %s", info.name, now.value.c_str());
    return Reply::Success(1, now.value);
}

}  // namespace service
