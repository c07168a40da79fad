// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/port/arg_template.h"

namespace {

using platform::port::ArgResult;
using platform::port::ArgTemplate;
using platform::port::ParseArgs;
using platform::port::QuoteArg;

// nullopt: not given; "" for a given switch.
using Values = std::vector<std::optional<std::string>>;

// Checks the parser that splits a command line by a template such as "FILE/A,QUIET/S", and
// QuoteArg, which prepares a text for it. Most cases are rows of this type: the template and the
// line go through ParseArgs, and the result is compared either with the error text or with one
// value per template item, in template order. Separate tests cover the numeric values, templates
// that must not compile, and the round trip from QuoteArg back through ParseArgs.
struct ParseRow {
    const char* templ;
    const char* line;
    const char* error;  // null when the line is accepted
    Values values;
};

// Names a failing row by its template and line, since the rows carry no names of their own.
void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.templ << " <- '" << row.line << "'"; }

class ParseArgsTable : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseArgsTable, GivesTheArgumentsOrTheError) {
    const ParseRow& row = GetParam();
    const ArgResult r = ParseArgs(row.templ, row.line);
    if (row.error) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(row.error, r.error);
        // A refused line may still return its items, but none may be marked as given, even those
        // that were read before the error.
        for (const auto& arg : r.args) {
            EXPECT_FALSE(arg.given);  // nothing half-parsed
        }
        return;
    }
    ASSERT_TRUE(r.ok) << r.error;
    // Stops here on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(row.values.size(), r.args.size());
    for (size_t i = 0; i < row.values.size(); ++i) {
        EXPECT_EQ(row.values[i].has_value(), r.args[i].given) << "item " << i;
        // The text of an item that was not given is left unchecked.
        if (row.values[i]) {
            EXPECT_EQ(*row.values[i], r.args[i].text) << "item " << i;
        }
    }
}

constexpr const char* kPicture = "PICTURE/A";
// FILE is required, QUIET is a switch, COUNT needs its keyword and a number, and TEXT takes the
// rest of the line.
constexpr const char* kMixed = "FILE/A,QUIET/S,COUNT/K/N,TEXT/F";
const std::nullopt_t no = std::nullopt;

// In quoted text * is the escape: *" gives a quote, ** a star and *N a newline, while *x stays as
// it is, so **N becomes *N. A second value is "wrong number of arguments" when it comes by
// position, but "argument given twice" when it comes by keyword. Rows are named by their index, so
// one inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Picture, ParseArgsTable,
    ::testing::Values(ParseRow{kPicture, "/tmp/a.jpg", nullptr, {"/tmp/a.jpg"}},
                      ParseRow{kPicture, "PICTURE=/tmp/a.jpg", nullptr, {"/tmp/a.jpg"}},
                      ParseRow{kPicture, "picture=/tmp/a.jpg", nullptr, {"/tmp/a.jpg"}},
                      ParseRow{kPicture, "Picture /tmp/a.jpg", nullptr, {"/tmp/a.jpg"}},
                      ParseRow{kPicture, "PICTURE= /tmp/a.jpg", nullptr, {"/tmp/a.jpg"}},
                      ParseRow{kPicture, "\"/tmp/my pictures/a.jpg\"", nullptr, {"/tmp/my pictures/a.jpg"}},
                      ParseRow{kPicture, "PICTURE=\"/tmp/my pictures/a.jpg\"", nullptr, {"/tmp/my pictures/a.jpg"}},
                      ParseRow{kPicture, " \t/tmp/a.jpg  ", nullptr, {"/tmp/a.jpg"}},
                      // Quoted text is never a keyword; '=' after a non-keyword is text.
                      ParseRow{kPicture, "\"PICTURE\"", nullptr, {"PICTURE"}},
                      ParseRow{kPicture, "PICTURE PICTURE", nullptr, {"PICTURE"}},
                      ParseRow{kPicture, "/tmp/a=b.jpg", nullptr, {"/tmp/a=b.jpg"}},
                      ParseRow{kPicture, "\"\"", nullptr, {""}},
                      ParseRow{kPicture, "\"say *\"hi*\" **N *N*x\"", nullptr, {"say \"hi\" *N \n*x"}},
                      ParseRow{kPicture, "", "required argument missing", {}},
                      ParseRow{kPicture, "PICTURE", "value after keyword missing", {}},
                      ParseRow{kPicture, "PICTURE=", "value after keyword missing", {}},
                      ParseRow{kPicture, "/tmp/a.jpg /tmp/b.jpg", "wrong number of arguments", {}},
                      ParseRow{kPicture, "/tmp/a.jpg PICTURE=/tmp/b.jpg", "argument given twice", {}},
                      ParseRow{kPicture, "\"/tmp/a.jpg", "unmatched quotes", {}}));

// TEXT reached by position takes the rest literally: inner blanks, quotes and even the word QUIET
// stay, and only the blanks around it go. After TEXT= a quoted value loses its quotes. Keywords
// may come in any order and case, as in "count -3 quiet f", where f still fills FILE. A number too
// large to hold is an error, and an accepted one keeps its sign in the text, as "+12" shows. TO=AS
// is one item with two names.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, ParseArgsTable,
    ::testing::Values(ParseRow{kMixed, "f QUIET COUNT=5 hello  world ", nullptr, {"f", "", "5", "hello  world"}},
                      // /K and /S are never filled by position, so "5" goes to TEXT.
                      ParseRow{kMixed, "f 5", nullptr, {"f", no, no, "5"}},
                      ParseRow{kMixed, "count -3 quiet f", nullptr, {"f", "", "-3", no}},
                      ParseRow{kMixed, "f TEXT=\"a b\"", nullptr, {"f", no, no, "a b"}},
                      ParseRow{kMixed, "f say \"hi\" QUIET", nullptr, {"f", no, no, "say \"hi\" QUIET"}},
                      ParseRow{kMixed, "f \"unclosed", nullptr, {"f", no, no, "\"unclosed"}},
                      ParseRow{kMixed, "f COUNT x", "bad number", {}},
                      ParseRow{kMixed, "f COUNT=99999999999999999999", "bad number", {}},
                      ParseRow{kMixed, "f QUIET=1", "switch takes no value", {}},
                      ParseRow{kMixed, "f QUIET QUIET", "argument given twice", {}},
                      ParseRow{kMixed, "QUIET", "required argument missing", {}},
                      ParseRow{"N/N", "+12", nullptr, {"+12"}}, ParseRow{"N/N", "1x", "bad number", {}},
                      ParseRow{"TO=AS/K", "as x", nullptr, {"x"}},
                      ParseRow{"TO=AS/K", "x", "wrong number of arguments", {}}, ParseRow{"", "", nullptr, {}},
                      ParseRow{"", "x", "wrong number of arguments", {}}));

// The parsed value stands in number beside the text, with either sign accepted.
TEST(ParseArgs, NumbersCarryTheirValue) {
    const ArgResult r = ParseArgs("COUNT/N,OTHER/N", "-42 +7");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(-42, r.args[0].number);
    EXPECT_EQ(7, r.args[1].number);
}

// Names are compared without regard to case, so "A,a" and "A=a" both repeat a name. Compile
// explains the fault in error, while ParseArgs reports the same fixed text for each of these
// templates.
TEST(ArgTemplate, RefusesMalformedTemplates) {
    for (const char* bad : {"A/X", "A/", "A/AA", ",A", "A,,B", "A,a", "A=a", "S/S/A", "N/N/F", "A B/A", "A,"}) {
        std::string error;
        EXPECT_FALSE(ArgTemplate::Compile(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ("bad template", ParseArgs(bad, "x").error) << bad;
    }
}

// Each text must come back as exactly one argument. Left unquoted, "a b" would be two arguments
// and "" would be a missing one, so QuoteArg has to quote both; stars and quotes inside a text
// need escaping too.
TEST(QuoteArg, EveryTextSurvivesTheParser) {
    for (const std::string text :
         {"plain", "", "a b", "\ttab", "say \"hi\"", "star*", "*\"", "**N", "line\nbreak", "\"", "PICTURE", "K=v w"}) {
        const ArgResult r = ParseArgs("V/A", QuoteArg(text));
        ASSERT_TRUE(r.ok) << QuoteArg(text) << ": " << r.error;
        EXPECT_EQ(text, r.args[0].text) << QuoteArg(text);
    }
    // A text that needs no quoting is passed through unchanged.
    EXPECT_EQ("/tmp/a.jpg", QuoteArg("/tmp/a.jpg"));
}

}  // namespace
