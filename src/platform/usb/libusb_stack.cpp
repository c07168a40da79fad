// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/usb/libusb_stack.h"

#include <dirent.h>
#include <libusb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include "platform/text/utf8.h"

namespace platform::usb {

// Implements the UsbStack interface on libusb: it lists the bus, reads descriptors and strings,
// claims a device's still-image interface as a port and moves data through pipes. A caller walks
// the devices, inspects attributes and interfaces, then goes through createPort(), allocPipe() and
// the transfer calls. The opaque handles it holds are addresses of elements stored here, so
// devices are kept after they leave the bus, and descriptors are loaded once per device. A
// device's libusb handle is shared between string reading and the port, and is closed when no port
// needs it.
long UsbErrorFromLibusb(int libusb_error) {
    switch (libusb_error) {
    case LIBUSB_SUCCESS: return kUsbErrNone;
    case LIBUSB_ERROR_TIMEOUT: return kUsbErrTimeout;
    case LIBUSB_ERROR_PIPE: return kUsbErrStall;
    case LIBUSB_ERROR_OVERFLOW: return kUsbErrOverflow;
    case LIBUSB_ERROR_NO_DEVICE: return kUsbErrNoDevice;
    case LIBUSB_ERROR_BUSY: return kUsbErrBusy;
    case LIBUSB_ERROR_ACCESS: return kUsbErrAccess;
    case LIBUSB_ERROR_NOT_FOUND: return kUsbErrNotFound;
    case LIBUSB_ERROR_NO_MEM: return kUsbErrNoMem;
    case LIBUSB_ERROR_INVALID_PARAM: return kUsbErrInvalid;
    case LIBUSB_ERROR_NOT_SUPPORTED: return kUsbErrNotSupported;
    default: return kUsbErrIo;  // IO, INTERRUPTED, OTHER
    }
}

namespace {

constexpr uint8_t kStillImageClass = 6;
constexpr uint16_t kCanonVendor = 0x04A9;  // the only vendor the search lists
constexpr unsigned kControlTimeoutMs = 1000;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kGetInterfaceRequestType = 0x81;  // IN, standard, to an interface

struct LDevice;
struct LConfig;
struct LPort;

struct LEndpoint {
    // Points into the descriptor block owned by LConfig::desc and is valid only as long as that
    // block.
    const libusb_endpoint_descriptor* desc = nullptr;
};

// One alternate setting of an interface; its address is what callers hold as a UsbInterface. The
// config pointer and interface_index lead from it to its sibling settings.
struct LSetting {
    LConfig* config = nullptr;
    // The position in the configuration's interface array, which need not equal bInterfaceNumber.
    int interface_index = 0;
    const libusb_interface_descriptor* desc = nullptr;
    std::vector<LEndpoint> endpoints;
};

struct LConfig {
    LDevice* device = nullptr;
    // Owned: the stack's destructor frees it, and with it what the settings and endpoints point
    // to.
    libusb_config_descriptor* desc = nullptr;
    // Filled once by loadConfigs() and not resized afterwards, since growing a vector would move
    // settings whose addresses callers hold.
    std::vector<std::vector<LSetting>> settings;  // [interface index][setting index]
    std::vector<int> last_set;                    // setting index last switched to, per interface
};

struct LDevice {
    // Holds a reference of its own, taken in refresh(). While it is held, libusb cannot reuse the
    // address for another device, so comparing pointers is enough to recognise a device.
    libusb_device* dev = nullptr;
    libusb_device_descriptor desc = {};
    // False once the last walk no longer found the device. The entry stays for callers that still
    // hold its handle, but openHandle() refuses to open it anew.
    bool present = true;
    libusb_device_handle* handle = nullptr;
    LPort* port = nullptr;
    bool configs_loaded = false;
    std::list<LConfig> configs;  // stable addresses for the handles
};

// An interface this program has claimed. A device has at most one, linked both ways through
// LDevice::port, and deletePort() undoes the claim.
struct LPort {
    LDevice* device = nullptr;
    int interface_number = 0;
    // Set only when createPort() itself detached the kernel driver, so that deletePort() gives
    // back just what was taken.
    bool driver_detached = false;
};

struct LPipe {
    LPort* port = nullptr;  // null once the port is gone
    uint8_t address = 0;
    TransferType type = TransferType::Control;
    PipeAttrs attrs;
    bool halted = false;  // the endpoint stalled; cleared before the next transfer
};

// The public handle types serve only as names for these addresses. Nothing checks the cast, so a
// handle must go back to the type it was made from; null stays null.
template <typename T, typename H>
T* from(H* handle) {
    return reinterpret_cast<T*>(handle);
}
template <typename H, typename T>
H* to(T* object) {
    return reinterpret_cast<H*>(object);
}

std::string NodePath(libusb_device* dev) {
    char path[40];
    // Bus 1, address 12 gives /dev/bus/usb/001/012.
    snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(dev), libusb_get_device_address(dev));
    return path;
}

// Appends one code point as UTF-8. Control characters become '?' so that a
// device string cannot carry terminal or log style codes.
void AppendShown(std::string& out, uint32_t cp) { text::AppendUtf8(out, cp < 0x20 || cp == 0x7F ? '?' : cp); }

// A string descriptor as UTF-8; empty when the index is 0 or the reply is
// malformed. *error gets the libusb code of a failed request.
std::string ReadStringDescriptor(libusb_device_handle* handle, uint8_t index, int* error) {
    if (index == 0) return {};
    // A descriptor states its length in one byte, so 255 bytes hold the longest.
    unsigned char buf[255];
    // String index 0 holds the language ids the device offers; the first of them is used to ask
    // for the text itself.
    int got = libusb_get_string_descriptor(handle, 0, 0, buf, sizeof buf);
    if (got < 0) {
        *error = got;
        return {};
    }
    // Two header bytes and one two-byte language id are the least that is usable.
    if (got < 4 || buf[0] < 4 || buf[1] != LIBUSB_DT_STRING) return {};
    // Little-endian: the bytes 09 04 give 0x0409.
    uint16_t lang = uint16_t(buf[2] | (buf[3] << 8));
    got = libusb_get_string_descriptor(handle, index, lang, buf, sizeof buf);
    if (got < 0) {
        *error = got;
        return {};
    }
    if (got < 2 || buf[1] != LIBUSB_DT_STRING) return {};
    int length = std::min<int>(got, buf[0]);  // only what both claims and arrived
    std::string out;
    // The text is UTF-16LE after a two-byte header. A length of 8 gives units at 2, 4 and 6; an
    // odd byte at the end is ignored.
    for (int i = 2; i + 1 < length; i += 2) {
        uint32_t unit = uint32_t(buf[i] | (buf[i + 1] << 8));
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            uint32_t low = uint32_t(buf[i + 2] | (buf[i + 3] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendShown(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Together with the loop's own step this passes both halves of the pair.
                i += 2;
                continue;
            }
        }
        if (unit == 0) break;
        // Half a surrogate pair is no character, so it is shown as U+FFFD; the unit after it is
        // still read on its own.
        AppendShown(out, (unit >= 0xD800 && unit < 0xE000) ? 0xFFFD : unit);
    }
    return out;
}

// The interface's current setting as the kernel keeps it in sysfs, or -1.
int SysfsAlternate(libusb_device* dev, uint8_t configuration, int interface_number) {
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
    // A root hub has depth 0 and an error is negative; neither leads to a path of this form.
    if (depth <= 0) return -1;
    // Appended piece by piece: chains of operator+ trip GCC 12's -Wrestrict.
    std::string path = "/sys/bus/usb/devices/";
    // Bus 1, ports 2 and 4, configuration 1 and interface 0 give
    // /sys/bus/usb/devices/1-2.4:1.0/bAlternateSetting.
    path += std::to_string(libusb_get_bus_number(dev));
    path += '-';
    for (int i = 0; i < depth; ++i) {
        if (i) path += '.';
        path += std::to_string(ports[i]);
    }
    path += ':';
    path += std::to_string(configuration);
    path += '.';
    path += std::to_string(interface_number);
    path += "/bAlternateSetting";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return -1;
    int alt = -1;
    // The descriptor field is one byte wide, so other values are treated as unreadable. The -1
    // matches no setting, which sends currentSetting() to its fallback.
    if (fscanf(f, "%d", &alt) != 1 || alt < 0 || alt > 255) alt = -1;
    fclose(f);
    return alt;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    // Character devices are compared by device number, so that a second node for the same device
    // matches too; other files are compared by file system and inode.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process (other than this one) that has the device node open, as
// "name (pid N)", or empty. Only processes whose fds we may read are seen,
// which covers the user's own desktop services.
std::string FindHolder(const std::string& node) {
    struct stat target;
    if (stat(node.c_str(), &target) != 0) return {};
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    std::string holder;
    const long self = long(getpid());
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // Only all-digit names are processes; an entry such as "self" leaves *end on a letter and
        // is skipped.
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        // The directory of another user's process cannot normally be opened, and a process may end
        // during the walk. Both are passed over.
        if (!fds) continue;
        bool found = false;
        while (dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            struct stat st;
            // stat() follows the link in /proc to the open file itself, which is what must be
            // compared with the node.
            if (stat((fd_dir + "/" + fd->d_name).c_str(), &st) == 0 && SameFile(st, target)) {
                found = true;
                break;
            }
        }
        closedir(fds);
        if (!found) continue;
        char name[64] = "";
        if (FILE* comm = fopen((std::string("/proc/") + entry->d_name + "/comm").c_str(), "r")) {
            if (!fgets(name, sizeof name, comm)) name[0] = '\0';
            fclose(comm);
        }
        // The kernel ends comm with a line feed, which would otherwise split the message.
        name[strcspn(name, "\n")] = '\0';
        holder = std::string(name[0] ? name : "a process") + " (pid " + entry->d_name + ")";
        // A holder named gvfsd-gphoto2 with pid 812 is reported as "gvfsd-gphoto2 (pid 812)"
        // followed by this hint.
        if (strstr(name, "gvfs")) holder += ", the desktop's photo import, which has it mounted";
        break;
    }
    closedir(proc);
    return holder;
}

// The members have no lock, and lockDevice() does nothing, so calls that read or change the lists
// must not overlap.
class LibusbStack final : public UsbStack {
public:
    // Order matters: ports go first, because releasing an interface needs the open handle. Handles
    // are closed before their devices are unreferenced, and the context goes last, since
    // libusb_exit() expects nothing to be open.
    ~LibusbStack() override {
        while (!m_ports.empty()) deletePort(to<UsbPort>(&m_ports.front()));
        for (auto& device : m_devices) {
            if (device.handle) libusb_close(device.handle);
            for (auto& config : device.configs) libusb_free_config_descriptor(config.desc);
            libusb_unref_device(device.dev);
        }
        if (m_ctx && m_hotplug) libusb_hotplug_deregister_callback(m_ctx, m_hotplugHandle);
        if (m_changeFd >= 0) close(m_changeFd);
        if (m_ctx) libusb_exit(m_ctx);
    }

    const char* serviceName() const override { return "libusb-1.0"; }

    bool open() override {
        // libusb initialises on a machine without USB too; the service is
        // only there when the system has a USB subsystem.
        if (access("/sys/bus/usb", F_OK) != 0 && access("/dev/bus/usb", F_OK) != 0) return false;
        if (libusb_init(&m_ctx) != LIBUSB_SUCCESS) {
            // Null marks a stack that is not open; refresh() and the destructor test for it.
            m_ctx = nullptr;
            return false;
        }
        libusb_set_option(m_ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
            // The flags are 0, so devices already plugged in raise no event; m_heard starts out
            // true to cover them. If registration fails, m_hotplug stays false and busChanged()
            // asks for a walk at each call.
            m_hotplug = libusb_hotplug_register_callback(m_ctx, events, 0, kCanonVendor, LIBUSB_HOTPLUG_MATCH_ANY,
                                                         LIBUSB_HOTPLUG_MATCH_ANY, HotplugEvent, this,
                                                         &m_hotplugHandle) == LIBUSB_SUCCESS;
        }
        return true;
    }

    bool busChanged() override {
        if (!m_hotplug) return true;
        // Callbacks run inside event handling; this only takes what is
        // already there.
        timeval now{0, 0};
        libusb_handle_events_timeout_completed(m_ctx, &now, nullptr);
        // Now and then a walk anyway, in case an event went missing.
        if (++m_quietCalls >= kWalkEvery) m_heard = true;
        // With no events, four calls in a row return false and the fifth returns true, because the
        // count then reaches kWalkEvery.
        if (!m_heard) return false;
        m_heard = false;
        m_quietCalls = 0;
        return true;
    }

    // libusb's own descriptors, as they are before a device is opened (its
    // event and hotplug notifications), behind one epoll descriptor.
    int changeFd() override {
        if (!m_hotplug) return -1;
        // Made once and kept. The stack closes it in its destructor, so a caller may wait on it
        // but must not close it.
        if (m_changeFd >= 0) return m_changeFd;
        const libusb_pollfd** fds = libusb_get_pollfds(m_ctx);
        if (!fds) return -1;
        m_changeFd = epoll_create1(EPOLL_CLOEXEC);
        // When epoll_create1() fails the loop is skipped and -1 is returned; a later call tries
        // again.
        for (int i = 0; m_changeFd >= 0 && fds[i]; ++i) {
            epoll_event e{};
            e.events = (fds[i]->events & POLLIN ? EPOLLIN : 0u) | (fds[i]->events & POLLOUT ? EPOLLOUT : 0u);
            e.data.fd = fds[i]->fd;
            epoll_ctl(m_changeFd, EPOLL_CTL_ADD, fds[i]->fd, &e);
        }
        libusb_free_pollfds(fds);
        return m_changeFd;
    }

    void lockDeviceList() override {
        refresh();
        // Set after the walk, so that the list is fresh and then stays fixed: nextDevice() and
        // findDevice() do not refresh while it is set.
        m_listLocked = true;
    }
    void unlockDeviceList() override { m_listLocked = false; }

    UsbDevice* nextDevice(UsbDevice* previous) override {
        // Without the lock only an empty list triggers a walk; otherwise the last one read is
        // used, even if the bus has changed since.
        if (!m_listLocked && m_order.empty()) refresh();
        if (!previous) return m_order.empty() ? nullptr : to<UsbDevice>(m_order.front());
        auto it = std::find(m_order.begin(), m_order.end(), from<LDevice>(previous));
        // A previous device that is no longer listed ends the walk, as the last device does.
        if (it == m_order.end() || ++it == m_order.end()) return nullptr;
        return to<UsbDevice>(*it);
    }

    void lockDevice(UsbDevice*) override {}
    void unlockDevice(UsbDevice*) override {}

    DeviceAttrs deviceAttrs(UsbDevice* device) override {
        clearError();
        DeviceAttrs attrs;
        LDevice* d = from<LDevice>(device);
        if (!d) return attrs;
        attrs.vendor = d->desc.idVendor;
        attrs.product = d->desc.idProduct;
        attrs.bus = libusb_get_bus_number(d->dev);
        uint8_t ports[7];  // USB allows at most seven tiers
        const int depth = libusb_get_port_numbers(d->dev, ports, sizeof ports);
        // The port numbers lead from the root hub to the device; they stay empty for a root hub or
        // on an error.
        if (depth > 0) attrs.ports.assign(ports, ports + depth);
        loadConfigs(*d);
        for (auto& config : d->configs) attrs.configurations.push_back(to<UsbConfiguration>(&config));
        // With no string indexes there is nothing to read, so the device is not opened.
        if (!d->desc.iManufacturer && !d->desc.iProduct && !d->desc.iSerialNumber) return attrs;
        // Reading strings means opening the device: the user's other
        // devices are left alone, since no other vendor can be a camera.
        if (d->desc.idVendor != kCanonVendor) return attrs;
        // A permission failure shows here already: the device is still
        // listed, without its strings.
        bool opened_here = !d->handle;
        int r = openHandle(*d);
        if (r != LIBUSB_SUCCESS) {
            fail(r, r == LIBUSB_ERROR_ACCESS ? permissionReason(*d) : std::string());
            return attrs;
        }
        int error = 0;
        attrs.manufacturer = ReadStringDescriptor(d->handle, d->desc.iManufacturer, &error);
        attrs.product_name = ReadStringDescriptor(d->handle, d->desc.iProduct, &error);
        attrs.serial = ReadStringDescriptor(d->handle, d->desc.iSerialNumber, &error);
        // A handle that was open before this call is left as it was.
        if (opened_here) closeIdleHandle(*d);
        return attrs;
    }

    std::vector<UsbInterface*> interfaces(UsbConfiguration* configuration) override {
        std::vector<UsbInterface*> out;
        LConfig* c = from<LConfig>(configuration);
        if (!c) return out;
        for (size_t i = 0; i < c->settings.size(); ++i) {
            auto& settings = c->settings[i];
            if (settings.empty()) continue;
            // One entry per interface, namely its current setting; interfaceAttrs() lists the
            // others as alternates. Interfaces without settings are left out, so a position in the
            // result is not always the interface index.
            out.push_back(to<UsbInterface>(&settings[currentSetting(*c, int(i))]));
        }
        return out;
    }

    InterfaceAttrs interfaceAttrs(UsbInterface* interface) override {
        InterfaceAttrs attrs;
        LSetting* s = from<LSetting>(interface);
        if (!s) return attrs;
        attrs.number = s->desc->bInterfaceNumber;
        attrs.interface_class = s->desc->bInterfaceClass;
        attrs.subclass = s->desc->bInterfaceSubClass;
        attrs.protocol = s->desc->bInterfaceProtocol;
        attrs.num_endpoints = s->desc->bNumEndpoints;
        attrs.alternate_setting = s->desc->bAlternateSetting;
        for (auto& other : s->config->settings[s->interface_index])
            if (&other != s) attrs.alternates.push_back(to<UsbInterface>(&other));
        for (auto& endpoint : s->endpoints) attrs.endpoints.push_back(to<UsbEndpoint>(&endpoint));
        return attrs;
    }

    EndpointAttrs endpointAttrs(UsbEndpoint* endpoint) override {
        EndpointAttrs attrs;
        LEndpoint* e = from<LEndpoint>(endpoint);
        if (!e) return attrs;
        attrs.address = e->desc->bEndpointAddress;
        attrs.type = TransferType(e->desc->bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
        // The low 11 bits are the packet size; the bits above them count extra transactions at
        // high speed. 0x1400 gives 0x400, or 1024 bytes.
        attrs.max_packet_size = e->desc->wMaxPacketSize & 0x7FF;
        attrs.is_in = (e->desc->bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        return attrs;
    }

    UsbDevice* findDevice(UsbDevice* start, uint32_t vendor, uint32_t product) override {
        if (!m_listLocked) refresh();
        auto it = m_order.begin();
        // The search goes on after start, so passing the last match back finds the next one. A
        // start that has left the list gives null.
        if (start) {
            it = std::find(m_order.begin(), m_order.end(), from<LDevice>(start));
            if (it != m_order.end()) ++it;
        }
        for (; it != m_order.end(); ++it)
            if ((*it)->desc.idVendor == vendor && (*it)->desc.idProduct == product) return to<UsbDevice>(*it);
        return nullptr;
    }

    // The block is zeroed. Size 0 still allocates one byte, so that null means only that memory
    // ran out.
    void* allocVec(size_t size) override { return calloc(1, size ? size : 1); }
    void freeVec(void* block) override { free(block); }

    // Checks, opens, detaches the kernel driver and claims, in that order. A failure undoes the
    // steps already taken and leaves its code and text for lastError() and lastErrorReason().
    UsbPort* createPort(UsbDevice* device) override {
        clearError();
        LDevice* d = from<LDevice>(device);
        if (!d) return failNull<UsbPort>(LIBUSB_ERROR_INVALID_PARAM);
        if (!d->present) return failNull<UsbPort>(LIBUSB_ERROR_NO_DEVICE);
        if (d->port) return failNull<UsbPort>(LIBUSB_ERROR_BUSY, "the camera is already open in this program");
        loadConfigs(*d);
        // Only the first interface of the first loaded configuration is considered, in its first
        // setting.
        if (d->configs.empty() || d->configs.front().settings.empty() || d->configs.front().settings.front().empty())
            return failNull<UsbPort>(LIBUSB_ERROR_NOT_FOUND, "the device has no interface to open");
        const libusb_interface_descriptor* first = d->configs.front().settings.front().front().desc;
        if (first->bInterfaceClass != kStillImageClass) {
            // Never unbind another driver (mass storage, a printer) from the
            // user's device.
            char reason[160];
            snprintf(reason, sizeof reason,
                     "the device's first interface is not a still-image interface (class %u), "
                     "so it is left to its driver",
                     first->bInterfaceClass);
            return failNull<UsbPort>(LIBUSB_ERROR_NOT_SUPPORTED, reason);
        }
        int r = openHandle(*d);
        if (r != LIBUSB_SUCCESS)
            return failNull<UsbPort>(r, r == LIBUSB_ERROR_ACCESS ? permissionReason(*d) : std::string());

        const int number = first->bInterfaceNumber;
        bool detached = false;
        // Only 1 means that a driver is bound. An error here does not stop the attempt, since
        // claiming the interface gives the deciding answer.
        if (libusb_kernel_driver_active(d->handle, number) == 1) {
            r = libusb_detach_kernel_driver(d->handle, number);
            // Not found means that the driver went away between the two calls; the claim can go
            // ahead, and there is nothing to attach again later.
            if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NOT_FOUND) {
                closeIdleHandle(*d);
                return failNull<UsbPort>(r, r == LIBUSB_ERROR_ACCESS
                                                ? permissionReason(*d)
                                                : "a kernel driver holds the camera and could not be detached");
            }
            detached = r == LIBUSB_SUCCESS;
        }
        r = libusb_claim_interface(d->handle, number);
        if (r != LIBUSB_SUCCESS) {
            std::string reason;
            if (r == LIBUSB_ERROR_BUSY) {
                // The claim reports only that the interface is busy, so /proc is searched for a
                // name to show the user.
                std::string holder = FindHolder(NodePath(d->dev));
                reason = holder.empty() ? "the camera is held by another program"
                                        : "the camera is held by another program: " + holder;
            } else if (r == LIBUSB_ERROR_ACCESS) {
                reason = permissionReason(*d);
            }
            // Done while the handle is still open, because attaching needs it; the device is left
            // with its driver as before.
            if (detached) libusb_attach_kernel_driver(d->handle, number);
            closeIdleHandle(*d);
            return failNull<UsbPort>(r, reason);
        }
        // Recorded only after the claim has succeeded. Until then d->port is null, which is what
        // lets closeIdleHandle() close the handle on the failure paths.
        m_ports.push_back(LPort{d, number, detached});
        d->port = &m_ports.back();
        return to<UsbPort>(d->port);
    }

    void deletePort(UsbPort* port) override {
        LPort* p = from<LPort>(port);
        if (!p) return;
        // Pipes may outlive their port. Cutting the link makes later transfers return
        // kUsbErrInvalid instead of using a closed handle, and freePipe() still works.
        for (auto& pipe : m_pipes)
            if (pipe.port == p) pipe.port = nullptr;
        LDevice* d = p->device;
        if (d->handle) {
            // Released first, because a kernel driver cannot bind to an interface that is still
            // claimed.
            libusb_release_interface(d->handle, p->interface_number);
            if (p->driver_detached) libusb_attach_kernel_driver(d->handle, p->interface_number);
        }
        // Cleared before closeIdleHandle(), which keeps the handle open for as long as a port is
        // set.
        d->port = nullptr;
        closeIdleHandle(*d);
        m_ports.remove_if([p](const LPort& q) { return &q == p; });
    }

    UsbPipe* allocPipe(UsbDevice* device, UsbPort* port, UsbEndpoint* endpoint) override {
        clearError();
        LDevice* d = from<LDevice>(device);
        LPort* p = from<LPort>(port);
        if (!d || !p || p->device != d) return failNull<UsbPipe>(LIBUSB_ERROR_INVALID_PARAM);
        LPipe pipe;
        pipe.port = p;
        // Without an endpoint the pipe keeps the defaults, control type and address 0. Such a pipe
        // serves setAlternateSetting(); run() refuses it.
        if (LEndpoint* e = from<LEndpoint>(endpoint)) {
            pipe.address = e->desc->bEndpointAddress;
            pipe.type = TransferType(e->desc->bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
        }
        m_pipes.push_back(pipe);
        return to<UsbPipe>(&m_pipes.back());
    }

    void freePipe(UsbPipe* pipe) override {
        LPipe* p = from<LPipe>(pipe);
        // Compares addresses only, so null or a pipe already freed removes nothing.
        m_pipes.remove_if([p](const LPipe& q) { return &q == p; });
    }

    void setPipeAttrs(UsbPipe* pipe, const PipeAttrs& attrs) override {
        if (LPipe* p = from<LPipe>(pipe)) p->attrs = attrs;
    }

    long setAlternateSetting(UsbPipe* control, UsbInterface* setting) override {
        LPipe* p = from<LPipe>(control);
        LSetting* s = from<LSetting>(setting);
        // The setting must belong to the device behind the pipe; otherwise the request would use
        // another device's interface number.
        if (!p || !p->port || !s || s->config->device != p->port->device) return kUsbErrInvalid;
        int r = libusb_set_interface_alt_setting(p->port->device->handle, s->desc->bInterfaceNumber,
                                                 s->desc->bAlternateSetting);
        if (r == LIBUSB_SUCCESS) {
            auto& settings = s->config->settings[s->interface_index];
            // Stores the position among the settings, not bAlternateSetting, and only after
            // success. currentSetting() falls back on it when the real value cannot be read.
            s->config->last_set[s->interface_index] = int(s - settings.data());
        }
        return UsbErrorFromLibusb(r);
    }

    long transfer(UsbPipe* pipe, void* buffer, size_t length, size_t* actual) override {
        LPipe* p = from<LPipe>(pipe);
        unsigned timeout = 0;  // libusb: no time-out
        // libusb takes 0 as waiting forever, so a requested limit of 0 ms becomes 1 ms.
        if (p && p->attrs.nak_timeout) timeout = std::max<uint32_t>(p->attrs.nak_timeout_ms, 1);
        return run(p, buffer, length, actual, timeout);
    }

    long transferTimeout(UsbPipe* pipe, void* buffer, size_t length, size_t* actual, uint32_t timeout_ms) override {
        return run(from<LPipe>(pipe), buffer, length, actual, std::max<uint32_t>(timeout_ms, 1));
    }

    long lastError() const override { return m_lastError; }
    std::string lastErrorReason() const override { return m_reason; }

private:
    long run(LPipe* p, void* buffer, size_t length, size_t* actual, unsigned timeout) {
        size_t dummy;
        if (!actual) actual = &dummy;
        *actual = 0;
        if (!p || !p->port) return kUsbErrInvalid;
        if (p->type != TransferType::Bulk && p->type != TransferType::Interrupt) return kUsbErrNotSupported;
        // libusb takes the length as an int, so more than INT_MAX bytes cannot be passed on. A
        // null buffer is accepted only for an empty transfer.
        if (length > size_t(INT_MAX) || (!buffer && length)) return kUsbErrInvalid;
        libusb_device_handle* handle = p->port->device->handle;
        // A stall is cleared at the next transfer rather than when it happens, so the caller sees
        // it first. If clearing fails the flag stays set, no data moves and the next call tries
        // again.
        if (p->halted) {
            int r = libusb_clear_halt(handle, p->address);
            if (r != LIBUSB_SUCCESS) return UsbErrorFromLibusb(r);
            p->halted = false;
        }
        // Bytes can arrive before a failure: a time-out after 512 of 4096 bytes returns
        // kUsbErrTimeout with *actual at 512.
        int got = 0;
        auto* data = static_cast<unsigned char*>(buffer);
        int r = p->type == TransferType::Bulk
                    ? libusb_bulk_transfer(handle, p->address, data, int(length), &got, timeout)
                    : libusb_interrupt_transfer(handle, p->address, data, int(length), &got, timeout);
        *actual = got > 0 ? size_t(got) : 0;
        if (r == LIBUSB_ERROR_PIPE) p->halted = true;
        return UsbErrorFromLibusb(r);
    }

    void refresh() {
        if (!m_ctx) return;
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(m_ctx, &list);
        // All entries are marked absent, then those found are marked present. If the list cannot
        // be read, n is negative, the loop does not run and the bus counts as empty.
        for (auto& device : m_devices) device.present = false;
        m_order.clear();
        for (ssize_t i = 0; i < n; ++i) {
            auto it =
                std::find_if(m_devices.begin(), m_devices.end(), [&](const LDevice& d) { return d.dev == list[i]; });
            if (it == m_devices.end()) {
                LDevice device;
                // A device whose descriptor cannot be read is not recorded, so the next walk tries
                // it again.
                if (libusb_get_device_descriptor(list[i], &device.desc) != LIBUSB_SUCCESS) continue;
                device.dev = libusb_ref_device(list[i]);
                m_devices.push_back(std::move(device));
                it = std::prev(m_devices.end());
            }
            it->present = true;
            // The address stays good while entries are added, because m_devices is a list; a
            // vector would move its elements.
            m_order.push_back(&*it);
        }
        // The 1 drops the references that came with the list; recorded devices live on through the
        // one taken above.
        if (n >= 0) libusb_free_device_list(list, 1);
    }

    void loadConfigs(LDevice& d) {
        if (d.configs_loaded) return;
        // Set before reading, so a configuration that fails is not asked for again. It is skipped,
        // and configs may then hold fewer entries than bNumConfigurations.
        d.configs_loaded = true;
        for (uint8_t i = 0; i < d.desc.bNumConfigurations; ++i) {
            libusb_config_descriptor* desc = nullptr;
            if (libusb_get_config_descriptor(d.dev, i, &desc) != LIBUSB_SUCCESS) continue;
            // Created in its final place in the list, because each setting keeps a pointer to it.
            LConfig& config = d.configs.emplace_back();
            config.device = &d;
            config.desc = desc;
            config.settings.resize(desc->bNumInterfaces);
            config.last_set.assign(desc->bNumInterfaces, 0);
            for (uint8_t k = 0; k < desc->bNumInterfaces; ++k) {
                const libusb_interface& interface = desc->interface[k];
                for (int a = 0; a < interface.num_altsetting; ++a) {
                    LSetting setting;
                    setting.config = &config;
                    setting.interface_index = k;
                    setting.desc = &interface.altsetting[a];
                    for (uint8_t e = 0; e < setting.desc->bNumEndpoints; ++e)
                        setting.endpoints.push_back(LEndpoint{&setting.desc->endpoint[e]});
                    // Settings may still move while the vector grows; their addresses are handed
                    // out only after loading has finished.
                    config.settings[k].push_back(std::move(setting));
                }
            }
        }
    }

    // The setting in use. A request to an interface that this program has
    // not claimed would make usbfs claim it behind the owner's back (or
    // fail when another program has it), so GET_INTERFACE is asked only of
    // the still-image interface this program has claimed; before that the
    // kernel's record in sysfs tells, and a single setting is always current.
    int currentSetting(LConfig& config, int index) {
        auto& settings = config.settings[index];
        if (settings.size() < 2 || settings.front().desc->bInterfaceClass != kStillImageClass)
            return config.last_set[index];
        const int number = settings.front().desc->bInterfaceNumber;
        LDevice& d = *config.device;
        int alt = -1;
        // A port on this very interface proves the claim, and the open handle is then there to ask
        // with.
        if (d.port && d.port->interface_number == number && d.handle) {
            unsigned char reply = 0;
            // Exactly one byte is a valid answer; with anything else alt stays -1 and the last
            // setting switched to is used.
            if (libusb_control_transfer(d.handle, kGetInterfaceRequestType, kGetInterface, 0, uint16_t(number), &reply,
                                        1, kControlTimeoutMs) == 1)
                alt = reply;
        } else {
            alt = SysfsAlternate(d.dev, config.desc->bConfigurationValue, number);
        }
        // Turns the setting number into an index: with settings numbered 0 and 2, an answer of 2
        // gives index 1.
        for (size_t i = 0; i < settings.size(); ++i)
            if (settings[i].desc->bAlternateSetting == alt) return int(i);
        return config.last_set[index];
    }

    int openHandle(LDevice& d) {
        // An open handle is reused, so strings can be read while a port is open.
        if (d.handle) return LIBUSB_SUCCESS;
        if (!d.present) return LIBUSB_ERROR_NO_DEVICE;
        return libusb_open(d.dev, &d.handle);
    }

    void closeIdleHandle(LDevice& d) {
        // Does nothing while a port uses the handle, so a caller need not check for one first.
        if (d.handle && !d.port) {
            libusb_close(d.handle);
            d.handle = nullptr;
        }
    }

    std::string permissionReason(LDevice& d) const {
        return "no permission to use the camera (" + NodePath(d.dev) +
               "); install the udev rule 70-snapdeck.rules and plug the camera in again";
    }

    void clearError() {
        m_lastError = kUsbErrNone;
        m_reason.clear();
    }
    void fail(int libusb_error, std::string reason = {}) {
        m_lastError = UsbErrorFromLibusb(libusb_error);
        // Replaces the earlier text even when the new one is empty, so that a reason does not
        // stand beside another failure's code.
        m_reason = std::move(reason);
    }
    template <typename H>
    H* failNull(int libusb_error, std::string reason = {}) {
        fail(libusb_error, std::move(reason));
        return nullptr;
    }

    libusb_context* m_ctx = nullptr;
    static int HotplugEvent(libusb_context*, libusb_device*, libusb_hotplug_event, void* self) {
        // Only notes that something changed. It runs inside libusb's event handling, so the walk
        // is left to a later refresh().
        static_cast<LibusbStack*>(self)->m_heard = true;
        return 0;  // stay registered
    }

    static constexpr int kWalkEvery = 5;  // calls of busChanged()
    bool m_hotplug = false;
    int m_changeFd = -1;
    libusb_hotplug_callback_handle m_hotplugHandle = 0;
    // True at the start, so the first busChanged() reports a change and the caller reads the bus
    // once.
    bool m_heard = true;
    int m_quietCalls = 0;
    std::list<LDevice> m_devices;   // every device seen, for the stack's lifetime
    std::vector<LDevice*> m_order;  // the bus as last read
    // Lists, here and for the pipes, because element addresses are the callers' handles and must
    // survive adding and removing others.
    std::list<LPort> m_ports;
    std::list<LPipe> m_pipes;
    bool m_listLocked = false;
    long m_lastError = kUsbErrNone;
    std::string m_reason;
};

}  // namespace

// The stack comes back unopened: until open() succeeds there is no context, refresh() does nothing
// and no device is listed.
std::unique_ptr<UsbStack> CreateLibusbStack() { return std::make_unique<LibusbStack>(); }

}  // namespace platform::usb
