// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The property catalogue: the program's fixed knowledge of the camera's
// device properties. Which codes it knows and their names, the value tables
// that turn numbers into words, the PTP data type names, the one-line text
// of a current value, and per property the editor control, the write width
// and whether the viewfinder is paused while writing.
//
// Pure data and pure functions: no state, no camera, no GUI. Every function
// is safe to call from any thread and never blocks. Values come from the
// camera and are treated as untrusted: a null value, a data type that does
// not fit the property's table and over-long or unterminated texts all give
// a defined text, never a read outside the value's storage.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/props/prop_desc.h"

namespace PropCatalog {

// Name of an unknown property, data type or value of an unknown type; also
// the label the editor shows in place of a control it cannot offer.
inline constexpr const char* kUnknownName = "- unknown -";
// Name of a value that is not in the property's table.
inline constexpr const char* kUnknownValue = "Unknown";
// Longest value text, in characters (a UTF-8 sequence is one character).
inline constexpr size_t kValueTextMax = 127;

enum class TableKind { Bits8, Bits16, Bits32 };

enum class EditControl {
    None,             // "- unknown -" label: Camera Model and unknown codes
    Choice,           // combo box of choiceLabels(), choice i = valueAt(table, i)
    TextField,        // one-line text of at most 128 characters (Camera Owner)
    SetFromComputer,  // checkable "Set from Computer" button (Unix Time)
};

enum class WriteWidth {
    None,    // never written
    Bits8,   // one byte: valueAt(valueTable(code, Bits8), choice)
    Bits16,  // 16 bits: valueAt(valueTable(code, Bits16), choice)
    Time32,  // the computer's clock as 32-bit seconds since 1970 UTC
};

// One record of a value table. label is the editor's choice label where it
// differs from name (only Shutter Speed has such records), else null.
struct ValueRecord {
    uint16_t value;
    const char* name;
    const char* label;
};

// An ordered value table; records may be empty. Order is the editor's
// choice order.
struct ValueTable {
    TableKind kind;
    std::span<const ValueRecord> records;
};

// One known property.
struct PropInfo {
    uint16_t code;
    const char* name;
    EditControl editor;     // Choice exactly when the property has a table
    WriteWidth write;       // Bits8 / Bits16: also the kind of its table
    bool pausesViewfinder;  // the live viewfinder is stopped around a write
};

// The 19 known properties, in code order.
std::span<const PropInfo> properties();

// The known property with this code, or null.
const PropInfo* find(uint16_t code);

// True for exactly the known codes.
bool isKnown(uint16_t code);

// The property's name ("Shutter Speed"), or kUnknownName. Constant text.
const char* propertyName(uint16_t code);

// "0x%04X - %s" of the code and its name: "0xD01E - Shutter Speed",
// "0x5001 - - unknown -".
std::string nameText(uint16_t code);

// The PTP data type's name ("uint16", "auint8", "str"), or kUnknownName.
// Constant text.
const char* dataTypeName(uint16_t dataType);

// Byte width of a scalar integer data type (1, 2, 4, 8 or 16), 0 for
// arrays, strings and unknown types. Lets the editor see whether the
// camera's reported type matches the property's write width.
size_t scalarWidth(uint16_t dataType);

// The property's table of that kind; empty when it has none of that kind
// (always for Bits32 and for unknown codes).
ValueTable valueTable(uint16_t code, TableKind kind);

// Name of the first record holding value, or kUnknownValue. Constant text.
const char* valueName(const ValueTable& table, uint32_t value);

// Value of record index (from 0); 0 when index is negative or past the end,
// so a combo box's -1 is safe to pass.
uint32_t valueAt(const ValueTable& table, int index);

// Index of the first record holding value; 0 when none does.
int indexOf(const ValueTable& table, uint32_t value);

// The editor's choice labels in table order; empty unless the property's
// editor control is Choice. Constant texts.
std::vector<const char*> choiceLabels(uint16_t code);

EditControl editControl(uint16_t code);
WriteWidth writeWidth(uint16_t code);
// The byte width a write of that width needs of the camera's data type; 0
// for None.
size_t writeBytes(WriteWidth width);
bool pausesViewfinder(uint16_t code);

// One line of text for a current value. value is the storage the PTP
// library unpacked for dataType (a number of the type's width, a
// zero-terminated UTF-8 text for str, a PTPArray for arrays) and may be
// null. Unix Time reads as a local time ("Fri Jan  2 00:00:00 1970");
// signed numbers as hexadecimal; unsigned ones as the name from the table
// of their width, or "Unknown"; strings and 8- to 32-bit arrays as text;
// anything else, and a null value, as kUnknownName. At most
// kValueTextMax characters, never ending inside a UTF-8 sequence.
std::string valueText(uint16_t code, uint16_t dataType, const void* value);
std::string valueText(const PropDesc& desc);

// The editor's choice index of the current value of an unsigned 8-, 16- or
// 32-bit property (indexOf in the table of its width); nothing for another
// type or no value.
std::optional<int> currentChoice(const PropDesc& desc);

}  // namespace PropCatalog
