// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte builders for datasets and containers, and a scripted transport that
// records the exact size of every read, write and interrupt read.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "ptp/ptp.h"

using ByteVec = std::vector<unsigned char>;

// Little-endian dataset bytes (big-endian when asked).
class Bytes {
public:
    explicit Bytes(bool bigEndian = false) : m_be(bigEndian) {}
    Bytes& u8(uint8_t v) { return num(v, 1); }
    Bytes& u16(uint16_t v) { return num(v, 2); }
    Bytes& u32(uint32_t v) { return num(v, 4); }
    Bytes& u64(uint64_t v) { return num(v, 8); }
    Bytes& raw(const ByteVec& b) {
        m_b.insert(m_b.end(), b.begin(), b.end());
        return *this;
    }
    // A PTP string: count byte including the terminator, UCS-2 units.
    Bytes& str(const std::u16string& s) {
        if (s.empty()) return u8(0);
        u8(uint8_t(s.size() + 1));
        for (char16_t c : s) u16(c);
        return u16(0);
    }
    Bytes& a16(std::initializer_list<uint16_t> v) {
        u32(uint32_t(v.size()));
        for (uint16_t x : v) u16(x);
        return *this;
    }
    const ByteVec& vec() const { return m_b; }
    operator ByteVec() const { return m_b; }

private:
    Bytes& num(uint64_t v, int w) {
        for (int i = 0; i < w; ++i) m_b.push_back(uint8_t(v >> (8 * (m_be ? w - 1 - i : i))));
        return *this;
    }
    ByteVec m_b;
    bool m_be;
};

inline ByteVec container(uint16_t type, uint16_t code, uint32_t tid, const ByteVec& payload = {}) {
    return Bytes().u32(uint32_t(12 + payload.size())).u16(type).u16(code).u32(tid).raw(payload);
}
inline ByteVec response(uint16_t code, uint32_t tid, std::initializer_list<uint32_t> params = {}) {
    Bytes p;
    for (uint32_t v : params) p.u32(v);
    return container(PTP_USB_CONTAINER_RESPONSE, code, tid, p);
}
inline ByteVec dataPhase(uint16_t code, uint32_t tid, const ByteVec& payload) {
    return container(PTP_USB_CONTAINER_DATA, code, tid, payload);
}
inline ByteVec pattern(size_t n) {
    ByteVec v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
    return v;
}

// The camera side of the pipes. Bulk-IN is a queue of phases: a read takes
// as much of the current phase as fits, and a phase ends a read early when
// it runs out (a short packet). With no phase queued a read fails, as after
// the pipe's time-out.
struct ScriptedTransport {
    struct Call {
        char kind;  // 'r' bulk read, 'w' bulk write, 'i' interrupt read
        unsigned size;
        const unsigned char* buf;
    };

    std::deque<ByteVec> phases;
    std::deque<ByteVec> interrupts;    // each entry served like a bulk phase
    std::deque<int> interruptResults;  // forced results (e.g. -1) before the queue
    std::vector<Call> calls;
    ByteVec written;              // all bulk-OUT bytes, joined
    std::vector<ByteVec> writes;  // each write on its own
    size_t phasePos = 0, intPos = 0;
    PTPParams params = {};

    ScriptedTransport() {
        params.byteorder = PTP_DL_LE;
        params.read_func = read;
        params.write_func = write;
        params.check_int_func = checkInt;
        params.check_int_fast_func = checkInt;
        params.sendreq_func = ptp_usb_sendreq;
        params.senddata_func = ptp_usb_senddata;
        params.getresp_func = ptp_usb_getresp;
        params.getdata_func = ptp_usb_getdata;
        params.data = this;
    }
    ScriptedTransport(const ScriptedTransport&) = delete;

    void queue(const ByteVec& phase) { phases.push_back(phase); }
    std::vector<unsigned> sizes(char kind) const {
        std::vector<unsigned> s;
        for (const Call& c : calls)
            if (c.kind == kind) s.push_back(c.size);
        return s;
    }

    static uint16_t read(unsigned char* bytes, unsigned size, void* data, unsigned* got) {
        auto* t = static_cast<ScriptedTransport*>(data);
        t->calls.push_back({'r', size, bytes});
        if (t->phases.empty()) return PTP_ERROR_IO;
        const ByteVec& p = t->phases.front();
        const size_t n = std::min<size_t>(size, p.size() - t->phasePos);
        if (n) memcpy(bytes, p.data() + t->phasePos, n);
        t->phasePos += n;
        if (t->phasePos == p.size()) {
            t->phases.pop_front();
            t->phasePos = 0;
        }
        *got = unsigned(n);
        return PTP_RC_OK;
    }
    static uint16_t write(unsigned char* bytes, unsigned size, void* data) {
        auto* t = static_cast<ScriptedTransport*>(data);
        t->calls.push_back({'w', size, bytes});
        t->writes.emplace_back(bytes, bytes + size);
        t->written.insert(t->written.end(), bytes, bytes + size);
        return PTP_RC_OK;
    }
    static int checkInt(unsigned char* bytes, unsigned size, void* data) {
        auto* t = static_cast<ScriptedTransport*>(data);
        t->calls.push_back({'i', size, bytes});
        if (!t->interruptResults.empty()) {
            const int r = t->interruptResults.front();
            t->interruptResults.pop_front();
            return r;
        }
        if (t->interrupts.empty()) return 0;
        const ByteVec& p = t->interrupts.front();
        const size_t n = std::min<size_t>(size, p.size() - t->intPos);
        memcpy(bytes, p.data() + t->intPos, n);
        t->intPos += n;
        if (t->intPos == p.size()) {
            t->interrupts.pop_front();
            t->intPos = 0;
        }
        return int(n);
    }
};

inline uint32_t le32At(const ByteVec& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

template <typename T>
bool allZero(const T& record) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (p[i]) return false;
    return true;
}
