// SPDX-License-Identifier: GPL-3.0-or-later
// Capture as hosts other than the program see it: event mode 4 or 7, the
// picture to memory or to the card, a card or none. Which events arrive on
// which queue, how the picture is described and fetched, and that the
// pending limit still bounds memory.

#include <string>

#include "raw_host.h"
#include "vcam/object_store.h"

namespace vcam_test {
namespace {

using Codes = std::vector<uint16_t>;

struct ModeCase {
    const char* name;
    uint16_t mode;    // 0xD045
    uint16_t target;  // 0xD029: 3 memory, 13 card
    int storages;
    uint16_t capture_rc;
    Codes polled;     // CheckEvent, in order
    Codes interrupt;  // the interrupt pipe, in order
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CaptureModes : public RawHost, public ::testing::WithParamInterface<ModeCase> {
protected:
    // Every event CheckEvent has now, polled until an empty answer.
    Codes poll(int times, uint32_t* handle = nullptr) {
        Codes out;
        for (int i = 0; i < times; ++i) {
            Reply r = transact(0x9013);
            EXPECT_EQ(r.response.code, 0x2001);
            if (!r.data || r.data->payload.size() < 12) continue;
            Container ev = Parse(r.data->payload);
            EXPECT_EQ(ev.type, 4);
            out.push_back(ev.code);
            if (handle && (ev.code == 0xC009 || ev.code == 0x4002)) *handle = ev.params.at(0);
        }
        return out;
    }
    Codes interruptCodes() {
        Codes out;
        for (const Container& c : events()) out.push_back(c.code);
        return out;
    }
    struct Info {
        uint32_t storage = 0, size = 0, parent = 0;
        std::string name;
    };
    std::optional<Info> info(uint32_t handle) {
        Reply r = transact(0x1008, {handle});
        if (r.response.code != 0x2001 || !r.data) return std::nullopt;
        const std::vector<uint8_t>& d = r.data->payload;
        auto le32 = [&](size_t at) {
            return d.at(at) | d.at(at + 1) << 8 | d.at(at + 2) << 16 | static_cast<uint32_t>(d.at(at + 3)) << 24;
        };
        Info i;
        i.storage = le32(0);
        i.size = le32(8);
        i.parent = le32(38);
        for (size_t n = d.at(52), k = 0; k + 1 < n; ++k) i.name.push_back(static_cast<char>(d.at(53 + 2 * k)));
        return i;
    }
};

TEST_P(CaptureModes, EventsFetchAndRelease) {
    const ModeCase& c = GetParam();
    vcam::CameraOptions o;
    o.picture_width = 320, o.picture_height = 240;
    o.storage_count = c.storages;
    plug(o);
    openSession();
    ASSERT_EQ(rc(0x1016, {0xD045}, U16(1)), 0x2001);
    ASSERT_EQ(rc(0x1016, {0xD045}, U16(c.mode)), 0x2001);
    ASSERT_EQ(rc(0x9008), 0x2001);
    ASSERT_EQ(rc(0x1016, {0xD029}, U16(c.target)), 0x2001);
    // Entering: mode 4 tells the interrupt pipe; once 0xD045 is 7, every
    // event waits for CheckEvent (setting 1 was still told the old way).
    const Codes changed = c.target == 3 ? Codes{0x4006} : Codes{};  // 13 is the default: no change
    Codes polled, interrupt = {0x4006};
    (c.mode == 7 ? polled : interrupt).insert((c.mode == 7 ? polled : interrupt).end(), {0x4006, 0x400C});
    (c.mode == 7 ? polled : interrupt).insert((c.mode == 7 ? polled : interrupt).end(), changed.begin(), changed.end());
    EXPECT_EQ(poll(4), polled);
    EXPECT_EQ(interruptCodes(), interrupt);

    ASSERT_EQ(rc(0x901A), c.capture_rc);
    uint32_t handle = 0;
    EXPECT_EQ(poll(6, &handle), c.polled);
    EXPECT_EQ(interruptCodes(), c.interrupt);
    if (c.capture_rc != 0x2001) {
        EXPECT_EQ(camera->pendingPictureCount(), 0u);
        return;
    }
    ASSERT_NE(handle, 0u);
    const std::vector<uint8_t> picture = camera->lastPicture();
    const uint32_t card = c.storages ? vcam::ObjectStore::StorageId(1) : 0;

    std::optional<Info> i = info(handle);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->storage, card);
    EXPECT_EQ(i->size, picture.size());
    if (c.target == 3) {
        EXPECT_EQ(i->parent, 0u);  // held in memory: in no folder
    } else {
        EXPECT_NE(i->parent, 0u);  // in DCIM/100CANON
        EXPECT_EQ(i->name, "IMG_0004.JPG");
    }
    Reply whole = transact(0x1009, {handle});
    ASSERT_EQ(whole.response.code, 0x2001);
    ASSERT_TRUE(whole.data);
    EXPECT_EQ(whole.data->payload, picture);
    EXPECT_EQ(camera->pendingPictureCount(), 0u);
    EXPECT_EQ(rc(0x9001, {handle, 0}), 0x2009);  // nothing left for the Canon download
    // What is on the card stays there; a picture only in memory is gone.
    EXPECT_EQ(info(handle).has_value(), c.storages > 0);

    if (c.target == 3) {
        // Fetched pictures make room; unfetched ones fill the pending limit.
        for (int n = 0; n < 3; ++n) ASSERT_EQ(rc(0x901A), 0x2001) << n;
        EXPECT_EQ(rc(0x901A), 0x2019);
        EXPECT_EQ(camera->pendingPictureCount(), 3u);
    }
}

const ModeCase kModeCases[] = {
    {"Mode4Memory", 4, 3, 1, 0x2001, {0xC008, 0xC00C, 0xC009}, {0x400D}},
    {"Mode4MemoryNoCard", 4, 3, 0, 0x2001, {0xC008, 0xC00C, 0xC009}, {0x400D}},
    {"Mode4Card", 4, 13, 1, 0x2001, {0x4002}, {0x400D}},
    {"Mode4NoCard", 4, 13, 0, 0x2013, {}, {}},
    {"Mode7Memory", 7, 3, 1, 0x2001, {0xC008, 0xC00C, 0xC009, 0x400D}, {}},
    {"Mode7MemoryNoCard", 7, 3, 0, 0x2001, {0xC008, 0xC00C, 0xC009, 0x400D}, {}},
    {"Mode7Card", 7, 13, 1, 0x2001, {0x4002, 0x400D}, {}},
    {"Mode7NoCard", 7, 13, 0, 0x2013, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Capture, CaptureModes, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The event mode takes the enumeration 1 to 7, but only 4 and 7 arm
// shooting mode; in mode 7 leaving is told to CheckEvent too, and the
// button's presses wait there as always.
TEST_F(CaptureModes, EventModeEnumerationAndLeaving) {
    plug();
    openSession();
    EXPECT_EQ(rc(0x1016, {0xD045}, U16(0)), 0x201C);
    EXPECT_EQ(rc(0x1016, {0xD045}, U16(8)), 0x201C);
    for (uint16_t mode : {1, 2, 3, 5, 6}) {
        ASSERT_EQ(rc(0x1016, {0xD045}, U16(mode)), 0x2001);
        EXPECT_EQ(rc(0x9008), 0x2019) << mode;
    }
    events();  // told while the mode was not 7
    ASSERT_EQ(rc(0x1016, {0xD045}, U16(7)), 0x2001);
    ASSERT_EQ(rc(0x9008), 0x2001);
    poll(8);
    camera->pressShutterButton();
    ASSERT_EQ(rc(0x9009), 0x2001);
    EXPECT_EQ(poll(3), (Codes{0xC00B, 0x400C}));
    EXPECT_TRUE(interruptCodes().empty());
    // A value the capture target does not know.
    ASSERT_EQ(rc(0x1016, {0xD045}, U16(4)), 0x2001);
    ASSERT_EQ(rc(0x9008), 0x2001);
    EXPECT_EQ(rc(0x1016, {0xD029}, U16(5)), 0x201C);
}

}  // namespace
}  // namespace vcam_test
