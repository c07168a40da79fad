// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbfs_bridge.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "vcam/virtual_device.h"

namespace snapdeck_test {

namespace {

// Answers usbfs ioctls in user space, so that libusb can drive vcam virtual devices through a
// umockdev testbed. add() publishes a device in the mock sysfs and attaches OnIoctl to its node;
// from there each ioctl goes through Device::handle, which holds the device's mutex around
// dispatch(). submit() runs a URB at once: a finished one waits in done until reap() hands it
// back, a NAKed one waits in pending. Pending transfers are retried by reap(), by submits on
// non-IN endpoints and by a background thread, which sleeps when nothing is held back. The node is
// a FIFO whose free space tells the client's poll that there is something to reap.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
constexpr uint8_t kSetupSize = 8;
// The FIFO is filled and drained in units of this size. Linux writes up to 4096 bytes to a pipe
// atomically, so a page goes in whole or not at all.
constexpr size_t kFifoPage = 4096;
// Applies only while a transfer is held back; otherwise the retrier waits without a timeout.
constexpr auto kRetryPeriod = std::chrono::milliseconds(2);
// Linux limits a thread name to 15 characters plus the terminator; a longer one makes
// pthread_setname_np fail and leaves the name unset.
constexpr const char* kRetrierName = "usbfs-retry";

// Two uppercase digits per byte without separators, the form the "H:" line in add() takes: {0x12,
// 0x01} becomes "1201".
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// Gives the negative errno that usbfs puts in a URB's status. run() holds back a NAKed bulk or
// interrupt transfer before it gets here, so Nak arrives only from control requests and reads as a
// timeout. A value outside the enumerators falls through to -EIO.
int StatusOf(vcam::UsbResult result) {
    switch (result) {
    case vcam::UsbResult::Ok: return 0;
    case vcam::UsbResult::Stall: return -EPIPE;
    case vcam::UsbResult::Overflow: return -EOVERFLOW;
    case vcam::UsbResult::NoDevice: return -ENODEV;
    case vcam::UsbResult::Nak:
    case vcam::UsbResult::Timeout: return -ETIMEDOUT;
    }
    return -EIO;
}

}  // namespace

// State shared by the whole bridge: the umockdev testbed, whose reference the bridge's destructor
// drops, and the retrier thread with its wake-up flags.
struct UsbfsBridge::Testbed {
    UMockdevTestbed* testbed = nullptr;
    // Retries the IN transfers the devices NAKed, in place of libusb
    // polling a node that is always ready. It sleeps while nothing is
    // held back. Lock order: a device's mutex, then this one.
    std::thread retrier;
    // Guards stop and kicked, and also m_devices while add() appends to it and the retrier copies
    // it.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool kicked = false;  // a transfer was held back since the last pass

    // Called by submit() with the device's mutex held. The flag keeps a kick that comes while the
    // retrier is busy with a pass, and notifying after the unlock spares the woken thread a wait
    // for the mutex.
    void kick() {
        {
            std::lock_guard lock(mutex);
            kicked = true;
        }
        wake.notify_one();
    }
};

// One bridged device. Everything below the mutex is touched by umockdev's
// worker thread and by the test thread.
struct UsbfsBridge::Device {
    // Not owned. The bridge keeps the pointer and finds the device again by its address, so the
    // device has to outlive the bridge and stay where it is.
    vcam::VirtualDevice* device = nullptr;
    UsbfsBridge::Testbed* bed = nullptr;
    std::string syspath;                       // as umockdev returns it
    std::string devnode;                       // /dev/bus/usb/001/NNN
    std::vector<std::string> interface_paths;  // sysfs path per interface number
    UMockdevIoctlBase* handler = nullptr;

    struct Urb {
        UMockdevIoctlData* urb = nullptr;     // the client's usbdevfs_urb (owned ref)
        UMockdevIoctlData* buffer = nullptr;  // its buffer (owned ref), null when empty
        unsigned long address = 0;            // the urb's address in the client
    };

    mutable std::mutex mutex;
    // Kept in submission order, which is also the order of the retries.
    std::deque<Urb> pending;  // IN transfers the device NAKed so far
    std::deque<Urb> done;     // ready to be reaped
    // One set per device; who made the claim is not recorded.
    std::set<unsigned> claimed;
    std::string driver;               // kernel driver bound to the interfaces ("" none)
    std::string detached_driver;      // the one a DISCONNECT took off, for CONNECT
    std::vector<uint8_t> alternates;  // per interface, as the kernel last set it
    // Makes claims fail with EBUSY, as if another program held the interfaces.
    bool claim_busy = false;
    bool unplugged = false;
    unsigned long ioctls = 0;
    unsigned long reaps = 0, empty_reaps = 0;
    unsigned long implicit_claims = 0;
    unsigned long resets = 0;
    // The node is a FIFO kept full, so libusb's poll for POLLOUT sleeps;
    // a page is taken out while something waits to be reaped.
    int fifo = -1;
    // True while a page is missing from the FIFO, that is, while poll reports the node writable.
    bool signalled = false;

    // Drops the references of URBs that were not reaped. The retrier must have been joined and the
    // ioctl handler detached by then, since both use this object.
    ~Device() {
        for (auto* list : {&pending, &done})
            for (auto& u : *list) release(u);
        if (fifo >= 0) close(fifo);
    }

    void openFifo(const std::string& path) {
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0666) != 0) return;  // a plain file works too, libusb just spins
        // O_RDWR makes this process both reader and writer, so the open does not wait for a peer.
        // O_NONBLOCK lets the filling loop below end with an error when the pipe is full instead
        // of hanging.
        fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0) return;
        char page[kFifoPage] = {};
        // With the usual pipe capacity of 65536 bytes, 16 pages fit and the 17th write fails,
        // which ends the loop.
        while (write(fifo, page, sizeof page) > 0) {}
    }

    // Brings the FIFO in line with the queue: one page out when there is something to reap or the
    // device is gone, one page back in when not. signalled changes only if the read or write
    // worked, so a failed one is tried again on the next call. Call it with the mutex held after
    // any change to done or unplugged.
    void updateSignal() {
        if (fifo < 0) return;
        const bool want = !done.empty() || unplugged;
        char page[kFifoPage] = {};
        if (want && !signalled)
            signalled = read(fifo, page, sizeof page) > 0;
        else if (!want && signalled)
            signalled = write(fifo, page, sizeof page) <= 0;
    }

    // Held-back IN transfers get another chance.
    void retryPending() {
        // Needs the mutex. A transfer that still NAKs stays in place and does not hold up those
        // behind it, which may be for other endpoints. finish() has already copied the entry to
        // done, so erasing it here must not release its references.
        for (auto it = pending.begin(); it != pending.end();) {
            if (unplugged) {
                finish(*it, -ENODEV, 0);
                it = pending.erase(it);
            } else if (run(*it)) {
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Urb is a plain struct whose copies share the same two references, so exactly one copy may be
    // released. Clearing it makes a second call on the same copy harmless.
    static void release(Urb& u) {
        if (u.buffer) g_object_unref(u.buffer);
        if (u.urb) g_object_unref(u.urb);
        u = {};
    }

    // The cast relies on submit() having resolved the data with the full size of usbdevfs_urb.
    static usbdevfs_urb* view(Urb& u) { return reinterpret_cast<usbdevfs_urb*>(u.urb->data); }

    // Records the outcome and passes the two references on to done. The caller must drop its own
    // copy without releasing it.
    void finish(Urb& u, int status, size_t actual) {
        usbdevfs_urb* urb = view(u);
        urb->status = status;
        urb->actual_length = int(actual);
        done.push_back(u);
    }

    // Runs one URB against the device. False when an IN transfer NAKs and
    // must wait.
    bool run(Urb& u) {
        usbdevfs_urb* urb = view(u);
        uint8_t* data = u.buffer ? u.buffer->data : nullptr;
        const size_t length = size_t(urb->buffer_length);
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            // Also covers the empty buffer, where data is null and the setup bytes could not be
            // read.
            if (length < kSetupSize) {
                finish(u, -EINVAL, 0);
                return true;
            }
            // The buffer starts with the 8 setup bytes, 16-bit fields low byte first, and the data
            // stage follows. For 80 06 00 01 00 00 12 00 the value is 0x0100 and the length 0x0012
            // = 18, so the buffer must hold at least 26 bytes.
            vcam::SetupPacket setup;
            setup.request_type = data[0];
            setup.request = data[1];
            setup.value = uint16_t(data[2] | data[3] << 8);
            setup.index = uint16_t(data[4] | data[5] << 8);
            setup.length = uint16_t(data[6] | data[7] << 8);
            // The subtraction cannot wrap, because shorter buffers were turned away above. Without
            // this check the device could run past the end of the buffer.
            if (setup.length > length - kSetupSize) {
                finish(u, -EINVAL, 0);
                return true;
            }
            vcam::UsbTransferResult r = device->control(setup, data + kSetupSize);
            finish(u, StatusOf(r.result), r.actual);
            return true;
        }
        // Bit 7 of the endpoint address is the direction: 0x81 is read with tryIn(), 0x02 written
        // with out().
        vcam::UsbTransferResult r = (urb->endpoint & 0x80) ? device->tryIn(urb->endpoint, data, length)
                                                           : device->out(urb->endpoint, data, length);
        // Leaves the URB untouched and out of done, so that the caller can keep it in pending and
        // run it again later.
        if (r.result == vcam::UsbResult::Nak) return false;
        finish(u, StatusOf(r.result), r.actual);
        return true;
    }

    // A return of -1 means the URB was not accepted and nothing of it is kept. Once it is accepted
    // the call returns 0 even if the transfer failed; that outcome travels in the URB's status and
    // is seen when it is reaped.
    long submit(UMockdevIoctlData* arg, int* err) {
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!data) {
            g_clear_error(&error);
            *err = EFAULT;
            return -1;
        }
        Urb u;
        u.urb = data;
        // Kept because DISCARDURB names a transfer by this address.
        u.address = data->client_addr;
        usbdevfs_urb* urb = view(u);
        // The negative length has to be caught before the casts to size_t below, which would turn
        // it into a huge one. Types other than control, bulk and interrupt, such as isochronous,
        // are refused here.
        if (urb->buffer_length < 0 || (urb->type != USBDEVFS_URB_TYPE_CONTROL && urb->type != USBDEVFS_URB_TYPE_BULK &&
                                       urb->type != USBDEVFS_URB_TYPE_INTERRUPT)) {
            release(u);
            *err = EINVAL;
            return -1;
        }
        // Follows the buffer pointer inside the client's URB. With a length of 0 there is nothing
        // to resolve, and run() passes a null pointer on.
        if (urb->buffer_length > 0) {
            u.buffer =
                umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), &error);
            if (!u.buffer) {
                g_clear_error(&error);
                release(u);
                *err = EFAULT;
                return -1;
            }
        }
        if (unplugged || !device->attached()) {
            release(u);
            *err = ENODEV;
            return -1;
        }
        // A transfer may need an interface the client has not claimed; claimFor() claims it or
        // gives the errno. A control URB too short for a setup packet skips this, since it names
        // no interface, and then completes with -EINVAL in run().
        int refused = 0;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && u.buffer && urb->buffer_length >= kSetupSize)
            refused = claimFor(interfaceOf(u.buffer->data));
        else if (urb->type != USBDEVFS_URB_TYPE_CONTROL)
            refused = claimFor(interfaceOfEndpoint(urb->endpoint));
        if (refused) {
            release(u);
            *err = refused;
            return -1;
        }
        // run() has already put a completed URB in done; only a NAKed one is stored here, and the
        // kick starts the retrier's polling for it.
        if (!run(u)) {
            pending.push_back(u);
            bed->kick();
        }
        // An OUT transfer may have given the device something to send.
        if (!(urb->endpoint & 0x80)) retryPending();
        return 0;
    }

    long reap(UMockdevIoctlData* arg, int* err) {
        // Retrying first lets a transfer whose data has just become available be returned by this
        // very call.
        retryPending();
        ++reaps;
        // Checked before anything else, so URBs that completed before or because of an unplug are
        // still handed out; ENODEV comes only once the queue is empty.
        if (done.empty()) {
            ++empty_reaps;
            *err = unplugged ? ENODEV : EAGAIN;
            return -1;
        }
        GError* error = nullptr;
        UMockdevIoctlData* where = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        // Resolved before the URB is taken from the queue, so a bad pointer does not lose a
        // completion.
        if (!where) {
            g_clear_error(&error);
            *err = EFAULT;
            return -1;
        }
        Urb u = done.front();
        done.pop_front();
        // Stores the client's own URB pointer in the place the client gave. The reference has to
        // last until after this, hence the release further down.
        umockdev_ioctl_data_set_ptr(where, 0, u.urb);
        g_object_unref(where);
        release(u);
        return 0;
    }

    // The argument is the URB's address itself, so it is compared with the addresses kept by
    // submit() and not resolved. A cancelled URB still has to be reaped, with status -ENOENT. One
    // that has already completed is no longer in pending and gives EINVAL.
    long discard(UMockdevIoctlData* arg, int* err) {
        unsigned long address = 0;
        memcpy(&address, arg->data, std::min(sizeof address, size_t(arg->data_len)));
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->address != address) continue;
            Urb u = *it;
            pending.erase(it);
            finish(u, -ENOENT, 0);
            return 0;
        }
        *err = EINVAL;
        return -1;
    }

    // The interface of an endpoint of the current settings, or -1.
    int interfaceOfEndpoint(unsigned address) const {
        // Endpoint 0, in either direction, belongs to no interface, so it needs no claim.
        if ((address & 0x7F) == 0) return -1;
        for (const vcam::InterfaceModel& s : device->currentSettings())
            for (const vcam::EndpointModel& e : s.endpoints)
                if (e.address == address) return s.number;
        return -1;
    }

    // The interface a control request addresses (recipient interface, or
    // an endpoint of one), or -1 for the device.
    int interfaceOf(const uint8_t* setup) const {
        // The low five bits of the request type name the recipient. Type 0x21 gives 1, an
        // interface, and index bytes 02 00 then mean interface 2. Type 0x02 gives 2, an endpoint,
        // whose address in the index is looked up in the current settings.
        const uint8_t recipient = setup[0] & 0x1F;
        const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
        if (recipient == 1) return index & 0xFF;
        return recipient == 2 ? interfaceOfEndpoint(index & 0xFF) : -1;
    }

    // usbfs claims an interface that a transfer uses if the caller has not
    // (the kernel logs a warning), and refuses the transfer when someone
    // else has it or the interface does not exist. Returns the errno for a
    // refusal, else 0.
    int claimFor(int number) {
        // -1 stands for the device itself, which needs no claim.
        if (number < 0 || claimed.count(unsigned(number))) return 0;
        // Counted before the checks, so refused attempts are included.
        ++implicit_claims;
        bool exists = false;
        for (const vcam::InterfaceModel& s : device->currentSettings()) exists |= s.number == number;
        if (!exists) return ENOENT;
        if (claim_busy || !driver.empty()) return EBUSY;
        claimed.insert(unsigned(number));
        return 0;
    }

    void publishAlternate(unsigned number) {
        // Both tables are sized by publishIdentity(); a number beyond them has no sysfs directory
        // to update.
        if (number < interface_paths.size() && number < alternates.size())
            umockdev_testbed_set_attribute_int(bed->testbed, interface_paths[number].c_str(), "bAlternateSetting",
                                               alternates[number]);
    }

    // A port reset as the kernel does it: transfers in flight fail, usbfs
    // lets go of the interfaces, the device is reset, and the interfaces
    // are put back on the settings the kernel had them on.
    void reset() {
        // finish() moves the entries to done, so the client still reaps them, with -EPROTO.
        // Clearing pending only drops the leftover copies.
        for (auto& u : pending) finish(u, -EPROTO, 0);
        pending.clear();
        claimed.clear();
        device->busReset();
        // Only settings other than 0 need a request. With alternates {0, 1} a single SET_INTERFACE
        // goes out, value 1 and index 1. If the device refuses, the table falls back to 0.
        for (unsigned i = 0; i < alternates.size(); ++i)
            if (alternates[i] != 0) {
                vcam::SetupPacket setup{0x01, vcam::kReqSetInterface, alternates[i], uint16_t(i), 0};
                if (device->control(setup, nullptr).result != vcam::UsbResult::Ok) alternates[i] = 0;
            }
        ++resets;
    }

    // Fetches the client's argument as a T. Null means it could not be read, and holder is null as
    // well. Otherwise holder owns the memory the result points into and must be unreferenced after
    // the last use, which dispatch() does at its end.
    template <typename T>
    T* resolve(UMockdevIoctlData* arg, UMockdevIoctlData** holder) {
        GError* error = nullptr;
        *holder = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), &error);
        g_clear_error(&error);
        return *holder ? reinterpret_cast<T*>((*holder)->data) : nullptr;
    }

    // Entry point for ioctls on this device. The one lock covers the whole call, so the methods
    // below it must not lock again. The signal is updated last, since many requests can fill or
    // empty done.
    long handle(unsigned long request, UMockdevIoctlData* arg, int* err) {
        std::lock_guard lock(mutex);
        ++ioctls;
        long result = dispatch(request, arg, err);
        updateSignal();
        return result;
    }

    // The URB requests return directly because they manage their own references. The others leave
    // through the end of the function, where holder is released, so a new case should break and
    // not return.
    long dispatch(unsigned long request, UMockdevIoctlData* arg, int* err) {
        UMockdevIoctlData* holder = nullptr;
        long result = 0;
        auto fail = [&](int e) {
            *err = e;
            result = -1;
        };
        switch (request) {
        case USBDEVFS_SUBMITURB: return submit(arg, err);
        // Both forms are answered without waiting: an empty queue gives EAGAIN even for REAPURB.
        case USBDEVFS_REAPURBNDELAY:
        case USBDEVFS_REAPURB: return reap(arg, err);
        case USBDEVFS_DISCARDURB: return discard(arg, err);
        case USBDEVFS_GET_CAPABILITIES:
            if (auto* caps = resolve<uint32_t>(arg, &holder))
                *caps = kCapabilities;
            else
                fail(EFAULT);
            break;
        case USBDEVFS_CLAIMINTERFACE:
            // Claiming an interface twice succeeds, as the set simply keeps one entry.
            if (auto* number = resolve<unsigned>(arg, &holder)) {
                if (unplugged)
                    fail(ENODEV);
                else if (claim_busy || !driver.empty())
                    fail(EBUSY);
                else
                    claimed.insert(*number);
            } else {
                fail(EFAULT);
            }
            break;
        case USBDEVFS_RELEASEINTERFACE:
            if (auto* number = resolve<unsigned>(arg, &holder)) {
                if (!claimed.erase(*number)) fail(EINVAL);
            } else {
                fail(EFAULT);
            }
            break;
        case USBDEVFS_SETINTERFACE:
            if (auto* s = resolve<usbdevfs_setinterface>(arg, &holder)) {
                if (unplugged) {
                    fail(ENODEV);
                } else if (!claimed.count(s->interface)) {
                    fail(EINVAL);
                } else {
                    vcam::SetupPacket setup{0x01, vcam::kReqSetInterface, uint16_t(s->altsetting),
                                            uint16_t(s->interface), 0};
                    // The table and sysfs change only after the device has accepted the setting,
                    // so they do not run ahead of it.
                    if (device->control(setup, nullptr).result != vcam::UsbResult::Ok) {
                        fail(EINVAL);
                    } else if (s->interface < alternates.size()) {
                        alternates[s->interface] = uint8_t(s->altsetting);
                        publishAlternate(s->interface);
                    }
                }
            } else {
                fail(EFAULT);
            }
            break;
        case USBDEVFS_CLEAR_HALT:
            if (auto* endpoint = resolve<unsigned>(arg, &holder)) {
                // Request type 0x02 addresses an endpoint, so the index carries the endpoint's
                // address, direction bit included.
                vcam::SetupPacket setup{0x02, vcam::kReqClearFeature, vcam::kFeatureEndpointHalt, uint16_t(*endpoint),
                                        0};
                vcam::UsbTransferResult r = device->control(setup, nullptr);
                if (r.result != vcam::UsbResult::Ok) fail(r.result == vcam::UsbResult::NoDevice ? ENODEV : EPIPE);
            } else {
                fail(EFAULT);
            }
            break;
        case USBDEVFS_GETDRIVER:
            // One driver name stands for all interfaces, so the interface number in the argument
            // is not looked at.
            if (auto* d = resolve<usbdevfs_getdriver>(arg, &holder)) {
                if (driver.empty())
                    fail(ENODATA);
                else
                    snprintf(d->driver, sizeof d->driver, "%s", driver.c_str());
            } else {
                fail(EFAULT);
            }
            break;
        case USBDEVFS_IOCTL:
            if (auto* c = resolve<usbdevfs_ioctl>(arg, &holder)) {
                // USBDEVFS_IOCTL wraps a second request code, stored as an int, hence the casts
                // for the comparison.
                if (c->ioctl_code == int(USBDEVFS_DISCONNECT)) {
                    if (driver.empty()) {
                        fail(ENODATA);
                    } else {
                        // Saved before it is cleared, so that a later CONNECT can bind the same
                        // driver again.
                        detached_driver = driver;
                        driver.clear();
                    }
                } else if (c->ioctl_code == int(USBDEVFS_CONNECT)) {
                    driver = detached_driver;
                } else {
                    fail(ENOTTY);
                }
            } else {
                fail(EFAULT);
            }
            break;
        case USBDEVFS_DISCONNECT_CLAIM:
            if (auto* c = resolve<usbdevfs_disconnect_claim>(arg, &holder)) {
                // With no driver bound, the name saved by an earlier detach is kept and not
                // overwritten with an empty one. The driver comes off before the busy check, so it
                // stays off even when the claim is refused.
                if (!driver.empty()) detached_driver = driver;
                driver.clear();
                if (claim_busy)
                    fail(EBUSY);
                else
                    claimed.insert(c->interface);
            } else {
                fail(EFAULT);
            }
            break;
        case USBDEVFS_RESET:
            if (unplugged || !device->attached())
                fail(ENODEV);
            else
                reset();
            break;
        // Accepted without any effect on the device.
        case USBDEVFS_RESETEP: break;
        default: fail(ENOTTY); break;
        }
        if (holder) g_object_unref(holder);
        return result;
    }
};

namespace {

// umockdev's signal handler; user_data is the Device that add() connected. The client stays
// blocked in its ioctl until it is completed here, and err counts only with a negative result.
// TRUE tells umockdev that the request was handled.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto* d = static_cast<UsbfsBridge::Device*>(user_data);
    int err = 0;
    long result = d->handle(umockdev_ioctl_client_get_request(client), umockdev_ioctl_client_get_arg(client), &err);
    umockdev_ioctl_client_complete(client, result, result < 0 ? err : 0);
    return TRUE;
}

}  // namespace

UsbfsBridge::UsbfsBridge() : m_testbed(std::make_unique<Testbed>()) {
    m_testbed->testbed = umockdev_testbed_new();
    // Started last, because the thread uses m_testbed from its first step.
    m_testbed->retrier = std::thread([this] {
        pthread_setname_np(pthread_self(), kRetrierName);
        Testbed& bed = *m_testbed;
        bool held = false;  // something was still held back after the last pass
        for (;;) {
            std::vector<Device*> devices;
            {
                std::unique_lock lock(bed.mutex);
                // While something is held back the thread makes a pass every period and a kick
                // need not wake it, as the next pass picks up new transfers anyway. With nothing
                // held back it sleeps until a kick or the stop.
                if (held)
                    bed.wake.wait_for(lock, kRetryPeriod, [&] { return bed.stop; });
                else
                    bed.wake.wait(lock, [&] { return bed.stop || bed.kicked; });
                if (bed.stop) return;
                // Cleared before the pass, so a kick that arrives during it leads to another pass.
                bed.kicked = false;
                // Only the pointers are copied, and the lock is dropped before a device is locked.
                // submit() takes the device's mutex first and then this one, so holding both here
                // in the other order could deadlock. The pointers stay valid because devices are
                // removed only after the thread has been joined.
                for (auto& d : m_devices) devices.push_back(d.get());
            }
            held = false;
            for (Device* d : devices) {
                std::lock_guard device_lock(d->mutex);
                if (d->pending.empty()) continue;
                d->retryPending();
                // A retry may have completed a transfer outside any ioctl, so the client's poll
                // has to be woken from here.
                d->updateSignal();
                held |= !d->pending.empty();
            }
        }
    });
}

// The order matters: the retrier is stopped first as it uses the devices, then the handlers are
// detached so that no ioctl reaches a Device about to be destroyed, and the testbed goes last
// because detaching needs it.
UsbfsBridge::~UsbfsBridge() {
    {
        std::lock_guard lock(m_testbed->mutex);
        m_testbed->stop = true;
    }
    m_testbed->wake.notify_all();
    m_testbed->retrier.join();
    for (auto& d : m_devices) {
        umockdev_testbed_detach_ioctl(m_testbed->testbed, d->devnode.c_str(), nullptr);
        g_object_unref(d->handler);
    }
    m_devices.clear();
    g_object_unref(m_testbed->testbed);
}

// Builds the device's sysfs entry, node and ioctl handler, and adds it to m_devices only when all
// of that has worked. Throws std::runtime_error with umockdev's message if the device or the
// handler is refused.
void UsbfsBridge::add(vcam::VirtualDevice& device) {
    auto d = std::make_unique<Device>();
    d->device = &device;
    d->bed = m_testbed.get();
    // The first device gets number 2, hence the node /dev/bus/usb/001/002, and port 1, hence the
    // sysfs name 1-1.
    const unsigned number = unsigned(m_devices.size()) + 2;  // 1 is the root hub's
    char node[32];
    snprintf(node, sizeof node, "bus/usb/001/%03u", number);
    d->devnode = std::string("/dev/") + node;

    // As in the kernel's descriptors attribute, the device descriptor comes first, followed by
    // each full configuration.
    std::vector<uint8_t> descriptors = device.deviceDescriptor();
    for (size_t i = 0; i < device.model().configurations.size(); ++i) {
        std::vector<uint8_t> c = device.configurationDescriptor(uint8_t(i));
        descriptors.insert(descriptors.end(), c.begin(), c.end());
    }
    // What udev's usb_id adds: the interfaces as :ccsspp: triples.
    std::string interfaces = ":";
    // An interface with class 6, subclass 1 and protocol 1 makes the string ":060101:". Six
    // digits, the colon and the terminator fill the 8 bytes of triple exactly.
    for (const vcam::InterfaceModel& i : device.currentSettings()) {
        char triple[8];
        snprintf(triple, sizeof triple, "%02x%02x%02x:", i.interface_class, i.subclass, i.protocol);
        interfaces += triple;
    }
    char text[4096];
    // In umockdev's format P is the sysfs path, N the node, E a udev property, A a text attribute
    // and H one given in hex. The doubled backslash leaves a literal \n in the text, which
    // umockdev turns into the attribute's closing newline. The whole record has to fit in 4095
    // characters, with two for each descriptor byte.
    snprintf(text, sizeof text,
             "P: /devices/usb1/1-%u\n"
             "N: %s\n"
             "E: SUBSYSTEM=usb\n"
             "E: DEVTYPE=usb_device\n"
             "E: ID_USB_INTERFACES=%s\n"
             "E: DEVNAME=/dev/%s\n"
             "E: BUSNUM=001\n"
             "E: DEVNUM=%03u\n"
             "A: busnum=1\\n\n"
             "A: devnum=%u\\n\n"
             "A: bConfigurationValue=1\\n\n"
             "A: speed=%s\\n\n"
             "H: descriptors=%s\n",
             number - 1, node, interfaces.c_str(), node, number, number, device.model().high_speed ? "480" : "12",
             Hex(descriptors).c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed->testbed, text, &error)) {
        std::string message = error ? error->message : "add_from_string failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    char syspath[64];
    snprintf(syspath, sizeof syspath, "/sys/devices/usb1/1-%u", number - 1);
    d->syspath = syspath;
    // Needs the device to exist in the testbed, since it sets attributes on its path and adds the
    // interfaces below it.
    publishIdentity(*d, number - 1);

    // The FIFO takes the place of the node the testbed created, at its real path below the
    // testbed's root.
    d->openFifo(rootDir() + d->devnode);
    d->handler = umockdev_ioctl_base_new();
    // The raw pointer remains good after the move into m_devices, because only the unique_ptr
    // moves and not the Device.
    g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(OnIoctl), d.get());
    if (!umockdev_testbed_attach_ioctl(m_testbed->testbed, d->devnode.c_str(), d->handler, &error)) {
        std::string message = error ? error->message : "attach_ioctl failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    // The retrier may be copying the list at this moment.
    std::lock_guard lock(m_testbed->mutex);
    m_devices.push_back(std::move(d));
}

namespace {

// The format must contain exactly one conversion for an unsigned value; results are cut at 31
// characters.
std::string Format(const char* format, unsigned value) {
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// The attributes the kernel gives a USB device and its interfaces, so that
// lsusb shows names and a udev-style rule can match on them.
void UsbfsBridge::publishIdentity(Device& d, unsigned port) {
    UMockdevTestbed* bed = m_testbed->testbed;
    const vcam::DeviceModel& m = d.device->model();
    // Adds the newline that sysfs attributes end with.
    auto set = [&](const std::string& path, const char* name, const std::string& value) {
        umockdev_testbed_set_attribute(bed, path.c_str(), name, (value + "\n").c_str());
    };
    set(d.syspath, "idVendor", Format("%04x", m.vendor));
    set(d.syspath, "idProduct", Format("%04x", m.product));
    set(d.syspath, "bcdDevice", Format("%04x", m.bcd_device));
    set(d.syspath, "version", m.high_speed ? " 2.00" : " 1.10");
    set(d.syspath, "bDeviceClass", "00");
    set(d.syspath, "bMaxPacketSize0", "64");
    set(d.syspath, "bNumConfigurations", Format("%u", unsigned(m.configurations.size())));
    set(d.syspath, "bmAttributes", "c0");
    // A device without one of these strings gets no such attribute, rather than an empty one.
    if (!m.manufacturer.empty()) set(d.syspath, "manufacturer", m.manufacturer);
    if (!m.product_name.empty()) set(d.syspath, "product", m.product_name);
    if (!m.serial.empty()) set(d.syspath, "serial", m.serial);

    std::vector<vcam::InterfaceModel> current = d.device->currentSettings();
    set(d.syspath, "bNumInterfaces", Format("%2u", unsigned(current.size())));
    for (const vcam::InterfaceModel& i : current) {
        // Port 1 and interface 0 give "1-1:1.0": bus and port, then configuration and interface.
        const std::string name = Format("1-%u", port) + Format(":1.%u", i.number);
        char modalias[96];
        // The string modules and udev rules match on; it goes into both the MODALIAS property and
        // the modalias attribute, so the two agree.
        snprintf(modalias, sizeof modalias, "usb:v%04Xp%04Xd%04Xdc00dsc00dp00ic%02Xisc%02Xip%02Xin%02X", m.vendor,
                 m.product, m.bcd_device, i.interface_class, i.subclass, i.protocol, i.number);
        // From text, not add_device(): that one checks the parent's path in
        // the real /sys when this process runs without the preload.
        char text[1024];
        // The P line leaves out the /sys prefix, so the pointer skips it: /sys/devices/usb1/1-1
        // becomes /devices/usb1/1-1.
        snprintf(text, sizeof text,
                 "P: %s/%s\n"
                 "E: SUBSYSTEM=usb\n"
                 "E: DEVTYPE=usb_interface\n"
                 "E: INTERFACE=%u/%u/%u\n"
                 "E: MODALIAS=%s\n"
                 "A: bInterfaceNumber=%02x\\n\n"
                 "A: bAlternateSetting=%2u\\n\n"
                 "A: bNumEndpoints=%02x\\n\n"
                 "A: bInterfaceClass=%02x\\n\n"
                 "A: bInterfaceSubClass=%02x\\n\n"
                 "A: bInterfaceProtocol=%02x\\n\n"
                 "A: modalias=%s\\n\n",
                 d.syspath.c_str() + strlen("/sys"), name.c_str(), i.interface_class, i.subclass, i.protocol, modalias,
                 i.number, i.alternate, unsigned(i.endpoints.size()), i.interface_class, i.subclass, i.protocol,
                 modalias);
        GError* error = nullptr;
        const bool added = umockdev_testbed_add_from_string(bed, text, &error);
        g_clear_error(&error);
        // An interface that could not be added is left out of the tables below, and the others are
        // still published.
        if (!added) continue;
        const std::string path = d.syspath + "/" + name;
        // The tables are indexed by interface number and not by position, so they grow to the
        // highest number seen. If interface 2 comes first, both get 3 entries.
        if (i.number >= d.interface_paths.size()) {
            d.interface_paths.resize(i.number + 1u);
            d.alternates.resize(i.number + 1u, 0);
        }
        d.interface_paths[i.number] = path;
        d.alternates[i.number] = i.alternate;
    }
}

// Matches by address, not by content, and throws for a device that was not added. It walks
// m_devices without a lock, so it must not run alongside add().
UsbfsBridge::Device& UsbfsBridge::find(vcam::VirtualDevice& device) const {
    for (auto& d : m_devices)
        if (d->device == &device) return *d;
    throw std::invalid_argument("device not on the bridge");
}

void UsbfsBridge::unplug(vcam::VirtualDevice& device) {
    Device& d = find(device);
    {
        // The flag and the device change under one lock, so no ioctl sees only one of them. The
        // signal then makes the node writable, which wakes a waiting client; its next reap fails
        // the held-back transfers with -ENODEV.
        std::lock_guard lock(d.mutex);
        d.unplugged = true;
        device.unplug();
        d.updateSignal();
    }
    // Sent after the mutex is released, so an ioctl made in response to the event is not held up
    // by it.
    umockdev_testbed_uevent(m_testbed->testbed, d.syspath.c_str(), "remove");
}

// Affects later claims only; interfaces already claimed stay so.
void UsbfsBridge::setClaimBusy(vcam::VirtualDevice& device, bool busy) {
    Device& d = find(device);
    std::lock_guard lock(d.mutex);
    d.claim_busy = busy;
}

// An empty name means that no driver is bound. Claims already made are kept.
void UsbfsBridge::setKernelDriver(vcam::VirtualDevice& device, std::string driver) {
    Device& d = find(device);
    std::lock_guard lock(d.mutex);
    d.driver = std::move(driver);
}

// Shows the effect of the client's detach and attach requests: empty after a DISCONNECT, the old
// name again after a CONNECT.
std::string UsbfsBridge::kernelDriver(vcam::VirtualDevice& device) const {
    Device& d = find(device);
    std::lock_guard lock(d.mutex);
    return d.driver;
}

std::string UsbfsBridge::devNode(vcam::VirtualDevice& device) const { return find(device).devnode; }

std::string UsbfsBridge::sysPath(vcam::VirtualDevice& device) const { return find(device).syspath; }

// umockdev returns an allocated string, so it is copied and freed here.
std::string UsbfsBridge::rootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(m_testbed->testbed);
    std::string path = root;
    g_free(root);
    return path;
}

// The node's place in the real file system, for code that runs without the preload's path
// redirection.
std::string UsbfsBridge::realNodePath(vcam::VirtualDevice& device) const { return rootDir() + find(device).devnode; }

// Taken under one lock, so the numbers belong to the same moment. Their order must match the
// fields of Counts.
UsbfsBridge::Counts UsbfsBridge::counts(vcam::VirtualDevice& device) const {
    Device& d = find(device);
    std::lock_guard lock(d.mutex);
    return {d.ioctls, d.reaps, d.empty_reaps, d.implicit_claims, d.resets};
}

// Locks the devices one after another, so under traffic the sum is not a snapshot of a single
// moment.
unsigned long UsbfsBridge::ioctlCount() const {
    unsigned long n = 0;
    for (auto& d : m_devices) {
        std::lock_guard lock(d->mutex);
        n += d->ioctls;
    }
    return n;
}

// Returns 0 when the preload is already active and the tests can go on, or the skip code when they
// cannot run. Otherwise the process is replaced by umockdev-wrapper running the same program with
// the same arguments, and the call does not return.
int ReexecUnderUmockdev(int argc, char** argv) {
    constexpr int kSkip = 77;
    constexpr const char* kReexecMark = "SNAPDECK_UMOCKDEV_REEXEC";
    if (InMockEnvironment()) return 0;
    // The mark is set before the restart and inherited. Finding it without the preload means the
    // wrapper did not help, and a further try would loop forever.
    if (getenv(kReexecMark)) {
        fprintf(stderr, "umockdev's preload is not active: skipped\n");
        return kSkip;
    }
    setenv(kReexecMark, "1", 1);
    // AddressSanitizer wants to be first in the library list; the preload
    // comes before it.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    // Options already set are kept: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". A value that already names the option is left
    // alone.
    if (asan.find("verify_asan_link_order") == std::string::npos)
        setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    // The resolved path works even if argv[0] was relative or found through PATH. argv[0] points
    // into this string, so it must live until execvp().
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    argv[0] = self.data();
    std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    // Returns only on failure, so the lines after it are the error path.
    execvp(args[0], args.data());
    fprintf(stderr, "umockdev-wrapper not found: skipped\n");
    return kSkip;
}

// Looks only at the environment variable, which may list several libraries, hence the substring
// search. An unset variable counts as no.
bool InMockEnvironment() {
    const char* preload = getenv("LD_PRELOAD");
    return preload && strstr(preload, "libumockdev-preload");
}

}  // namespace snapdeck_test
