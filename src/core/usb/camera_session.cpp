#include "core/usb/camera_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/usb/stop_request.h"
#include "core/log/log.h"
#include "ptp/ptp.h"

using namespace platform::usb;

namespace {

// Copies text into a field of the given size, cut so that no UTF-8
// character is split and the terminator fits.
void CopyCut(char* field, size_t fieldSize, const std::string& text) {
    size_t n = std::min(text.size(), fieldSize - 1);
    if (n < text.size()) {
        // Back off over continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

class DeviceListLock {
public:
    explicit DeviceListLock(UsbStack& stack) : m_stack(stack) { m_stack.lockDeviceList(); }
    ~DeviceListLock() { m_stack.unlockDeviceList(); }
    DeviceListLock(const DeviceListLock&) = delete;
    DeviceListLock& operator=(const DeviceListLock&) = delete;

private:
    UsbStack& m_stack;
};

class DeviceLock {
public:
    DeviceLock(UsbStack& stack, UsbDevice* device) : m_stack(stack), m_device(device) {
        m_stack.lockDevice(m_device);
    }
    ~DeviceLock() { m_stack.unlockDevice(m_device); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    UsbStack& m_stack;
    UsbDevice* m_device;
};

void FreeSlotPipes(UsbLink* link) {
    for (EndpointSlot* slot : {&link->bulkIn, &link->bulkOut, &link->interruptIn}) {
        if (slot->pipe) link->stack->freePipe(slot->pipe);
        slot->pipe = nullptr;
    }
}

// Why a port or pipe was refused (another program holds the camera, no
// permission), in plain words, where the stack knows more than its error
// number; the stack itself cannot log.
void LogOpenReason(UsbStack& stack) {
    std::string reason = stack.lastErrorReason();
    if (reason.empty() && stack.lastError() == kUsbErrBusy) reason = UsbErrorText(kUsbErrBusy);
    if (!reason.empty()) LogMsg(kLogError, "Digital-Camera: %s", reason.c_str());
}

// The configuration's first interface and its current setting (empty
// attributes when there is none).
InterfaceAttrs FirstInterface(UsbStack& stack, UsbLink* link) {
    InterfaceAttrs attrs;
    link->interface = nullptr;
    if (link->configuration) {
        std::vector<UsbInterface*> interfaces = stack.interfaces(link->configuration);
        link->interface = interfaces.empty() ? nullptr : interfaces.front();
        if (link->interface) attrs = stack.interfaceAttrs(link->interface);
    }
    return attrs;
}

// A pipe for each of the setting's endpoints: bulk in, bulk out and
// interrupt in, each once. False when one is missing, doubled or refused;
// the pipes opened so far stay in the link for the caller to free.
bool OpenDataPipes(UsbStack& stack, UsbLink* link, const InterfaceAttrs& setting) {
    const PipeAttrs pipeAttrs{.allow_short_packets = true, .nak_timeout = true, .nak_timeout_ms = kNakTimeoutMs};
    for (UsbEndpoint* endpoint : setting.endpoints) {
        EndpointAttrs attrs = stack.endpointAttrs(endpoint);
        EndpointSlot* slot = nullptr;
        if (attrs.type == TransferType::Bulk)
            slot = attrs.is_in ? &link->bulkIn : &link->bulkOut;
        else if (attrs.type == TransferType::Interrupt && attrs.is_in)
            slot = &link->interruptIn;
        // A second endpoint of one kind would overwrite (and leak) the
        // first one's pipe.
        if (!slot || slot->pipe) return false;
        slot->endpoint = endpoint;
        slot->maxPacketSize = attrs.max_packet_size;
        slot->pipe = stack.allocPipe(link->device, link->port, endpoint);
        if (!slot->pipe) {
            LogOpenReason(stack);
            return false;
        }
        stack.setPipeAttrs(slot->pipe, pipeAttrs);
    }
    // Without all three pipes the transport has nothing to read or write on.
    return link->bulkIn.pipe && link->bulkOut.pipe && link->interruptIn.pipe;
}

// Opens port, control pipe and the three data pipes. On failure everything
// it opened is released again.
bool OpenLink(UsbStack& stack, UsbLink* link) {
    DeviceAttrs device = stack.deviceAttrs(link->device);
    link->configuration = device.configurations.empty() ? nullptr : device.configurations.front();
    const InterfaceAttrs first = FirstInterface(stack, link);

    link->port = stack.createPort(link->device);
    if (!link->port) {
        LogOpenReason(stack);
        return false;
    }
    link->controlPipe = stack.allocPipe(link->device, link->port, nullptr);
    if (!link->controlPipe) {
        LogOpenReason(stack);
        stack.deletePort(link->port);
        link->port = nullptr;
        return false;
    }

    if (link->interface && first.alternate_setting != 0 && !first.alternates.empty())
        stack.setAlternateSetting(link->controlPipe, first.alternates.front());

    // The switch may have replaced the interface's current setting.
    if (!OpenDataPipes(stack, link, FirstInterface(stack, link))) {
        FreeSlotPipes(link);
        stack.freePipe(link->controlPipe);
        link->controlPipe = nullptr;
        stack.deletePort(link->port);
        link->port = nullptr;
        return false;
    }
    return true;
}

// The PTP library's reasons ("data phase of N bytes refused", a stale
// container dropped) go to the log for whoever looks at debug entries.
void LogPtpText(void*, const char* format, va_list args) {
    char message[kLogMessageMax + 1];
    vsnprintf(message, sizeof message, format, args);
    LogMsg(kLogDebug, "%s", message);
}

UsbLink* LinkOf(void* data) { return static_cast<UsbLink*>(data); }

// Reads one interrupt packet into the link's buffer.
long ReadEventPacket(UsbLink* link) {
    size_t request = std::min<size_t>(link->interruptIn.maxPacketSize, sizeof link->eventBuffer);
    size_t actual = 0;
    long err = link->stack->transferTimeout(link->interruptIn.pipe, link->eventBuffer, request, &actual,
                                            kEventWaitMs);
    link->eventHave = static_cast<uint32_t>(std::min(actual, request));
    link->eventPos = 0;
    link->eventFull = link->eventHave == request;
    return err;
}

}  // namespace

void SearchCameras(UsbStack& stack, CameraList& cameras) {
    LogMsg(kLogDebug, "[bgn] SearchCameras()");
    cameras.clear();
    {
        DeviceListLock listLock(stack);
        bool deniedLogged = false;
        for (UsbDevice* device = stack.nextDevice(nullptr); device; device = stack.nextDevice(device)) {
            DeviceLock deviceLock(stack, device);
            DeviceAttrs attrs = stack.deviceAttrs(device);
            // Taken now: the reads below may overwrite them.
            const bool denied = stack.lastError() == kUsbErrAccess;
            const std::string deniedReason = denied ? stack.lastErrorReason() : std::string();
            for (UsbConfiguration* configuration : attrs.configurations) {
                for (UsbInterface* interface : stack.interfaces(configuration)) {
                    InterfaceAttrs ia = stack.interfaceAttrs(interface);
                    if (ia.interface_class != kStillImageClass || ia.num_endpoints != kCameraEndpointCount ||
                        attrs.vendor != kCanonVendorId)
                        continue;
                    CameraRecord* record = nullptr;
                    try {
                        record = &cameras.emplace_back();
                    } catch (const std::bad_alloc&) {
                        continue;  // not listed; the search goes on
                    }
                    record->vendor = attrs.vendor;
                    record->product = attrs.product;
                    CopyCut(record->manufacturer, sizeof record->manufacturer, attrs.manufacturer);
                    CopyCut(record->productName, sizeof record->productName, attrs.product_name);
                    CopyCut(record->serial, sizeof record->serial, attrs.serial);
                    // Listed without its strings. The reason is the same
                    // for every camera on the bus, so it is logged once.
                    if (denied && !deniedLogged) {
                        LogMsg(kLogError, "Digital-Camera: %s",
                               deniedReason.empty() ? UsbErrorText(kUsbErrAccess) : deniedReason.c_str());
                        deniedLogged = true;
                    }
                    LogMsg(kLogStd, "Found a '%s %s'", record->manufacturer, record->productName);
                }
            }
        }
    }
    LogMsg(kLogDebug, "[end] SearchCameras()");
}

UsbDevice* FindCameraDevice(UsbStack& stack, const CameraRecord& camera) {
    DeviceListLock listLock(stack);
    for (UsbDevice* device = stack.findDevice(nullptr, camera.vendor, camera.product); device;
         device = stack.findDevice(device, camera.vendor, camera.product)) {
        if (!camera.serial[0]) return device;
        DeviceLock deviceLock(stack, device);
        // Compared as the record holds it: cut like the record's field.
        CameraRecord seen;
        CopyCut(seen.serial, sizeof seen.serial, stack.deviceAttrs(device).serial);
        if (strcmp(seen.serial, camera.serial) == 0) return device;
    }
    return nullptr;
}

UsbLink* InitPoseidon(UsbStack& stack, const CameraRecord& camera) {
    LogMsg(kLogDebug, "[bgn] InitPoseidon()");
    UsbDevice* device = FindCameraDevice(stack, camera);
    if (!device) {
        LogMsg(kLogError, "Digital-Camera not avail any more");
        return nullptr;
    }
    void* block = stack.allocVec(sizeof(UsbLink));
    if (!block) {
        LogMsg(kLogDebug, "[end] InitPoseidon()");
        return nullptr;
    }
    UsbLink* link = new (block) UsbLink{};
    link->device = device;
    link->stack = &stack;

    if (!OpenLink(stack, link)) {
        LogMsg(kLogError, "Can't init Digital-Camera");
        link->~UsbLink();
        stack.freeVec(block);
        LogMsg(kLogDebug, "[end] InitPoseidon()");
        return nullptr;
    }
    LogMsg(kLogDebug, "[end] InitPoseidon()");
    return link;
}

void ExitPoseidon(UsbLink* link) {
    LogMsg(kLogDebug, "[bgn] ExitPoseidon()");
    UsbStack& stack = *link->stack;
    FreeSlotPipes(link);
    stack.freePipe(link->controlPipe);
    stack.deletePort(link->port);
    link->~UsbLink();
    stack.freeVec(link);
    LogMsg(kLogDebug, "[end] ExitPoseidon()");
}

void PtpParamsFree::operator()(PTPParams* params) const { delete params; }

PtpParamsPtr NewPtpParams() { return PtpParamsPtr(new PTPParams{}); }

void InitPtpParams(UsbLink* link, PTPParams* params) {
    *params = PTPParams{};
    params->byteorder = PTP_DL_LE;
    params->read_func = PsdRead;
    params->write_func = PsdWrite;
    params->check_int_func = PsdCheckInterrupt;
    params->check_int_fast_func = PsdCheckInterrupt;
    params->sendreq_func = ptp_usb_sendreq;
    params->senddata_func = ptp_usb_senddata;
    params->getresp_func = ptp_usb_getresp;
    params->getdata_func = ptp_usb_getdata;
    params->event_check = nullptr;
    params->event_wait = nullptr;
    params->error_func = LogPtpText;
    params->debug_func = LogPtpText;
    params->data = link;
    params->transaction_id = 0;
    if (!link) return;
    // Events left over from an earlier session belong to no container.
    link->eventHave = link->eventPos = link->eventLeft = 0;
    link->eventFull = false;
}

namespace {

// While the program stops, a camera that has let one transfer time out is
// not waited for again, so leaving shooting mode and closing the session
// cost nothing more than that one time-out; nothing at all when its last
// transfer before the stop had already gone unanswered.
void GiveUp(UsbLink* link) {
    if (link->silentWhileStopping) return;
    link->silentWhileStopping = true;
    LogMsg(kLogWarn, "Camera not answering, not waiting for it while stopping");
}

bool GivenUp(UsbLink* link) {
    if (!CameraStopRequested()) {
        link->silentWhileStopping = false;
        return false;
    }
    if (link->lastTimedOut) GiveUp(link);
    return link->silentWhileStopping;
}

TransferWaitHook g_waitHook = nullptr;
bool g_inWaitHook = false;

// One bulk transfer, as stack->transfer() makes it, but with a wait hook in
// slices: the camera's silence is counted across them, up to the pipe's
// time-out, and a stop that comes meanwhile ends it. Bytes moved in a slice
// count as an answer: a read returns them, a write goes on with the rest.
long WaitedTransfer(UsbLink* link, UsbPipe* pipe, unsigned char* bytes, size_t size, size_t* actual, bool out) {
    if (!g_waitHook) return link->stack->transfer(pipe, bytes, size, actual);
    const unsigned stops = CameraStopCount();
    size_t done = 0;
    uint32_t silentMs = 0;
    long err = kUsbErrNone;
    bool hooked = false;
    for (;;) {
        size_t got = 0;
        const uint32_t slice = std::min(kWaitSliceMs, kNakTimeoutMs - silentMs);
        err = link->stack->transferTimeout(pipe, bytes + done, size - done, &got, slice);
        done += got;
        if (err != kUsbErrTimeout || (got > 0 && !out) || done == size) break;
        silentMs = got > 0 ? 0 : silentMs + slice;
        if (silentMs >= kNakTimeoutMs) break;
        if (CameraStopCount() != stops && silentMs >= kStopEndsWaitMs) break;
        if (!g_inWaitHook) {
            g_inWaitHook = hooked = true;
            g_waitHook(false);
            g_inWaitHook = false;
        }
    }
    if (hooked) g_waitHook(true);
    if (err == kUsbErrTimeout && out && size > 0 && done == size) err = kUsbErrNone;
    *actual = done;
    return err;
}

void NoteTimeout(UsbLink* link, long err) {
    link->lastTimedOut = err == kUsbErrTimeout;
    if (link->lastTimedOut && CameraStopRequested()) GiveUp(link);
}

}  // namespace

void SetTransferWaitHook(TransferWaitHook hook) { g_waitHook = hook; }

uint16_t PsdRead(unsigned char* bytes, unsigned int size, void* data, unsigned int* got) {
    UsbLink* link = LinkOf(data);
    if (got) *got = 0;
    if (!link || GivenUp(link)) return PTP_ERROR_IO;
    size_t actual = 0;
    long err = WaitedTransfer(link, link->bulkIn.pipe, bytes, size, &actual, false);
    if (actual == 0 && err != kUsbErrNoDevice && !CameraStopRequested())
        err = WaitedTransfer(link, link->bulkIn.pipe, bytes, size, &actual, false);
    if (got) *got = static_cast<unsigned int>(actual);
    if (actual > 0 || err == kUsbErrNone) {
        link->lastTimedOut = false;
        return PTP_RC_OK;
    }
    if (err == kUsbErrNoDevice) link->gone = true;
    NoteTimeout(link, err);
    LogMsg(kLogError, "PsdRead() %s (ioerr %ld)\n", UsbErrorText(err, "Unknown Error"), err);
    return PTP_ERROR_IO;
}

uint16_t PsdWrite(unsigned char* bytes, unsigned int size, void* data) {
    UsbLink* link = LinkOf(data);
    if (!link || GivenUp(link)) return PTP_ERROR_IO;
    size_t actual = 0;
    long err = WaitedTransfer(link, link->bulkOut.pipe, bytes, size, &actual, true);
    if (err == kUsbErrNone) {
        link->lastTimedOut = false;
        return PTP_RC_OK;
    }
    if (err == kUsbErrNoDevice) link->gone = true;
    NoteTimeout(link, err);
    LogMsg(kLogError, "PsdWrite() %s (ioerr %ld)\n", UsbErrorText(err, "Unknown Error"), err);
    return PTP_ERROR_IO;
}

int PsdCheckInterrupt(unsigned char* bytes, unsigned int size, void* data) {
    UsbLink* link = LinkOf(data);
    if (!link) return -1;
    if (size == 0) return 0;

    if (link->eventLeft == 0) {
        // A new container: whatever the last packet held beyond its
        // container's length is dropped.
        long err = ReadEventPacket(link);
        // A zero-length packet may close a container of whole packets.
        if (link->eventHave == 0 && err == kUsbErrNone) err = ReadEventPacket(link);
        if (err == kUsbErrNoDevice) link->gone = true;
        if (link->eventHave == 0) return err == kUsbErrNone || err == kUsbErrTimeout ? 0 : -1;
        uint32_t length = link->eventHave;
        if (link->eventHave >= 4) {
            const unsigned char* p = link->eventBuffer;
            length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        link->eventLeft = std::clamp<uint32_t>(length, 1, PTP_USB_INT_PACKET_LEN);
    }

    unsigned int done = 0;
    while (done < size && link->eventLeft > 0) {
        if (link->eventPos == link->eventHave) {
            // A short packet ended the container before its length.
            if (!link->eventFull) {
                link->eventLeft = 0;
                break;
            }
            ReadEventPacket(link);
            if (link->eventHave == 0) {
                link->eventLeft = 0;
                break;
            }
        }
        uint32_t n = std::min({size - done, link->eventHave - link->eventPos, link->eventLeft});
        memcpy(bytes + done, link->eventBuffer + link->eventPos, n);
        done += n;
        link->eventPos += n;
        link->eventLeft -= n;
    }
    return static_cast<int>(done);
}
