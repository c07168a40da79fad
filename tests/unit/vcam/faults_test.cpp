// SPDX-License-Identifier: GPL-3.0-or-later
// Fault syntax and what the injected faults do to the conversation.

#include <string>

#include "raw_host.h"

namespace vcam_test {
namespace {

using vcam::Fault;

// The entry string mixes spaces, commas and semicolons as separators, and the parsed faults must
// keep the order of the text, since the checks below go by index.
TEST(FaultSyntax, ReadsEveryKind) {
    std::vector<Fault> f;
    ASSERT_TRUE(vcam::ParseFaults(
        "fail:0x1001:0x2002:1, hang-after:0x901B:3;unplug-after:0x901B:2 short-block:2 fail-block:3:0x2019 "
        "over-count:1:7 check-event-empty-data transfer-request:never transfer-request:5 "
        "transfer-request-type:2 fail:4098:8196 hang delay:0x1001:12000:2 replug-after:0x9013:4:1.5",
        &f));
    // Stops the test here if an entry was lost, because the indexing below would otherwise run
    // past the vector.
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(f[0].kind, Fault::Kind::Fail);
    EXPECT_EQ(f[0].op, 0x1001);
    EXPECT_EQ(f[0].code, 0x2002);
    EXPECT_EQ(f[0].count, 1u);
    EXPECT_EQ(f[1].kind, Fault::Kind::HangAfter);
    EXPECT_EQ(f[1].op, 0x901B);
    EXPECT_EQ(f[1].count, 3u);
    EXPECT_EQ(f[2].kind, Fault::Kind::UnplugAfter);
    EXPECT_EQ(f[3].kind, Fault::Kind::ShortBlock);
    EXPECT_EQ(f[3].value, 0u);  // half
    EXPECT_EQ(f[4].code, 0x2019);
    EXPECT_EQ(f[5].value, 7u);
    // A count of 0 stands for never here, while entries like fail refuse a count of 0 in the next
    // test.
    EXPECT_EQ(f[7].count, 0u);  // never
    EXPECT_EQ(f[8].count, 5u);
    EXPECT_EQ(f[9].value, 2u);
    // 4098 is 0x1002 and 8196 is 0x2004.
    EXPECT_EQ(f[10].op, 0x1002);  // decimal works too
    EXPECT_EQ(f[10].code, 0x2004);
    EXPECT_EQ(f[10].count, 1u);  // default count
    EXPECT_EQ(f[11].kind, Fault::Kind::Hang);
    EXPECT_EQ(f[12].kind, Fault::Kind::Delay);
    EXPECT_EQ(f[12].value, 12000u);
    EXPECT_EQ(f[12].count, 2u);
    EXPECT_EQ(f[13].kind, Fault::Kind::ReplugAfter);
    EXPECT_EQ(f[13].op, 0x9013);
    EXPECT_EQ(f[13].count, 4u);
    // The text gives seconds and may hold a fraction: 1.5 is stored as 1500.
    EXPECT_EQ(f[13].value, 1500u);  // milliseconds
}

TEST(FaultSyntax, RefusesBadEntries) {
    // Covers missing fields, surplus fields, text where a number belongs, zero or negative counts,
    // an operation code wider than 16 bits (0x10001) and a delay far too long (1e9 seconds).
    for (const char* bad : {"fail", "fail:0x1001", "fail:0x10001:0x2002", "fail:0x1001:0x2002:0", "hang-after:0x901B",
                            "unplug-after:0x901B:-1", "short-block:x", "transfer-request:sometimes", "explode",
                            "hang:1", "fail:0x1001:0x2002:1:2", "delay:0x1001", "delay:0x1001:5:0",
                            "replug-after:0x1001:1", "replug-after:0x1001:0:1", "replug-after:0x1001:1:-1",
                            "replug-after:0x1001:1:soon", "replug-after:0x1001:1:1e9"}) {
        std::vector<Fault> f;
        std::string error;
        // The valid hang in front shows that one bad entry fails the whole parse, and that the
        // error names just that entry, not the full text.
        EXPECT_FALSE(vcam::ParseFaults(std::string("hang,") + bad, &f, &error)) << bad;
        EXPECT_EQ(error, bad);
    }
}

class Faults : public RawHost {};

TEST_F(Faults, FailAnswersTheNextRequestsThenRecovers) {
    plug();
    // The last field is the number of requests to refuse: two get 0x2004, then the third opens the
    // session that the property writes below run in.
    ASSERT_TRUE(camera->addFaults("fail:0x1002:0x2004:2"));
    EXPECT_EQ(rc(0x1002, {1}), 0x2004);
    EXPECT_EQ(rc(0x1002, {1}), 0x2004);
    EXPECT_EQ(rc(0x1002, {1}), 0x2001);
    // A set with a data phase fails only once its data is in.
    ASSERT_TRUE(camera->addFaults("fail:0x1016:0x2002"));
    EXPECT_EQ(rc(0x1016, {0xD045}, U16(4)), 0x2002);
    // The refused write has sent its value 4, yet the property must still be 0. The one-shot fault
    // is then used up, so the same write succeeds.
    EXPECT_EQ(camera->property(0xD045), 0u);
    EXPECT_EQ(rc(0x1016, {0xD045}, U16(4)), 0x2001);
}

TEST_F(Faults, HangAndUnplugAfterTheNthAnswer) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug);
        plug();
        ASSERT_TRUE(camera->addFaults(unplug ? "unplug-after:0x1001:2" : "hang-after:0x1001:2"));
        EXPECT_EQ(rc(0x1001), 0x2001);
        EXPECT_EQ(rc(0x1001), 0x2001);  // the second answer is still read whole
        // The command is packed by hand and sent on the raw endpoints, because the result of each
        // single transfer matters here and no answer will come.
        const std::vector<uint8_t> cmd = Pack(1, 0x1001, 50, {});
        const auto start = clock->now();
        auto w = device().outWait(kBulkOut, cmd.data(), cmd.size(), kNakTimeout);
        std::vector<uint8_t> buf(512);
        auto r = device().in(kBulkIn, buf.data(), buf.size(), kNakTimeout);
        if (unplug) {
            EXPECT_EQ(w.result, vcam::UsbResult::NoDevice);
            EXPECT_EQ(r.result, vcam::UsbResult::NoDevice);
            EXPECT_FALSE(device().attached());
        } else {
            EXPECT_EQ(w.result, vcam::UsbResult::Timeout);
            EXPECT_EQ(r.result, vcam::UsbResult::Timeout);
            // Both the OUT and the IN transfer must use up their full timeout on the test clock,
            // hence exactly two of them.
            EXPECT_EQ(clock->now() - start, 2 * kNakTimeout);
        }
        EXPECT_NE(camera->traceText().find(unplug ? "# fault: unplug" : "# fault: hang"), std::string::npos);
    }
}

TEST_F(Faults, ReplugComesBackSwitchedOffAndOn) {
    plug();
    openSession();
    enterShootingMode();
    // After the first answer to 0x9013 the camera leaves the bus for 2 seconds.
    ASSERT_TRUE(camera->addFaults("replug-after:0x9013:1:2"));
    EXPECT_EQ(rc(0x9013), 0x2001);
    EXPECT_FALSE(device().attached());
    const std::vector<uint8_t> cmd = Pack(1, 0x1001, 50, {});
    EXPECT_EQ(device().outWait(kBulkOut, cmd.data(), cmd.size(), kNakTimeout).result, vcam::UsbResult::NoDevice);
    // One millisecond short of the 2000, so the camera must still be gone. This also shows that
    // the failed transfer above used up no clock time.
    clock->advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(device().attached());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(device().attached());
    // A fresh start: no session, not in shooting mode, and it answers again.
    EXPECT_FALSE(camera->sessionOpen());
    EXPECT_FALSE(camera->inShootingMode());
    EXPECT_EQ(rc(0x1002, {1}), 0x2001);
    EXPECT_NE(camera->traceText().find("# fault: replug after 2000 ms"), std::string::npos);
}

TEST_F(Faults, DownloadBlockFaults) {
    plug();
    openSession();
    enterShootingMode();
    camera->setNextPicture(std::vector<uint8_t>(40000, 0xAB));
    const uint32_t h = captureAndWait();
    ASSERT_NE(h, 0u);
    // Each entry names a download block by its number, counted from 1, so the three faults hit the
    // first three requests below and the fourth goes through untouched.
    ASSERT_TRUE(camera->addFaults("short-block:1,over-count:2:50,fail-block:3"));
    Reply a = transact(0x901B, {h, 0, 10000, 1});
    ASSERT_TRUE(a.data);
    EXPECT_EQ(a.data->payload.size(), 5000u);
    // Half of the 10000 bytes asked for arrive, and the response reports the same 5000, so the
    // short block is consistent in itself.
    EXPECT_EQ(a.response.params.at(0), 5000u);
    Reply b = transact(0x901B, {h, 10000, 10000, 2});
    ASSERT_TRUE(b.data);
    EXPECT_EQ(b.data->payload.size(), 10000u);
    // Here the data is complete but the response claims 50 bytes more than were sent, so a host
    // can't rely on that count alone.
    EXPECT_EQ(b.response.params.at(0), 10050u);
    Reply c = transact(0x901B, {h, 20000, 10000, 2});
    EXPECT_EQ(c.response.code, 0x2002);
    EXPECT_FALSE(c.data);
    // The block at 30000 ends the 40000-byte picture. Its last parameter, 3, marks the end of the
    // transfer and releases the picture, so the size request after it finds no such handle, even
    // though block 3 failed.
    EXPECT_EQ(rc(0x901B, {h, 30000, 10000, 3}), 0x2001);
    EXPECT_EQ(rc(0x9001, {h, 0}), 0x2009);
}

}  // namespace
}  // namespace vcam_test
