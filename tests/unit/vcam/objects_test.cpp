// SPDX-License-Identifier: GPL-3.0-or-later
// The standard's object access, the device information in and out of
// shooting mode, and text in both directions.

#include <algorithm>
#include <string>

#include "raw_host.h"
#include "vcam/object_store.h"
#include "vcam/settings.h"

namespace vcam_test {
namespace {

// Reads the fields of a dataset in order.
struct Fields {
    // Holds a reference, so the payload must outlive the reader. The callers keep the Reply in a
    // local variable for that reason.
    const std::vector<uint8_t>& d;
    size_t at = 0;
    // Puts n bytes together with the lowest first and moves on: 01 38 reads as 0x3801. A dataset
    // that is too short makes at() throw instead of reading past the end.
    uint32_t le(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(d.at(at++)) << (8 * i);
        return v;
    }
    // An array is a 32-bit element count followed by the elements. With width 2, the bytes 02 00
    // 00 00 01 10 02 10 give 0x1001 and 0x1002.
    std::vector<uint32_t> array(int width) {
        std::vector<uint32_t> out(le(4));
        for (auto& x : out) x = le(width);
        return out;
    }
    // UCS-2 units without the terminator.
    std::vector<uint16_t> units() {
        // The leading byte counts the units including the terminator. An empty string is a lone 0
        // with no terminator, which is why the pop below is guarded.
        const uint32_t n = le(1);
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint16_t>(le(2)));
        if (!out.empty()) out.pop_back();
        return out;
    }
    // Cuts each unit to its low byte, so it fits only plain ASCII fields such as file names and
    // dates.
    std::string ascii() {
        std::string s;
        for (uint16_t u : units()) s.push_back(static_cast<char>(u));
        return s;
    }
};

// The reverse of units(): a count byte that includes the terminator, the units low byte first,
// then a zero unit. A lone 'J' becomes 02 4A 00 00 00. The one-byte count limits the text to 254
// units.
std::vector<uint8_t> PtpString(const std::vector<uint16_t>& units) {
    std::vector<uint8_t> b{static_cast<uint8_t>(units.size() + 1)};
    for (uint16_t u : units) b.insert(b.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
    b.insert(b.end(), {0, 0});
    return b;
}

bool Has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class Objects : public RawHost {
protected:
    // Captures are made 320x240 so that they can be told from the pre-loaded pictures, which are
    // 640x480. The session is open when each test starts.
    void SetUp() override {
        vcam::CameraOptions o;
        o.picture_width = 320;
        o.picture_height = 240;
        plug(o);
        openSession();
    }
    // A storage of 0xFFFFFFFF means all storages and a format of 0 means no filter. A parent of 0
    // lists objects at any depth, while 0xFFFFFFFF lists those at the root alone.
    std::vector<uint32_t> handles(uint32_t storage, uint32_t format, uint32_t parent) {
        Reply r = transact(0x1007, {storage, format, parent});
        EXPECT_EQ(r.response.code, 0x2001);
        if (!r.data) return {};
        Fields f{r.data->payload};
        return f.array(4);
    }
    struct Info {
        uint32_t storage;
        uint16_t format;
        uint32_t size, thumb_size, width, height, parent;
        std::string name, date;
    };
    // Walks the standard's ObjectInfo dataset from start to end. The fields not needed must still
    // be read, as each read moves the position for the next one.
    Info info(uint32_t handle) {
        Reply r = transact(0x1008, {handle});
        EXPECT_EQ(r.response.code, 0x2001);
        Info i{};
        if (!r.data) return i;
        Fields f{r.data->payload};
        i.storage = f.le(4);
        i.format = static_cast<uint16_t>(f.le(2));
        // Skips the protection status.
        f.le(2);
        i.size = f.le(4);
        f.le(2);
        i.thumb_size = f.le(4);
        // Skips the thumbnail's width and height. The comma operator runs the reads from left to
        // right.
        f.le(4), f.le(4);
        i.width = f.le(4);
        i.height = f.le(4);
        f.le(4);
        i.parent = f.le(4);
        // Skips the association type, its description and the sequence number, which stand before
        // the two strings.
        f.le(2), f.le(4), f.le(4);
        i.name = f.ascii();
        i.date = f.ascii();
        return i;
    }
    std::vector<uint32_t> deviceInfo(std::vector<uint32_t>* props) {
        Reply r = transact(0x1001);
        Fields f{r.data->payload};
        // Skips the versions, the vendor extension and the functional mode. The extension's
        // description has a variable length, so it has to be parsed as a string to find the
        // operations after it.
        f.le(2), f.le(4), f.le(2), f.units(), f.le(2);
        std::vector<uint32_t> ops = f.array(2);
        // The event list lies between operations and properties and is read only to get past it.
        f.array(2);
        *props = f.array(2);
        return ops;
    }
};

TEST_F(Objects, PreloadedPicturesInADcimTree) {
    const uint32_t card = vcam::ObjectStore::StorageId(1);
    const std::vector<uint32_t> root = handles(0xFFFFFFFF, 0, 0xFFFFFFFF);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(info(root[0]).name, "DCIM");
    EXPECT_EQ(info(root[0]).format, 0x3001);
    const std::vector<uint32_t> sub = handles(card, 0, root[0]);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(info(sub[0]).name, "100CANON");
    const std::vector<uint32_t> jpegs = handles(card, 0x3801, 0);
    ASSERT_EQ(jpegs.size(), 3u);
    // Filtering by the parent folder must give the same handles in the same order as filtering by
    // the JPEG format.
    EXPECT_EQ(handles(card, 0, sub[0]), jpegs);
    // Two folders and three pictures make 5 objects. With the folder format 0x3001 the count below
    // is 2.
    EXPECT_EQ(transact(0x1006, {card, 0, 0}).response.params.at(0), 5u);
    EXPECT_EQ(transact(0x1006, {card, 0x3001, 0}).response.params.at(0), 2u);

    const Info pic = info(jpegs[0]);
    EXPECT_EQ(pic.name, "IMG_0001.JPG");
    EXPECT_EQ(pic.date, "20260101T000000");
    EXPECT_EQ(pic.parent, sub[0]);
    EXPECT_EQ(pic.storage, card);
    // The pre-loaded pictures don't follow the 320x240 that SetUp asked for.
    EXPECT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(640u, 480u));
    Reply whole = transact(0x1009, {jpegs[0]});
    ASSERT_TRUE(whole.data);
    EXPECT_EQ(whole.data->payload.size(), pic.size);
    EXPECT_EQ(vcam::JpegDimensions(whole.data->payload), std::make_pair(640u, 480u));
    // The name starts at byte 6, after the SOI marker, the APP1 marker and the segment length, two
    // bytes each.
    EXPECT_EQ(std::string(whole.data->payload.begin() + 6, whole.data->payload.begin() + 10), "Exif");
    Reply thumb = transact(0x100A, {jpegs[0]});
    ASSERT_TRUE(thumb.data);
    EXPECT_EQ(thumb.data->payload.size(), pic.thumb_size);
    EXPECT_EQ(vcam::JpegDimensions(thumb.data->payload), std::make_pair(160u, 120u));
}

TEST_F(Objects, CapturesStayOnTheCardAfterTheirTransferAndFreeSpaceFollows) {
    const uint32_t card = vcam::ObjectStore::StorageId(1);
    auto freeSpace = [&] {
        Reply r = transact(0x1005, {card});
        Fields f{r.data->payload};
        // Skips storage type, file system type and access capability, then the 64-bit capacity as
        // two halves, since le() returns at most 32 bits.
        f.le(2), f.le(2), f.le(2), f.le(4), f.le(4);
        // The free space is 64 bits wide with the low half first. Each declarator is evaluated
        // before the next one, so lo is read before hi.
        const uint64_t lo = f.le(4), hi = f.le(4);
        return hi << 32 | lo;
    };
    const uint64_t before = freeSpace();
    enterShootingMode();
    const uint32_t h = captureAndWait();
    ASSERT_NE(h, 0u);
    const std::vector<uint8_t> picture = camera->lastPicture();
    // Only the picture's own bytes are charged to the card.
    EXPECT_EQ(freeSpace(), before - picture.size());
    std::vector<uint8_t> file;
    // The last block is sent with 3, which ends the transfer. For a picture of 25000 bytes the
    // offsets are 0, 10000 and 20000, and at 20000 the sum of 30000 passes the end.
    for (uint32_t off = 0; off < picture.size(); off += 10000) {
        Reply r = transact(0x901B, {h, off, 10000, off + 10000 >= picture.size() ? 3u : 1u});
        file.insert(file.end(), r.data->payload.begin(), r.data->payload.end());
    }
    EXPECT_EQ(file, picture);
    EXPECT_EQ(rc(0x9001, {h, 0}), 0x2009);  // released from memory ...
    const Info i = info(h);                 // ... kept on the card
    // The three pre-loaded pictures took the numbers 1 to 3.
    EXPECT_EQ(i.name, "IMG_0004.JPG");
    EXPECT_EQ(i.size, picture.size());
    EXPECT_EQ(std::make_pair(i.width, i.height), std::make_pair(320u, 240u));
    EXPECT_EQ(transact(0x1009, {h}).data->payload, picture);

    EXPECT_EQ(rc(0x100B, {h, 0}), 0x2001);
    // Deleting gives back exactly what the capture took.
    EXPECT_EQ(freeSpace(), before);
    EXPECT_EQ(rc(0x1008, {h}), 0x2009);
    EXPECT_EQ(rc(0x100B, {0xFFFFFFFF, 0x3801}), 0x2001);  // every picture, the folders stay
    EXPECT_EQ(transact(0x1006, {0xFFFFFFFF, 0, 0}).response.params.at(0), 2u);
    const uint32_t dcim = handles(0xFFFFFFFF, 0x3001, 0xFFFFFFFF).at(0);
    EXPECT_EQ(rc(0x100B, {dcim, 0}), 0x2001);  // a folder goes with what it holds
    EXPECT_EQ(camera->storedObjectCount(), 0u);
    const uint32_t next = captureAndWait();  // the folders come back, the numbers run on
    EXPECT_EQ(info(next).name, "IMG_0005.JPG");
    // The new capture has brought back both folders, which makes three objects with the picture.
    EXPECT_EQ(camera->storedObjectCount(), 3u);
}

TEST_F(Objects, CaptureToACardWithoutRoomIsRefused) {
    // SetUp has already plugged a camera with default card size, so this test starts over on a
    // fresh bus with its own options.
    bus = std::make_shared<vcam::VirtualBus>(clock);
    vcam::CameraOptions o;
    o.card_bytes = 1 << 20;  // the pre-loaded pictures fill most of it
    o.picture_bytes = 1 << 20;
    plug(o);
    // The new camera has seen no transactions, so the fixture's counter starts over along with the
    // new session.
    tid = 0;
    openSession();
    enterShootingMode();
    // A 1 MiB picture can't fit on a 1 MiB card that already holds others, so the answer is
    // 0x200C, store full.
    EXPECT_EQ(rc(0x901A), 0x200C);    // to the card
    EXPECT_NE(captureAndWait(), 0u);  // to the host it still goes
}

// Each standard operation: the good case, then a bad handle, a bad storage
// and a bad format filter where the operation takes one (0: not taken).
struct OpCase {
    const char* name;
    uint16_t op;
    uint16_t good, bad_handle, bad_storage, bad_format;
};

// Inherits SetUp, so each operation runs against its own newly plugged camera and a deletion in
// one case can't disturb another.
class StandardOps : public Objects, public ::testing::WithParamInterface<OpCase> {};

TEST_P(StandardOps, AnswerTheStandardsCodes) {
    const OpCase& c = GetParam();
    const uint32_t card = vcam::ObjectStore::StorageId(1);
    const uint32_t pic = handles(card, 0x3801, 0).at(0);
    const uint32_t folder = handles(card, 0x3001, 0xFFFFFFFF).at(0);
    // Puts the three values in the order that the operation under test expects and drops those it
    // doesn't take. GetObjectInfo, GetObject and GetThumb take just the handle.
    auto call = [&](uint32_t storage, uint32_t format, uint32_t handle) -> std::vector<uint32_t> {
        switch (c.op) {
        case 0x1005: return {storage};
        case 0x1006:
        case 0x1007: return {storage, format, handle};
        case 0x100B: return {handle, format};
        default: return {handle};
        }
    };
    // For these two operations the handle is the parent to list, so it has to be a folder. A
    // picture would be refused with 0x201A.
    const uint32_t good_handle = c.op == 0x1006 || c.op == 0x1007 ? folder : pic;
    EXPECT_EQ(rc(c.op, call(card, 0, good_handle)), c.good);
    if (c.bad_handle) {
        EXPECT_EQ(rc(c.op, call(card, 0, 0x7777)), c.bad_handle);
    }
    if (c.bad_storage) {
        EXPECT_EQ(rc(c.op, call(0x00090001, 0, 0)), c.bad_storage);
    }
    if (c.bad_format) {
        // A format filter on DeleteObject goes with the all-objects handle 0xFFFFFFFF. For the
        // counting and listing operations 0 means any parent.
        EXPECT_EQ(rc(c.op, call(0xFFFFFFFF, 0x1234, c.op == 0x100B ? 0xFFFFFFFF : 0)), c.bad_format);
    }
    // Only DeleteObject's good call removes something, one picture of the five objects. Its calls
    // with a bad handle or format must leave the rest alone.
    EXPECT_EQ(camera->storedObjectCount(), c.op == 0x100B ? 4u : 5u);
}

const OpCase kOpCases[] = {
    {"GetStorageInfo", 0x1005, 0x2001, 0, 0x2008, 0},
    {"GetNumObjects", 0x1006, 0x2001, 0x2009, 0x2008, 0x200B},
    {"GetObjectHandles", 0x1007, 0x2001, 0x2009, 0x2008, 0x200B},
    {"GetObjectInfo", 0x1008, 0x2001, 0x2009, 0, 0},
    {"GetObject", 0x1009, 0x2001, 0x2009, 0, 0},
    {"GetThumb", 0x100A, 0x2001, 0x2009, 0, 0},
    {"DeleteObject", 0x100B, 0x2001, 0x2009, 0, 0x200B},
};

// The lambda turns the name into the test's suffix, so GoogleTest needs the names to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Objects, StandardOps, ::testing::ValuesIn(kOpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Objects, FiltersOnAPictureAndAFolderWithoutThumbnail) {
    const uint32_t card = vcam::ObjectStore::StorageId(1);
    const uint32_t pic = handles(card, 0x3801, 0).at(0);
    const uint32_t folder = handles(card, 0x3001, 0xFFFFFFFF).at(0);
    EXPECT_EQ(rc(0x1007, {card, 0, pic}), 0x201A);  // not a folder
    EXPECT_EQ(rc(0x100A, {folder}), 0x2010);
    // A known format without objects gives an empty list and 0x2001, unlike the unknown 0x1234
    // above, which gets 0x200B.
    EXPECT_TRUE(handles(card, 0x3808, 0).empty());  // a format nothing has
    EXPECT_EQ(rc(0x1006, {0xFFFFFFFF, 0, 0}, {}), 0x2001);
    // Closes the session, so this and the request after it have to come last.
    EXPECT_EQ(rc(0x1003), 0x2001);
    EXPECT_EQ(rc(0x1007, {0xFFFFFFFF, 0, 0}), 0x2003);  // needs the session
}

// The operations stay the same (a host decides from the first device
// information whether the camera can capture); the capture properties come
// and go with shooting mode.
TEST_F(Objects, DeviceInfoListsTheSameOperationsAndTheCapturePropertiesOnlyInShootingMode) {
    std::vector<uint32_t> props;
    const std::vector<uint32_t> outside = deviceInfo(&props);
    EXPECT_FALSE(Has(props, 0xD00A));
    EXPECT_FALSE(Has(props, 0xD029));
    EXPECT_TRUE(Has(props, 0xD045));
    EXPECT_TRUE(Has(props, 0xD033));
    for (uint32_t op : {0x9008u, 0x1009u, 0x901Au, 0x900Bu, 0x900Cu, 0x901Du}) EXPECT_TRUE(Has(outside, op)) << op;
    EXPECT_EQ(rc(0x901A), 0x2019);  // listed, but refused outside the mode
    EXPECT_EQ(rc(0x900B), 0x2019);
    enterShootingMode();
    std::vector<uint32_t> inside_props;
    EXPECT_EQ(deviceInfo(&inside_props), outside);
    EXPECT_TRUE(Has(inside_props, 0xD00A));
    EXPECT_TRUE(Has(inside_props, 0xD029));
    ASSERT_EQ(rc(0x9009), 0x2001);
    std::vector<uint32_t> after;
    EXPECT_EQ(deviceInfo(&after), outside);
    // Leaving the mode must restore the whole property list, not just drop the two properties
    // checked above.
    EXPECT_EQ(after, props);
}

TEST_F(Objects, OwnerTextIsUcs2BothWays) {
    struct Case {
        std::vector<uint16_t> units;
        const char* utf8;
        uint16_t rc;
    };
    const Case cases[] = {
        {{'J', 0xFC, 'r', 'g', 'e', 'n', ' ', 0x3A9}, "J\xC3\xBCrgen \xCE\xA9", 0x2001},
        {{0x6771, 0x4EAC, 0x0020, 0x0410}, "\xE6\x9D\xB1\xE4\xBA\xAC \xD0\x90", 0x2001},
        {{0xD83D, 0xDCF7}, nullptr, 0x201C},  // a surrogate pair is no UCS-2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units.size());
        ASSERT_EQ(rc(0x1016, {0xD033}, PtpString(c.units)), c.rc);
        // The refused row has no text to compare, and nothing was stored that could be read back.
        if (!c.utf8) continue;
        EXPECT_EQ(camera->propertyText(0xD033), std::string(c.utf8));
        Reply r = transact(0x1015, {0xD033});
        ASSERT_TRUE(r.data);
        Fields f{r.data->payload};
        // Reading the property back must return the very units that were written, which checks the
        // conversion to UTF-8 and back.
        EXPECT_EQ(f.units(), c.units);
    }
    // Text the camera holds beyond the plane goes out as U+FFFD.
    ASSERT_TRUE(camera->setPropertyText(0xD033, "a\xF0\x9F\x93\xB7"));
    Reply r = transact(0x1015, {0xD033});
    ASSERT_TRUE(r.data);
    Fields f{r.data->payload};
    // The four UTF-8 bytes after the 'a' are one character, so they become a single U+FFFD and not
    // one for each byte or surrogate.
    EXPECT_EQ(f.units(), (std::vector<uint16_t>{'a', 0xFFFD}));
}

TEST(Settings, OneVariableReachesEveryOption) {
    vcam::BusSettings b;
    std::vector<std::string> errors;
    EXPECT_TRUE(vcam::ParseSettings(
        "cameras=2 decoys=printer+other-vendor speed=full interrupt-packet=8 endpoints=interrupt-out alternate=1 "
        "storages=2 card-mb=64 picture=1024x768 picture-bytes=5000000 pending=5 transfer-poll=never button=0.5 "
        "fps=0 viewfinder=640x480 sampling=grey frames=no-huffman+corrupt orientation=6 picture-time=1767229200 "
        "offers=0xD01C:0x48+0x58",
        &b, &errors));
    EXPECT_TRUE(errors.empty());
    const vcam::CameraOptions& o = b.camera;
    EXPECT_EQ(b.cameras, 2);
    EXPECT_EQ(b.decoys.size(), 2u);
    EXPECT_FALSE(o.high_speed);
    EXPECT_EQ(o.interrupt_packet_size, 8);
    EXPECT_EQ(o.endpoints, vcam::EndpointLayout::InterruptOut);
    EXPECT_EQ(o.initial_alternate, 1);
    EXPECT_EQ(o.storage_count, 2);
    // card-mb counts in units of 2^20 bytes: 64 gives 67108864.
    EXPECT_EQ(o.card_bytes, 64u << 20);
    EXPECT_EQ(std::make_pair(o.picture_width, o.picture_height), std::make_pair(1024, 768));
    EXPECT_EQ(o.picture_bytes, 5000000u);
    EXPECT_EQ(o.max_pending_pictures, 5u);
    // never is stored as 0.
    EXPECT_EQ(o.transfer_request_poll, 0u);
    EXPECT_EQ(o.button_seconds, 0.5);
    EXPECT_EQ(o.fps, 0);
    EXPECT_EQ(std::make_pair(o.viewfinder_width, o.viewfinder_height), std::make_pair(640, 480));
    EXPECT_EQ(o.viewfinder_format, vcam::ViewfinderFormat::Grey);
    // Values joined by + each set their own flag, and the flag not named stays off.
    EXPECT_TRUE(o.viewfinder_no_huffman && o.viewfinder_corrupt && !o.viewfinder_truncated);
    EXPECT_EQ(o.picture_orientation, 6);
    EXPECT_EQ(o.picture_time, 1767229200);
    ASSERT_EQ(o.offers.size(), 1u);
    EXPECT_EQ(o.offers[0], std::make_pair(uint16_t(0xD01C), std::vector<uint32_t>{0x48, 0x58}));

    vcam::BusSettings d;
    EXPECT_FALSE(vcam::ParseSettings(
        "cameras=17,speed=warp picture=10x10 storages=1 orientation=9 picture-time=-1 nonsense offers=0xD01C "
        "offers=0xD01C:x",
        &d, &errors));
    // The bad entries are listed word for word in the order of the text. storages=1 is missing
    // because it is valid: one bad entry doesn't stop the others from being read.
    EXPECT_EQ(errors, (std::vector<std::string>{"cameras=17", "speed=warp", "picture=10x10", "orientation=9",
                                                "picture-time=-1", "nonsense", "offers=0xD01C", "offers=0xD01C:x"}));
    EXPECT_EQ(d.camera.picture_orientation, 1);
    EXPECT_FALSE(d.camera.picture_time);
    EXPECT_EQ(d.cameras, 1);  // unread entries keep the defaults
    EXPECT_TRUE(d.camera.high_speed);
}

TEST(Settings, TheEnvironmentShapesTheBusAndTheOlderVariablesWin) {
    // The text asks for 10 frames per second and the older variable below for 5, so the result
    // shows which of them wins.
    setenv("SNAPDECK_VIRTUAL", "cameras=2 decoys=printer+wrong-endpoints speed=full fps=10 storages=0", 1);
    setenv("SNAPDECK_VIRTUAL_FPS", "5", 1);
    std::shared_ptr<vcam::VirtualBus> bus = vcam::VirtualBus::FromEnvironment();
    // The bus has read its settings by now. Clearing the variables at once keeps them from
    // reaching later tests in the same process, even if a check below ends this one.
    unsetenv("SNAPDECK_VIRTUAL");
    unsetenv("SNAPDECK_VIRTUAL_FPS");
    // Two cameras and two decoys share the bus.
    EXPECT_EQ(bus->devices().size(), 4u);
    ASSERT_NE(bus->camera(1), nullptr);
    const vcam::CameraOptions& o = bus->camera(1)->options();
    EXPECT_FALSE(o.high_speed);
    EXPECT_EQ(o.fps, 5);
    EXPECT_EQ(o.storage_count, 0);
    // 64 bytes is the largest bulk packet at full speed, so the descriptors have to follow the
    // speed setting.
    EXPECT_EQ(bus->camera(0)->device().model().configurations.at(0).settings.at(0).endpoints.at(0).max_packet_size, 64);
}

// The emulated bus starts its cameras with the button timer off; button=
// or the older variable turn it on.
TEST(Settings, DefaultsGiveWayToTheEnvironment) {
    // Variables set in the developer's own shell would change the first result, so they are
    // removed first.
    unsetenv("SNAPDECK_VIRTUAL");
    unsetenv("SNAPDECK_VIRTUAL_BUTTON");
    vcam::CameraOptions quiet;
    quiet.button_seconds = 0;
    EXPECT_EQ(vcam::SettingsFromEnvironment(nullptr, quiet).camera.button_seconds, 0);
    setenv("SNAPDECK_VIRTUAL", "button=1.5", 1);
    EXPECT_EQ(vcam::SettingsFromEnvironment(nullptr, quiet).camera.button_seconds, 1.5);
    setenv("SNAPDECK_VIRTUAL_BUTTON", "2", 1);
    // Both variables are set at this point: the older one's 2 wins over button=1.5, which in turn
    // has replaced the caller's 0.
    EXPECT_EQ(vcam::SettingsFromEnvironment(nullptr, quiet).camera.button_seconds, 2);
    unsetenv("SNAPDECK_VIRTUAL");
    unsetenv("SNAPDECK_VIRTUAL_BUTTON");
    EXPECT_EQ(vcam::SettingsFromEnvironment().camera.button_seconds, 3);  // the program's own stack: the demo
}

}  // namespace
}  // namespace vcam_test
