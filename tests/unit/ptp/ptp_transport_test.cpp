// SPDX-License-Identifier: GPL-3.0-or-later
// Container framing, transactions and the operations, against a scripted
// transport that records the size of every transfer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ptp_fixtures.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using Sizes = std::vector<unsigned>;

// ---- Requests and data out --------------------------------------------------

class RequestWrite : public ::testing::TestWithParam<int> {};

// Five parameters are always set in the request, so Nparam alone decides how many are sent. With n
// = 2 the container is 12 + 8 = 20 bytes and 0xA3 to 0xA5 stay out.
TEST_P(RequestWrite, IsOneWriteOfHeaderAndParameters) {
    const int n = GetParam();
    ScriptedTransport t;
    PTPContainer req = {};
    req.Code = 0x901B;
    req.Transaction_ID = 0x11223344;
    req.Param1 = 0xA1, req.Param2 = 0xA2, req.Param3 = 0xA3, req.Param4 = 0xA4, req.Param5 = 0xA5;
    req.Nparam = uint8_t(n);
    ASSERT_EQ(PTP_RC_OK, ptp_usb_sendreq(&t.params, &req));

    // One size in the list means one transfer: the header and its parameters must not be split
    // over two writes.
    ASSERT_THAT(t.sizes('w'), ElementsAre(12u + 4u * n));
    Bytes expect;
    expect.u32(12 + 4 * n).u16(PTP_USB_CONTAINER_COMMAND).u16(0x901B).u32(0x11223344);
    for (int i = 0; i < n; ++i) expect.u32(0xA1 + i);
    EXPECT_EQ(expect.vec(), t.written);
}

// Range leaves out its upper end, so this runs 0 to 5; the refusal of 6 is tested on its own
// below.
INSTANTIATE_TEST_SUITE_P(ZeroToFiveParams, RequestWrite, ::testing::Range(0, 6));

TEST(RequestWrite, RefusesMoreThanFiveParams) {
    ScriptedTransport t;
    PTPContainer req = {};
    req.Nparam = 6;
    EXPECT_EQ(PTP_ERROR_BADPARAM, ptp_usb_sendreq(&t.params, &req));
    // The count is checked before anything is sent, so a bad request leaves the pipe untouched.
    EXPECT_TRUE(t.calls.empty());
}

class DataOut : public ::testing::TestWithParam<unsigned> {};

// The first write fills one 512-byte unit: 12 bytes of header and up to 500 of payload. The
// remainder goes out in a second write however long it is, so 10000 bytes are sent as 512 and
// 9500.
TEST_P(DataOut, IsHeaderPlusUpTo500ThenTheRest) {
    const unsigned n = GetParam();
    ScriptedTransport t;
    PTPContainer ptp = {};
    ptp.Code = PTP_OC_SetDevicePropValue;
    ptp.Transaction_ID = 9;
    ByteVec payload = pattern(n);
    ASSERT_EQ(PTP_RC_OK, ptp_usb_senddata(&t.params, &ptp, payload.data(), n));

    Sizes expect{12 + std::min(n, 500u)};
    // With exactly 500 bytes the container ends with the first write, and no empty second write
    // may follow.
    if (n > 500) expect.push_back(n - 500);
    EXPECT_EQ(expect, t.sizes('w'));
    // The writes join to one container.
    EXPECT_EQ(dataPhase(PTP_OC_SetDevicePropValue, 9, payload), t.written);
    if (n > 500) {
        // Comparing addresses shows that the second write is handed the caller's own buffer from
        // offset 500, so that buffer has to stay valid until the call returns.
        EXPECT_EQ(payload.data() + 500, t.calls[1].buf);  // the rest is not copied
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataOut, ::testing::Values(0u, 2u, 500u, 501u, 10000u));

// ---- Data in and response -----------------------------------------------------

TEST(ResponseRead, TwelveBytesAnswerA512ByteRead) {
    ScriptedTransport t;
    t.queue(response(PTP_RC_OK, 5));
    PTPContainer resp = {};
    ASSERT_EQ(PTP_RC_OK, ptp_usb_getresp(&t.params, &resp));
    // The size of a response is not known beforehand, so a full 512 bytes are requested and the
    // short packet ends the read after 12.
    EXPECT_THAT(t.sizes('r'), ElementsAre(512u));
    EXPECT_EQ(PTP_RC_OK, resp.Code);
    EXPECT_EQ(5u, resp.Transaction_ID);
    EXPECT_EQ(0, resp.Nparam);
}

TEST(ResponseRead, ParametersBeyondTheContainerAreZero) {
    ScriptedTransport t;
    t.queue(response(PTP_RC_OK, 1, {7, 8}));
    PTPContainer resp;
    // The fill makes leftover parameters visible. It also overwrites Transaction_ID, which is why
    // that is set after it and not before.
    memset(&resp, 0xEE, sizeof resp);
    resp.Transaction_ID = 1;  // the transaction the read is for
    ASSERT_EQ(PTP_RC_OK, ptp_usb_getresp(&t.params, &resp));
    // The count is derived from the container's length: (20 - 12) / 4 = 2. The remaining
    // parameters must be written as zero in spite of the fill.
    EXPECT_EQ(2, resp.Nparam);
    EXPECT_EQ(7u, resp.Param1);
    EXPECT_EQ(8u, resp.Param2);
    EXPECT_EQ(0u, resp.Param3);
    EXPECT_EQ(0u, resp.Param5);
}

class DataIn : public ::testing::TestWithParam<unsigned> {};

// The first read brings the header, whose length then sizes the second. For 501 bytes of payload
// the container is 513 long and the reads are 512 and 1; for 9988 they are 512 and 9488.
TEST_P(DataIn, IsOneReadOf512ThenExactlyTheRestIntoThePayload) {
    const unsigned n = GetParam();
    const unsigned length = 12 + n;
    ScriptedTransport t;
    const ByteVec payload = pattern(n);
    t.queue(dataPhase(0x901D, 3, payload));
    PTPContainer ptp = {};
    ptp.Transaction_ID = 3;
    unsigned char* data = nullptr;
    unsigned size = 0;
    ASSERT_EQ(PTP_RC_OK, ptp_usb_getdata(&t.params, &ptp, &data, &size));

    Sizes expect{512};
    if (length > 512) expect.push_back(length - 512);
    EXPECT_EQ(expect, t.sizes('r'));
    // Holds for an empty payload too: a successful data phase returns a block even when the size
    // is 0, and the caller has to free it.
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(n, size);
    EXPECT_EQ(payload, ByteVec(data, data + size));
    if (length > 512) {
        // The first read carried 500 payload bytes behind the header, so the second one lands
        // directly at offset 500 of the returned block, without a buffer in between.
        EXPECT_EQ(data + 500, t.calls[1].buf);
    }
    free(data);
}

// 500: a container of exactly 512 bytes takes one read.
INSTANTIATE_TEST_SUITE_P(Sizes, DataIn, ::testing::Values(0u, 100u, 500u, 501u, 9988u, 100000u));

// A download block, whose size the request names, is read in one transfer
// of whole packets; only a camera that sends more than asked needs a second.
struct BlockRow {
    uint32_t count;      // asked for
    unsigned delivered;  // payload the camera sends
    // Sizes of the reads for the data phase alone; the test adds the one for the response.
    std::vector<unsigned> reads;
};

class ExpectedDataIn : public ::testing::TestWithParam<BlockRow> {};

// The read size is the requested count plus the 12-byte header, rounded up to whole 512-byte
// packets: 10000 + 12 = 10012 gives 10240. A block shorter than requested ends that read early, so
// it still takes one transfer.
TEST_P(ExpectedDataIn, ComesInOneReadWhenItFits) {
    const BlockRow& row = GetParam();
    ScriptedTransport t;
    const ByteVec payload = pattern(row.delivered);
    t.queue(dataPhase(PTP_OC_CANON_GetPartialObject, 0, payload));
    t.queue(response(PTP_RC_OK, 0, {row.delivered}));
    unsigned char* block = nullptr;
    uint32_t readnum = 0;
    unsigned blocklen = 0;
    ASSERT_EQ(PTP_RC_OK, ptp_canon_getpartialobject(&t.params, 0x42, 0, row.count, 1, &block, &readnum, &blocklen));
    std::vector<unsigned> reads = row.reads;
    reads.push_back(512);  // the response
    EXPECT_EQ(reads, t.sizes('r'));
    ASSERT_EQ(row.delivered, blocklen);
    EXPECT_EQ(payload, ByteVec(block, block + blocklen));
    // The expected size is valid for one data phase. Left in place, it would enlarge the first
    // read of whichever operation comes next.
    EXPECT_EQ(0u, t.params.data_in_expected);
    free(block);

    // The next data phase of unknown size starts with one packet again.
    t.calls.clear();
    // The transaction number is 1 because the block above used 0 on the same transport.
    t.queue(dataPhase(PTP_OC_CANON_GetViewfinderImage, 1, pattern(2000)));
    t.queue(response(PTP_RC_OK, 1, {2000}));
    unsigned char* image = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(PTP_RC_OK, ptp_canon_getviewfinderimage(&t.params, &image, &size));
    // The container is 2012 bytes long: one packet of 512, the other 1500, and then the response.
    EXPECT_EQ((Sizes{512, 1500, 512}), t.sizes('r'));
    free(image);
}

// 1012 and 500 fill their packets exactly (1024 and 512), so rounding must not add another one. In
// the last row 12012 bytes arrive against a read of 10240, which leaves 1772 for a second read.
INSTANTIATE_TEST_SUITE_P(Blocks, ExpectedDataIn,
                         ::testing::Values(BlockRow{10000, 10000, {10240}},  // the program's block
                                           BlockRow{10000, 3000, {10240}},   // the picture's last
                                           BlockRow{1012, 1012, {1024}},     // whole packets
                                           BlockRow{500, 500, {512}}, BlockRow{1, 0, {512}},
                                           BlockRow{10000, 12000, {10240, 12012 - 10240}}));

TEST(DataIn, ResponseInsteadOfDataEndsTheOperationWithItsCode) {
    ScriptedTransport t;
    t.queue(response(PTP_RC_DeviceBusy, 0));
    PTPContainer ptp = {};
    ptp.Code = PTP_OC_CANON_GetViewfinderImage;
    // A non-null start value, like the 99 for the length, shows that the outputs are reset
    // although no data came.
    unsigned char* data = reinterpret_cast<unsigned char*>(&t);
    unsigned len = 99;
    EXPECT_EQ(PTP_RC_DeviceBusy, ptp_transaction(&t.params, &ptp, 0, 0, nullptr, &data, &len));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, len);
    // The camera skipped the data phase, so the single read already returned the response. It has
    // to be kept for the response step, as another read would find nothing queued and fail;
    // resp_pending must be back at 0 afterwards.
    EXPECT_THAT(t.sizes('r'), ElementsAre(512u));  // the response is not read twice
    EXPECT_EQ(0, t.params.resp_pending);
}

TEST(DataIn, ResponseOkWithoutDataGivesNoBlock) {
    ScriptedTransport t;
    t.queue(response(PTP_RC_OK, 0, {10000}));
    unsigned char* block = nullptr;
    uint32_t readnum = 1;
    unsigned blocklen = 1;
    EXPECT_EQ(PTP_RC_OK, ptp_canon_getpartialobject(&t.params, 1, 0, 10000, 1, &block, &readnum, &blocklen));
    EXPECT_EQ(nullptr, block);
    // The response claims 10000 bytes, but without a data phase there are none, and the reported
    // number must not reach the caller.
    EXPECT_EQ(0u, readnum);
    EXPECT_EQ(0u, blocklen);
}

struct TypeRow {
    const char* name;
    bool dataPhase;  // getdata, else getresp
    uint16_t type;
    uint16_t expect;
};

class WrongContainerType : public ::testing::TestWithParam<TypeRow> {};

TEST_P(WrongContainerType, IsReported) {
    const TypeRow& row = GetParam();
    ScriptedTransport t;
    // The 8 payload bytes make a well-formed 20-byte container, so the type is the one thing that
    // can cause the error.
    t.queue(container(row.type, 0x1001, 0, pattern(8)));
    PTPContainer ptp = {};
    if (row.dataPhase) {
        unsigned char* data = reinterpret_cast<unsigned char*>(&t);
        unsigned size = 1;
        EXPECT_EQ(row.expect, ptp_usb_getdata(&t.params, &ptp, &data, &size));
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(0u, size);
    } else {
        EXPECT_EQ(row.expect, ptp_usb_getresp(&t.params, &ptp));
    }
}

// A response in place of data is not among these rows: that is a regular way for the camera to
// refuse, and it ends the operation with the response's own code.
INSTANTIATE_TEST_SUITE_P(
    Types, WrongContainerType,
    ::testing::Values(TypeRow{"EventForData", true, PTP_USB_CONTAINER_EVENT, PTP_ERROR_DATA_EXPECTED},
                      TypeRow{"CommandForData", true, PTP_USB_CONTAINER_COMMAND, PTP_ERROR_DATA_EXPECTED},
                      TypeRow{"UndefinedForData", true, PTP_USB_CONTAINER_UNDEFINED, PTP_ERROR_DATA_EXPECTED},
                      TypeRow{"DataForResponse", false, PTP_USB_CONTAINER_DATA, PTP_ERROR_RESP_EXPECTED},
                      TypeRow{"EventForResponse", false, PTP_USB_CONTAINER_EVENT, PTP_ERROR_RESP_EXPECTED}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShortRow {
    const char* name;
    bool dataPhase;
    std::vector<ByteVec> phases;  // as the camera sends them
};

class BrokenPhase : public ::testing::TestWithParam<ShortRow> {};

// Each row must end in the same I/O error whether bytes are short, absent or contradict the stated
// length. For data the outputs must be reset as well, so the caller has nothing to free.
TEST_P(BrokenPhase, IsAnIoError) {
    const ShortRow& row = GetParam();
    ScriptedTransport t;
    for (const ByteVec& p : row.phases) t.queue(p);
    PTPContainer ptp = {};
    if (row.dataPhase) {
        unsigned char* data = reinterpret_cast<unsigned char*>(&t);
        unsigned size = 1;
        EXPECT_EQ(PTP_ERROR_IO, ptp_usb_getdata(&t.params, &ptp, &data, &size));
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(0u, size);
    } else {
        EXPECT_EQ(PTP_ERROR_IO, ptp_usb_getresp(&t.params, &ptp));
    }
}

// Drops bytes from the end while the header keeps stating the full length, as in a transfer that
// broke off. The argument is a copy, so shared fixtures such as kBig stay intact.
ByteVec cut(ByteVec v, size_t n) {
    v.resize(n);
    return v;
}
// The opposite of cut: the bytes stay and just the length field, the first four bytes in
// little-endian order, is replaced. The container must hold at least those four.
ByteVec withLength(ByteVec v, uint32_t length) {
    for (int i = 0; i < 4; ++i) v[i] = uint8_t(length >> (8 * i));
    return v;
}

// 10012 bytes with the header, so reading it takes a first read of 512 and a second of 9500.
const ByteVec kBig = dataPhase(0x901B, 0, pattern(10000));

// The cuts of kBig hit different steps. With 300 bytes the first read is already short of a
// packet; with 9000 the second gets 8488 of its 9500; with 512 the first read is complete and the
// second fails outright. The lengths below 12 matter because subtracting the header from them
// would wrap to a huge unsigned size, and those above the limit must be refused before memory is
// reserved for them.
INSTANTIATE_TEST_SUITE_P(
    Phases, BrokenPhase,
    ::testing::Values(ShortRow{"DataNothingArrives", true, {}},
                      ShortRow{"DataLessThanAHeader", true, {cut(dataPhase(0x1001, 0, pattern(20)), 11)}},
                      ShortRow{"DataLengthBelowHeader", true, {withLength(dataPhase(0x1001, 0, pattern(20)), 8)}},
                      ShortRow{"DataEndsBeforeLength", true, {cut(dataPhase(0x1001, 0, pattern(100)), 60)}},
                      ShortRow{"DataFirstReadShortOfLongPhase", true, {cut(kBig, 300)}},
                      ShortRow{"DataRestShort", true, {cut(kBig, 9000)}},
                      ShortRow{"DataRestMissing", true, {cut(kBig, 512)}},
                      ShortRow{"DataAbsurdLength", true, {withLength(kBig, 0xFFFFFFF0)}},
                      ShortRow{"DataJustOverLimit", true, {withLength(kBig, PTP_USB_MAX_CONTAINER_LEN + 1)}},
                      ShortRow{"ResponseNothingArrives", false, {}},
                      ShortRow{"ResponseLessThanAHeader", false, {cut(response(PTP_RC_OK, 0), 8)}},
                      ShortRow{"ResponseLengthBelowHeader", false, {withLength(response(PTP_RC_OK, 0), 4)}},
                      ShortRow{"ResponseEndsBeforeLength", false, {cut(response(PTP_RC_OK, 0, {1, 2}), 16)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrokenPhase, TransportClaimingMoreThanAskedIsAnIoError) {
    ScriptedTransport t;
    // Reports one byte more than the buffer holds without writing any. Believing it would let the
    // parser read past the buffer. The lambda captures nothing, which it needs to convert to the
    // plain function pointer.
    t.params.read_func = [](unsigned char*, unsigned size, void*, unsigned* got) -> uint16_t {
        *got = size + 1;
        return PTP_RC_OK;
    };
    PTPContainer ptp = {};
    EXPECT_EQ(PTP_ERROR_IO, ptp_usb_getresp(&t.params, &ptp));
}

// ---- Events from the interrupt pipe ---------------------------------------------

struct EventRow {
    const char* name;
    ByteVec bytes;  // what the pipe holds
    int forced;     // a result forced on the first call, 1 for none
    uint16_t expect;
    // Sizes of the interrupt reads expected, in order; a single 8 means that reading stopped after
    // the first part.
    Sizes calls;
};

class EventRead : public ::testing::TestWithParam<EventRow> {};

// The first 8 bytes hold the length, type and code; the length then sizes the second read. A
// 16-byte event is read as 8 and 8, a 24-byte one as 8 and 16.
TEST_P(EventRead, Is8BytesThenTheRest) {
    const EventRow& row = GetParam();
    ScriptedTransport t;
    if (!row.bytes.empty()) t.interrupts.push_back(row.bytes);
    // 1 stands for no forced result, so it is not queued; any other value is returned by the
    // transport before it looks at its bytes.
    if (row.forced != 1) t.interruptResults.push_back(row.forced);
    PTPContainer ev;
    memset(&ev, 0xEE, sizeof ev);
    EXPECT_EQ(row.expect, ptp_usb_event_wait(&t.params, &ev));
    EXPECT_EQ(row.calls, t.sizes('i'));
}

const ByteVec kEvent16 = container(PTP_USB_CONTAINER_EVENT, PTP_EC_DevicePropChanged, 4, Bytes().u32(0xD01E));
const ByteVec kEvent24 = container(PTP_USB_CONTAINER_EVENT, 0xC009, 4, Bytes().u32(1).u32(2).u32(3));

// An event that claims 40 bytes is read only up to 24, so the second read stays at 24 - 8 = 16 and
// the event is still accepted. In RestShort 10 of those 16 arrive, which is an error. A stated
// length of 8 is below the 12-byte header and is refused with no second read. An empty pipe (0)
// and a failed read (-1) give the same error.
INSTANTIATE_TEST_SUITE_P(
    Events, EventRead,
    ::testing::Values(EventRow{"OneParam", kEvent16, 1, PTP_RC_OK, {8, 8}},
                      EventRow{"ThreeParams", kEvent24, 1, PTP_RC_OK, {8, 16}},
                      EventRow{"LongerThan24IsBounded", withLength(kEvent24, 40), 1, PTP_RC_OK, {8, 16}},
                      EventRow{"NothingPending", {}, 1, PTP_ERROR_IO, {8}},
                      EventRow{"ReadFails", {}, -1, PTP_ERROR_IO, {8}},
                      EventRow{"FewerThan8", cut(kEvent16, 5), 1, PTP_ERROR_IO, {8}},
                      EventRow{"RestShort", cut(kEvent24, 18), 1, PTP_ERROR_IO, {8, 16}},
                      EventRow{"LengthBelowHeader", withLength(kEvent16, 8), 1, PTP_ERROR_IO, {8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventRead, DecodesTheFieldsTheContainerHolds) {
    ScriptedTransport t;
    t.interrupts.push_back(kEvent16);
    PTPContainer ev;
    memset(&ev, 0xEE, sizeof ev);
    ASSERT_EQ(PTP_RC_OK, ptp_usb_event_check(&t.params, &ev));
    EXPECT_EQ(PTP_EC_DevicePropChanged, ev.Code);
    EXPECT_EQ(4u, ev.Transaction_ID);
    // Follows from the length, (16 - 12) / 4 = 1. Parameters beyond it must be zeroed over the
    // fill.
    EXPECT_EQ(1, ev.Nparam);
    EXPECT_EQ(0xD01Eu, ev.Param1);
    EXPECT_EQ(0u, ev.Param2);
    EXPECT_EQ(0u, ev.Param3);
}

TEST(EventRead, CheckAndWaitUseTheirOwnFunction) {
    ScriptedTransport t;
    t.params.check_int_func = nullptr;
    PTPContainer ev;
    // Wait depends on check_int_func and must not fall back to the fast one. The single read of 8
    // at the end belongs to the check, which shows that wait returned without touching the pipe.
    EXPECT_EQ(PTP_ERROR_BADPARAM, ptp_usb_event_wait(&t.params, &ev));
    EXPECT_EQ(PTP_ERROR_IO, ptp_usb_event_check(&t.params, &ev));  // fast function: nothing pending
    EXPECT_THAT(t.sizes('i'), ElementsAre(8u));
}

// ---- Transactions ---------------------------------------------------------------

uint32_t requestTid(const ScriptedTransport& t, size_t write) { return le32At(t.writes.at(write), 8); }

TEST(Transaction, OpenSessionIsZeroAndTheNextIsOne) {
    ScriptedTransport t;
    // Opening a session must restart the numbering whatever the counter held: the three requests
    // carry 0, 1 and 2, not 41 onwards.
    t.params.transaction_id = 41;  // whatever came before
    t.queue(response(PTP_RC_OK, 0));
    t.queue(response(PTP_RC_OK, 1));
    t.queue(response(PTP_RC_OK, 2));
    ASSERT_EQ(PTP_RC_OK, ptp_opensession(&t.params, 1));
    ASSERT_EQ(PTP_RC_OK, ptp_canon_startshootingmode(&t.params));
    ASSERT_EQ(PTP_RC_OK, ptp_canon_viewfinderon(&t.params));
    EXPECT_EQ(0u, requestTid(t, 0));
    // Parameters start right behind the 12-byte header.
    EXPECT_EQ(1u, le32At(t.writes[0], 12));  // session ID parameter
    EXPECT_EQ(1u, requestTid(t, 1));
    EXPECT_EQ(2u, requestTid(t, 2));
    EXPECT_EQ(1u, t.params.session_id);
}

struct SessionRow {
    uint16_t answer;
    uint32_t sessionAfter;
};

class OpenSessionAnswer : public ::testing::TestWithParam<SessionRow> {};

// The session ID is kept when the camera says that a session is open, including the answer that it
// already was; any other row must leave it at 0. The code is passed on unchanged in each case, so
// callers still see SessionAlreadyOpened.
TEST_P(OpenSessionAnswer, KeepsTheSessionOnlyWhenOpen) {
    ScriptedTransport t;
    t.queue(response(GetParam().answer, 0));
    EXPECT_EQ(GetParam().answer, ptp_opensession(&t.params, 7));
    EXPECT_EQ(GetParam().sessionAfter, t.params.session_id);
    EXPECT_EQ(1u, t.params.transaction_id);  // a repeated OpenSession is 0 again
}

INSTANTIATE_TEST_SUITE_P(Answers, OpenSessionAnswer,
                         ::testing::Values(SessionRow{PTP_RC_OK, 7}, SessionRow{PTP_RC_SessionAlreadyOpened, 7},
                                           SessionRow{PTP_RC_InvalidTransactionID, 0},
                                           SessionRow{PTP_RC_GeneralError, 0}));

TEST(Transaction, LateAnswersOfEarlierTransactionsAreDropped) {
    ScriptedTransport t;
    t.params.transaction_id = 5;
    // Late answers to transactions 3 and 4 sit in the pipe ahead of ours,
    // one of them a data phase longer than a packet.
    t.queue(response(PTP_RC_OK, 3));
    // A stale data phase has to be consumed to its end. This one is 612 bytes long, so after the
    // first 512 another 100 remain, which would otherwise be taken for the next header.
    t.queue(dataPhase(PTP_OC_CANON_GetViewfinderImage, 4, pattern(600)));
    t.queue(response(PTP_RC_OK, 4, {600}));
    t.queue(dataPhase(PTP_OC_CANON_GetViewfinderImage, 5, pattern(700)));
    t.queue(response(PTP_RC_OK, 5, {700}));
    unsigned char* image = nullptr;
    uint32_t size = 0;
    // The call passes over the response of 3 and the data and response of 4, then takes the two
    // containers numbered 5.
    ASSERT_EQ(PTP_RC_OK, ptp_canon_getviewfinderimage(&t.params, &image, &size));
    ASSERT_EQ(700u, size);
    EXPECT_EQ(0, memcmp(image, pattern(700).data(), 700));
    free(image);
    // Nothing may stay queued, or the next transaction would begin with leftovers.
    EXPECT_TRUE(t.phases.empty());
}

TEST(Transaction, StaleContainersAreDroppedOnlyUpToABound) {
    ScriptedTransport t;
    t.params.transaction_id = 20;
    // 19 stale responses stand ahead of the right one. That is more than the library is willing to
    // skip, so the call fails although its answer is in the queue.
    for (uint32_t tid = 1; tid < 20; ++tid) t.queue(response(PTP_RC_OK, tid));
    t.queue(response(PTP_RC_OK, 20));
    EXPECT_EQ(PTP_ERROR_IO, ptp_canon_viewfinderon(&t.params));
    // The reads stopped after the bound instead of draining the pipe.
    EXPECT_LT(t.sizes('r').size(), 12u);
}

TEST(Transaction, AnswerOfALaterTransactionIsAnIoError) {
    ScriptedTransport t;
    t.params.transaction_id = 5;
    // A number above the current one cannot be a late answer, so it is not skipped like the stale
    // ones but fails the transaction.
    t.queue(dataPhase(PTP_OC_GetDeviceInfo, 9, pattern(40)));
    t.queue(response(PTP_RC_OK, 9));
    unsigned char* data = reinterpret_cast<unsigned char*>(&t);
    unsigned len = 1;
    PTPContainer ptp = {};
    ptp.Code = PTP_OC_GetDeviceInfo;
    EXPECT_EQ(PTP_ERROR_IO, ptp_transaction(&t.params, &ptp, 0, 0, nullptr, &data, &len));
    EXPECT_EQ(nullptr, data);
    t.queue(response(PTP_RC_OK, 9));
    // The same rule for an operation without a data phase, where the foreign number is met in the
    // response.
    EXPECT_EQ(PTP_ERROR_IO, ptp_canon_viewfinderon(&t.params));
}

TEST(Transaction, RefusedDataPhaseIsReadOffWithItsResponse) {
    ScriptedTransport t;
    t.params.transaction_id = 2;
    // Claims more than the library takes; the bytes that do come and the
    // response must not be left for the next transaction.
    t.queue(withLength(dataPhase(PTP_OC_CANON_GetViewfinderImage, 2, pattern(20000)), PTP_USB_MAX_CONTAINER_LEN + 1));
    t.queue(response(PTP_RC_OK, 2, {20000}));
    unsigned char* image = reinterpret_cast<unsigned char*>(&t);
    uint32_t size = 1;
    // The stated length is one over the limit while 20012 bytes really arrive. The call fails, yet
    // it must keep reading until those bytes and the response are gone.
    EXPECT_EQ(PTP_ERROR_IO, ptp_canon_getviewfinderimage(&t.params, &image, &size));
    EXPECT_EQ(nullptr, image);
    EXPECT_TRUE(t.phases.empty());
    // Answering with 3 shows that the failed transaction used up number 2, and that the next one
    // finds its own response first.
    t.queue(response(PTP_RC_OK, 3));
    EXPECT_EQ(PTP_RC_OK, ptp_canon_viewfinderon(&t.params));
}

TEST(Transaction, FailedResponseAfterDataReleasesTheData) {
    ScriptedTransport t;
    t.queue(dataPhase(PTP_OC_GetDeviceInfo, 0, pattern(40)));
    t.queue(response(PTP_RC_GeneralError, 0));
    unsigned char* data = reinterpret_cast<unsigned char*>(&t);
    unsigned len = 1;
    PTPContainer ptp = {};
    ptp.Code = PTP_OC_GetDeviceInfo;
    EXPECT_EQ(PTP_RC_GeneralError, ptp_transaction(&t.params, &ptp, 0, 0, nullptr, &data, &len));
    // The data phase itself succeeded and was stored, but a failing response makes the transaction
    // release it. Callers therefore have nothing to free after an error, and the test frees
    // nothing.
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, len);
}

TEST(Transaction, SetDevicePropValueSendsRequestDataAndReadsTheResponse) {
    ScriptedTransport t;
    t.queue(response(PTP_RC_OK, 0));
    uint16_t iso400 = 0x0058;
    // The value is passed in host order and packed by its type, so 0x0058 goes out as 58 00.
    // Request and data are separate containers with the same transaction number, and the first one
    // names the property as its parameter.
    ASSERT_EQ(PTP_RC_OK, ptp_setdevicepropvalue(&t.params, 0xD01C, &iso400, PTP_DTC_UINT16));
    ASSERT_EQ(2u, t.writes.size());
    EXPECT_EQ(Bytes().u32(16).u16(1).u16(PTP_OC_SetDevicePropValue).u32(0).u32(0xD01C).vec(), t.writes[0]);
    EXPECT_EQ(dataPhase(PTP_OC_SetDevicePropValue, 0, {0x58, 0x00}), t.writes[1]);
    EXPECT_THAT(t.sizes('r'), ElementsAre(512u));
}

// ---- Operations with counts from the camera -------------------------------------------

struct CountRow {
    uint32_t reported;
    unsigned delivered;
    // The smaller of the reported and the delivered number.
    uint32_t expect;
};

class ReportedCount : public ::testing::TestWithParam<CountRow> {};

TEST_P(ReportedCount, PartialObjectNeverReportsMoreThanArrived) {
    const CountRow& row = GetParam();
    ScriptedTransport t;
    t.queue(dataPhase(PTP_OC_CANON_GetPartialObject, 0, pattern(row.delivered)));
    t.queue(response(PTP_RC_OK, 0, {row.reported}));
    unsigned char* block = nullptr;
    uint32_t readnum = 0;
    unsigned blocklen = 0;
    // blocklen tells what arrived and readnum what the camera reported, limited to blocklen. For
    // 4000 reported and 10000 delivered they are 4000 and 10000, so the two must not be mixed up.
    ASSERT_EQ(PTP_RC_OK, ptp_canon_getpartialobject(&t.params, 0x42, 20000, 10000, 2, &block, &readnum, &blocklen));
    EXPECT_EQ(row.expect, readnum);
    EXPECT_EQ(row.delivered, blocklen);
    EXPECT_EQ(pattern(row.delivered), ByteVec(block, block + blocklen));
    EXPECT_EQ(
        Bytes().u32(28).u16(1).u16(PTP_OC_CANON_GetPartialObject).u32(0).u32(0x42).u32(20000).u32(10000).u32(2).vec(),
        t.writes[0]);
    free(block);
}

TEST_P(ReportedCount, ViewfinderSizeNeverExceedsTheFrame) {
    const CountRow& row = GetParam();
    ScriptedTransport t;
    t.queue(dataPhase(PTP_OC_CANON_GetViewfinderImage, 0, pattern(row.delivered)));
    t.queue(response(PTP_RC_OK, 0, {row.reported}));
    unsigned char* image = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(PTP_RC_OK, ptp_canon_getviewfinderimage(&t.params, &image, &size));
    // Just one size is returned here, so it has to be the limited one: a caller that trusted
    // 0xFFFFFFFF for a 600-byte frame would read far past the block.
    EXPECT_EQ(row.expect, size);
    free(image);
}

INSTANTIATE_TEST_SUITE_P(Counts, ReportedCount,
                         ::testing::Values(CountRow{10000, 10000, 10000}, CountRow{4000, 10000, 4000},
                                           CountRow{10000, 5000, 5000}, CountRow{0xFFFFFFFF, 600, 600}));

TEST(Operations, GetObjectSizeTakesBothResponseParameters) {
    ScriptedTransport t;
    t.queue(response(PTP_RC_OK, 0, {123456, 9}));
    uint32_t size = 0, rp2 = 0;
    ASSERT_EQ(PTP_RC_OK, ptp_canon_getobjectsize(&t.params, 0x77, 0, &size, &rp2));
    EXPECT_EQ(123456u, size);
    EXPECT_EQ(9u, rp2);
    // Two parameters of 4 bytes behind the 12-byte header make the stated length of 20.
    EXPECT_EQ(Bytes().u32(20).u16(1).u16(PTP_OC_CANON_GetObjectSize).u32(0).u32(0x77).u32(0).vec(), t.writes[0]);
}

struct CheckEventRow {
    const char* name;
    std::vector<ByteVec> phases;
    int isevent;
    PTPUSBEventContainer expect;
};

class CheckEvent : public ::testing::TestWithParam<CheckEventRow> {};

TEST_P(CheckEvent, UnpacksWhatArrived) {
    const CheckEventRow& row = GetParam();
    ScriptedTransport t;
    for (const ByteVec& p : row.phases) t.queue(p);
    PTPUSBEventContainer ev;
    memset(&ev, 0xEE, sizeof ev);
    // Neither of the two valid results, so an operation that forgets to set it is noticed.
    int isevent = -1;
    ASSERT_EQ(PTP_RC_OK, ptp_canon_checkevent(&t.params, &ev, &isevent));
    EXPECT_EQ(row.isevent, isevent);
    // Compares the whole record against the expected one, so a field left at the 0xEE fill fails
    // even where the row expects zero.
    EXPECT_EQ(0, memcmp(&row.expect, &ev, sizeof ev));
}

// A complete event container that travels as the payload of a data phase, so it has a header and a
// transaction number of its own, 3 here against 0 outside.
const ByteVec kRequestTransfer = container(PTP_USB_CONTAINER_EVENT, 0xC009, 3, Bytes().u32(0x1234));

// No data phase and an empty one both mean that there is no event, and the record is zeroed. Any
// payload counts as an event, even one of 8 bytes: its length, type and code are taken, while the
// transaction number and the parameters, which did not arrive, are 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, CheckEvent,
    ::testing::Values(
        CheckEventRow{"NoDataPhase", {response(PTP_RC_OK, 0)}, 0, {}},
        CheckEventRow{"EmptyDataPhase", {dataPhase(PTP_OC_CANON_CheckEvent, 0, {}), response(PTP_RC_OK, 0)}, 0, {}},
        CheckEventRow{"OneParameter",
                      {dataPhase(PTP_OC_CANON_CheckEvent, 0, kRequestTransfer), response(PTP_RC_OK, 0)},
                      1,
                      {16, 4, 0xC009, 3, 0x1234, 0, 0}},
        CheckEventRow{"ShorterThanAHeader",
                      {dataPhase(PTP_OC_CANON_CheckEvent, 0, cut(kRequestTransfer, 8)), response(PTP_RC_OK, 0)},
                      1,
                      {16, 4, 0xC009, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Operations, GetDeviceInfoRefillsTheBlocksRecord) {
    ScriptedTransport t;
    const ByteVec di = Bytes()
                           .u16(100)
                           .u32(11)
                           .u16(100)
                           .str(u"ext")
                           .u16(0)
                           .a16({0x1001})
                           .a16({})
                           .a16({0xD01E})
                           .a16({})
                           .a16({0x3801})
                           .str(u"Canon Inc.")
                           .str(u"Model")
                           .str(u"1.0")
                           .str(u"42");
    // Each call is a transaction of its own, so the same dataset is queued under number 0 and
    // again under 1.
    for (uint32_t tid = 0; tid < 2; ++tid) {
        t.queue(dataPhase(PTP_OC_GetDeviceInfo, tid, di));
        t.queue(response(PTP_RC_OK, tid));
    }
    // The record is still zeroed from the transport's setup, so this first call finds nothing to
    // release. The second one finds strings and arrays and has to free them before it fills the
    // record again.
    ASSERT_EQ(PTP_RC_OK, ptp_getdeviceinfo(&t.params, &t.params.deviceinfo));
    ASSERT_EQ(PTP_RC_OK, ptp_getdeviceinfo(&t.params, &t.params.deviceinfo));  // no leak under ASan
    EXPECT_STREQ("Model", t.params.deviceinfo.Model);
    ptp_free_params(&t.params);
    // ptp_free_params also covers the device info kept inside the parameters, so that record must
    // not be released separately.
    EXPECT_TRUE(allZero(t.params.deviceinfo));
}

// ---- Error and debug reports ------------------------------------------------------

TEST(Reports, GoToTheBlocksFunctions) {
    ScriptedTransport t;
    // Static, because the callbacks are plain function pointers and their lambdas cannot capture
    // locals. The strings outlive the test, so they are cleared for a repeated run in the same
    // process.
    static std::string errors, debugs;
    errors.clear();
    debugs.clear();
    t.params.error_func = [](void*, const char* format, va_list args) {
        char buf[256];
        // The arguments arrive as a va_list, already collected by ptp_error, so the v variant is
        // needed. The size argument cuts longer messages to fit buf.
        vsnprintf(buf, sizeof buf, format, args);
        errors += buf;
    };
    t.params.debug_func = [](void*, const char* format, va_list args) {
        char buf[256];
        vsnprintf(buf, sizeof buf, format, args);
        debugs += buf;
    };
    ptp_error(&t.params, "e%d", 1);
    ptp_debug(&t.params, "d%s", "x");
    EXPECT_EQ("e1", errors);
    EXPECT_EQ("dx", debugs);

    t.queue(container(PTP_USB_CONTAINER_EVENT, 0, 0));
    PTPContainer resp;
    // A wrong container type is both returned as a code and reported through error_func, here with
    // a text that mentions the response.
    EXPECT_EQ(PTP_ERROR_RESP_EXPECTED, ptp_usb_getresp(&t.params, &resp));
    EXPECT_NE(std::string::npos, errors.find("response"));

    // With both functions null the two calls simply have to return. Nothing is asserted; a call
    // through the null pointer would crash the test.
    t.params.error_func = nullptr;
    t.params.debug_func = nullptr;
    ptp_error(&t.params, "dropped %s", "silently");
    ptp_debug(&t.params, "dropped %s", "silently");
}

}  // namespace
