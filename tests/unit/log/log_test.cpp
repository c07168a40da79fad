// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "core/log/log.h"
#include "log_capture.h"

namespace {

// Checks how a log message becomes a stored entry and how a LogList tells its observers about it.
// The table calls BuildLogEntry directly and compares the raw fields. The LogMsg tests go through
// the list registered with SetLogList, which outlasts a single test, so a test that registers a
// local list takes it out again before the list ends. The last two tests attach observers: one
// records the notifications as text, the other rebuilds the list from them and must stay equal to
// it. Expected strings are spelled with E, the escape character that introduces a style code.
const std::string E(1, kLogEsc);

struct EntryRow {
    int level;
    std::string time, type, text;
};

// gtest finds this by argument-dependent lookup; without it a failure message would dump the bytes
// of the struct.
void PrintTo(const EntryRow& row, std::ostream* os) { *os << "level " << row.level; }

class LogEntryTable : public ::testing::TestWithParam<EntryRow> {};

TEST_P(LogEntryTable, FieldsCarryTheLevelsStyleCodes) {
    const EntryRow& row = GetParam();
    LogEntry e;
    BuildLogEntry(&e, row.level, "18-12-26", "20:05:17", "Camera init fail");
    EXPECT_EQ(row.time, e.time);
    EXPECT_EQ(row.type, e.type);
    EXPECT_EQ(row.text, e.text);
}

// The character after E is the code and not part of the field: E + "318-12-26" is code 3 followed
// by the date 18-12-26. Only the error row closes its fields, with E + "n". The level also makes
// the test name (7 gives Level7), so a new row needs a level of its own.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogEntryTable,
    ::testing::Values(EntryRow{kLogStd, "18-12-26/20:05:17", "std", "Camera init fail"},
                      EntryRow{kLogWarn, E + "318-12-26/20:05:17", E + "3warn", E + "3Camera init fail"},
                      EntryRow{kLogError, E + "b18-12-26/20:05:17" + E + "n", E + "berror" + E + "n",
                               E + "bCamera init fail" + E + "n"},
                      EntryRow{kLogDebug, E + "518-12-26/20:05:17", E + "5debug", E + "5Camera init fail"},
                      // An unknown level is logged as std.
                      EntryRow{7, "18-12-26/20:05:17", "std", "Camera init fail"}),
    [](const ::testing::TestParamInfo<EntryRow>& info) { return "Level" + std::to_string(info.param.level); });

// A message sent without a list is lost, not queued for the next one, so one entry is expected
// from three calls.
TEST(LogMsg, DropsMessagesWhileNoListIsRegistered) {
    SetLogList(nullptr);
    LogMsg(kLogStd, "lost");
    LogList list;
    SetLogList(&list);
    LogMsg(kLogStd, "kept %d", 1);
    SetLogList(nullptr);
    LogMsg(kLogStd, "lost again");
    ASSERT_EQ(1u, list.size());
    EXPECT_STREQ("kept 1", list.at(0).text);
}

TEST(LogMsg, CutsAtTheLimitAndKeepsEveryCharacterAtEachLevel) {
    LogCapture log;
    const std::string longMsg(300, 'x');
    const std::string limit(255, 'y');
    for (int level = 0; level <= 3; ++level) {
        log.clear();
        LogMsg(level, "%s", longMsg.c_str());
        LogMsg(level, "%s", limit.c_str());
        auto texts = log.texts();
        ASSERT_EQ(2u, texts.size());
        EXPECT_EQ(std::string(255, 'x'), texts[0]) << "level " << level;
        EXPECT_EQ(limit, texts[1]) << "level " << level;
        // Codes intact around a message at the limit.
        const LogEntry& e = log.list().at(1);
        // strnlen stops at the array's size, so a text without a terminator gives len == sizeof
        // and fails the next assertion instead of being read past its end. At the error level 255
        // characters need 2 + 255 + 2 + 1 = 260 bytes with the codes and the terminator.
        size_t len = strnlen(e.text, sizeof e.text);
        ASSERT_LT(len, sizeof e.text);
        if (level == kLogError) {
            EXPECT_EQ(E + "n", std::string(e.text + len - 2));
        }
    }
}

TEST(LogMsg, KeepsTrailingNewlineAndOrderWithinOneSecond) {
    LogCapture log;
    LogMsg(kLogStd, "SET8 ok\n");
    LogMsg(kLogDebug, "second");
    ASSERT_EQ(2u, log.list().size());
    EXPECT_EQ("SET8 ok\n", log.texts()[0]);
    EXPECT_EQ("second", log.texts()[1]);
    const std::regex stamp(R"(\d\d-\d\d-\d\d/\d\d:\d\d:\d\d)");
    char buf[64];
    EXPECT_TRUE(std::regex_match(LogFieldPlain(log.list().at(0).time, buf, sizeof buf), stamp));
}

TEST(LogFieldPlain, StripsLeadingAndClosingCodes) {
    char buf[64];
    EXPECT_STREQ("error", LogFieldPlain((E + "berror" + E + "n").c_str(), buf, sizeof buf));
    EXPECT_STREQ("warn", LogFieldPlain((E + "3warn").c_str(), buf, sizeof buf));
    EXPECT_STREQ("std", LogFieldPlain("std", buf, sizeof buf));
}

struct Recorder : LogObserver {
    std::vector<std::string> events;
    void logAppended(size_t i) override { events.push_back("add " + std::to_string(i)); }
    void logCleared() override { events.push_back("clear"); }
    void logDroppedFront(size_t n) override { events.push_back("drop " + std::to_string(n)); }
};

TEST(LogList, ObserversSeeAppendsAndClears) {
    LogCapture log;
    Recorder rec;
    // LogCapture hands its list out as const, but registering an observer and clearing change it.
    auto& list = const_cast<LogList&>(log.list());
    list.addObserver(&rec);
    LogMsg(kLogStd, "a");
    LogMsg(kLogStd, "b");
    list.clear();
    LogMsg(kLogStd, "c");
    list.removeObserver(&rec);
    LogMsg(kLogStd, "d");
    // Indexes are positions in the current list, so "c" is reported as 0 again after the clear;
    // "d" comes after the removal and leaves no event.
    EXPECT_EQ((std::vector<std::string>{"add 0", "add 1", "clear", "add 0"}), rec.events);
}

// Rebuilds the list from the notifications alone, as the log window does.
struct Mirror : LogObserver {
    const LogList* list = nullptr;
    std::vector<std::string> texts;
    int drops = 0;
    // The text is read back through the list, so entry i must already be stored when the
    // notification comes. Inserting at i relies on earlier drops having been reported first, or
    // the positions would not match.
    void logAppended(size_t i) override { texts.insert(texts.begin() + long(i), list->at(i).text); }
    void logCleared() override { texts.clear(); }
    void logDroppedFront(size_t n) override {
        texts.erase(texts.begin(), texts.begin() + long(n));
        ++drops;
    }
};

TEST(LogList, KeepsTheNewestEntriesAndSaysOnceThatOldOnesWent) {
    LogList list(std::pmr::get_default_resource(), 10, 4);
    Mirror mirror;
    mirror.list = &list;
    list.addObserver(&mirror);
    SetLogList(&list);
    char note[kLogMessageMax + 1];
    // The note quotes the list's limit of 10, not the number of entries dropped.
    snprintf(note, sizeof note, kLogDroppedText, size_t(10));

    for (int i = 0; i < 40; ++i) {
        LogMsg(kLogDebug, "entry %d", i);
        ASSERT_LE(list.size(), 10u);
    }
    std::vector<std::string> texts;
    for (size_t i = 0; i < list.size(); ++i) texts.push_back(list.at(i).text);
    EXPECT_EQ(mirror.texts, texts);
    EXPECT_EQ(E + "5entry 39", texts.back());
    // Oldest first, none missing between the oldest kept and the newest.
    const int first = std::stoi(texts.front().substr(8));
    // "entry " follows E and the code 5, so the number starts at character 8. If the oldest kept
    // is 31, 39 - 31 + 1 = 9 texts must be there; a gap or a leftover note would break the count.
    EXPECT_EQ(size_t(39 - first + 1), texts.size());
    EXPECT_GT(mirror.drops, 1);  // the note went at the first drop and has gone since

    // After a clear the first drop is noted again, before the entry that caused it.
    list.clear();
    for (int i = 0; i < 11; ++i) LogMsg(kLogStd, "again %d", i);
    // The eleventh message finds 10 entries: the 4 oldest (0 to 3) go, 6 stay, and the note and
    // "again 10" follow, which makes 8.
    ASSERT_EQ(8u, list.size());
    EXPECT_STREQ("again 4", list.at(0).text);
    EXPECT_STREQ(note, list.at(6).text);
    EXPECT_STREQ("again 10", list.at(7).text);
    EXPECT_EQ(mirror.texts.size(), list.size());
    EXPECT_EQ(mirror.texts[6], note);
    // Both the list and the mirror are local, so each is unregistered before it is destroyed.
    SetLogList(nullptr);
    list.removeObserver(&mirror);
}

}  // namespace
