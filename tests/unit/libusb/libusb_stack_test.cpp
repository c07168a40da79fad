// SPDX-License-Identifier: GPL-3.0-or-later
// The libusb stack against virtual devices on an emulated bus: libusb
// itself runs unmodified, umockdev fakes sysfs and usbfs, and the bridge
// answers usbfs from the virtual camera.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "ptp/ptp.h"
#include "core/camera/capture.h"
#include "core/camera/download.h"
#include "core/camera/shooting_mode.h"
#include "log_capture.h"
#include "platform/usb/libusb_stack.h"
#include "core/usb/camera_session.h"
#include "core/usb/camera_watch.h"
#include "usbfs_bridge.h"
#include "vcam/virtual_bus.h"

using namespace platform::usb;

namespace {

// Changes just these two defaults. The result is a plain value, so a test can adjust it further,
// as those with initial_alternate or picture_bytes do, before it adds the camera.
vcam::CameraOptions QuietCamera() {
    vcam::CameraOptions options;
    options.button_seconds = 0;
    options.fps = 0;
    return options;
}

// A virtual bus on the emulated one, and the libusb stack over it.
class LibusbBus : public ::testing::Test {
protected:
    // m_bus is built from m_clock, which works because m_clock is declared, and so constructed,
    // first.
    LibusbBus() : m_clock(vcam::MakeManualClock()), m_bus(m_clock) {}

    // A device has to be known twice: the virtual bus owns it, and the bridge makes it visible to
    // libusb. The reference returned is used after further devices are added, so the bus must not
    // move its cameras.
    vcam::VirtualCamera& addCamera(const vcam::CameraOptions& options = QuietCamera()) {
        vcam::VirtualCamera& camera = m_bus.addCamera(options);
        m_bridge.add(camera.device());
        return camera;
    }
    vcam::VirtualDevice& addDecoy(vcam::Decoy decoy) {
        vcam::VirtualDevice& device = m_bus.addDecoy(decoy);
        m_bridge.add(device);
        return device;
    }
    // Call it after adding the devices: without one the emulated system has no USB bus, and open()
    // fails. A second call would destroy the stack behind the reference returned earlier. EXPECT
    // is used because a function that returns a value cannot contain ASSERT.
    UsbStack& openStack() {
        m_stack = CreateLibusbStack();
        EXPECT_TRUE(m_stack->open());
        return *m_stack;
    }

    // Declared so that the stack goes first, then the bridge, then the
    // devices it serves.
    std::shared_ptr<vcam::ManualClock> m_clock;
    vcam::VirtualBus m_bus;
    std::unique_ptr<vcam::VirtualDevice> m_device;  // a device of a test's own
    snapdeck_test::UsbfsBridge m_bridge;
    std::unique_ptr<UsbStack> m_stack;
};

TEST_F(LibusbBus, WalkReadsEveryAttributeOfTheCamera) {
    vcam::VirtualCamera& camera = addCamera();
    UsbStack& stack = openStack();
    // The list is locked for the walk and the device for reading its attributes; the locks are
    // released in the reverse order.
    stack.lockDeviceList();
    UsbDevice* device = stack.nextDevice(nullptr);
    ASSERT_NE(device, nullptr);
    // A null argument starts the walk, and a null result ends it: the camera is the only device.
    EXPECT_EQ(stack.nextDevice(device), nullptr);
    stack.lockDevice(device);
    DeviceAttrs attrs = stack.deviceAttrs(device);
    stack.unlockDevice(device);
    stack.unlockDeviceList();
    EXPECT_EQ(attrs.vendor, 0x04A9u);
    EXPECT_EQ(attrs.product, camera.device().model().product);
    EXPECT_EQ(attrs.manufacturer, "Canon Inc.");
    EXPECT_EQ(attrs.product_name, "Canon Virtual Camera");
    EXPECT_EQ(attrs.serial, camera.device().model().serial);
    EXPECT_EQ(attrs.bus, 1);
    EXPECT_EQ(attrs.ports.size(), 1u);  // on a root port
    ASSERT_EQ(attrs.configurations.size(), 1u);
    std::vector<UsbInterface*> interfaces = stack.interfaces(attrs.configurations[0]);
    ASSERT_EQ(interfaces.size(), 1u);
    InterfaceAttrs interface = stack.interfaceAttrs(interfaces[0]);
    // Class 6 is USB's still-image class, which PTP cameras use with one bulk endpoint each way
    // and an interrupt endpoint for events.
    EXPECT_EQ(interface.interface_class, 6);
    EXPECT_EQ(interface.num_endpoints, 3u);
    EXPECT_EQ(interface.alternate_setting, 0);
    ASSERT_EQ(interface.endpoints.size(), 3u);
    struct Expected {
        uint8_t address;
        TransferType type;
        uint32_t size;
        bool in;
    } expected[] = {{0x81, TransferType::Bulk, 512, true},
                    {0x02, TransferType::Bulk, 512, false},
                    {0x83, TransferType::Interrupt, 64, true}};
    // Bit 7 of an endpoint address gives the direction: 0x81 is endpoint 1 towards the host, 0x02
    // is endpoint 2 towards the camera.
    for (size_t i = 0; i < 3; ++i) {
        EndpointAttrs e = stack.endpointAttrs(interface.endpoints[i]);
        EXPECT_EQ(e.address, expected[i].address) << i;
        EXPECT_EQ(e.type, expected[i].type) << i;
        EXPECT_EQ(e.max_packet_size, expected[i].size) << i;
        EXPECT_EQ(e.is_in, expected[i].in) << i;
    }
}

}  // namespace

// ---- the stack on its own ----

TEST(LibusbService, IsTheDefaultStack) {
    // A null name, an empty one and the explicit "libusb" must all lead to the same stack. The
    // cast gives the list a single element type; a bare nullptr beside string literals would not
    // compile.
    for (const char* name : {static_cast<const char*>(nullptr), "", "libusb"}) {
        std::unique_ptr<UsbStack> stack = CreateUsbStack(name);
        ASSERT_NE(stack, nullptr) << (name ? name : "(unset)");
        EXPECT_STREQ(stack->serviceName(), "libusb-1.0");
        EXPECT_EQ(stack->serviceVersion(), 1u);
    }
}

TEST(LibusbService, IsMissingWithoutUsbSubsystem) {
    // The testbed's sysfs has no USB bus until a device is added.
    snapdeck_test::UsbfsBridge bridge;
    // The real directory would be found in place of the absent emulated one, and open() could then
    // succeed.
    if (access("/dev/bus/usb", F_OK) == 0) GTEST_SKIP() << "this machine's own /dev/bus/usb shows through";
    EXPECT_FALSE(CreateLibusbStack()->open());
}

// The mapping does not run backwards: LIBUSB_ERROR_IO, INTERRUPTED and OTHER all become kUsbErrIo.
// The texts are fixed here as well because they turn up in log lines, as in "PsdRead() Timeout
// (ioerr 1)".
TEST(LibusbService, MapsEveryLibusbError) {
    struct Row {
        int libusb;
        long stack;
        const char* text;
    } rows[] = {
        {LIBUSB_SUCCESS, kUsbErrNone, "No error"},
        {LIBUSB_ERROR_TIMEOUT, kUsbErrTimeout, "Timeout"},
        {LIBUSB_ERROR_PIPE, kUsbErrStall, "Endpoint stalled"},
        {LIBUSB_ERROR_OVERFLOW, kUsbErrOverflow, "Data overrun (babble)"},
        {LIBUSB_ERROR_NO_DEVICE, kUsbErrNoDevice, "No device (unplugged)"},
        {LIBUSB_ERROR_BUSY, kUsbErrBusy, "Device busy (held by another program)"},
        {LIBUSB_ERROR_ACCESS, kUsbErrAccess, "Access denied"},
        {LIBUSB_ERROR_NOT_FOUND, kUsbErrNotFound, "Not found"},
        {LIBUSB_ERROR_NO_MEM, kUsbErrNoMem, "Out of memory"},
        {LIBUSB_ERROR_INVALID_PARAM, kUsbErrInvalid, "Invalid parameter"},
        {LIBUSB_ERROR_NOT_SUPPORTED, kUsbErrNotSupported, "Not supported"},
        {LIBUSB_ERROR_IO, kUsbErrIo, "I/O error"},
        {LIBUSB_ERROR_INTERRUPTED, kUsbErrIo, "I/O error"},
        {LIBUSB_ERROR_OTHER, kUsbErrIo, "I/O error"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UsbErrorFromLibusb(row.libusb), row.stack) << libusb_error_name(row.libusb);
        EXPECT_STREQ(UsbErrorText(UsbErrorFromLibusb(row.libusb)), row.text) << libusb_error_name(row.libusb);
    }
}

// ---- discovery and opening, through the core ----

namespace {

// Fills in only the IDs, which is enough for InitPoseidon() to find the device in these tests. Two
// cameras of one model would give equal records.
CameraRecord RecordOf(vcam::VirtualDevice& device) {
    CameraRecord record;
    record.vendor = device.model().vendor;
    record.product = device.model().product;
    return record;
}

// A process that has the file open under a name of its own, as a photo
// import service holds a camera. Raw syscalls: the child of a threaded
// process must not take locks.
class Holder {
public:
    // Returns only once the child has reported through the pipe, so the file is already open when
    // a test goes on. If the pipe, the fork or the open fails, pid() is -1, which the test checks
    // for.
    Holder(const std::string& path, const char* name) {
        int ready[2];
        if (pipe(ready) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // The kernel keeps at most 15 characters of this name; "photo-import" has 12 and stays
            // whole.
            prctl(PR_SET_NAME, name);
            long fd = syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK);
            char ok = fd >= 0 ? 1 : 0;
            syscall(SYS_write, ready[1], &ok, 1);
            // The child must never return from here, or it would run the rest of the test a second
            // time. It ends by the SIGKILL from stop().
            for (;;) pause();
        }
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // below return 0 instead of blocking for good.
        close(ready[1]);
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || !ok) stop();
        close(ready[0]);
    }
    ~Holder() { stop(); }
    pid_t pid() const { return m_pid; }

private:
    // Can be called twice, from the constructor and again from the destructor. The check on m_pid
    // matters: kill() with -1 would signal every process this user may signal, and with 0 the
    // whole process group. waitpid() then collects the child, so no zombie remains.
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t m_pid = -1;
};

}  // namespace

TEST_F(LibusbBus, DeviceStringsComeAsUtf8WithoutControlCodes) {
    // A log line must not carry a device's escape codes into the log
    // window's styling.
    vcam::DeviceModel model;
    model.product = 0x1234;
    // Written as two literals because a hex escape takes in every hex digit that follows: "\x1b3"
    // would be read as a single character code.
    model.manufacturer =
        "Canon\x1b"
        "3 Inc.";
    model.product_name = "Appareil \xe9t\xe9";  // one UTF-16 unit per byte: U+00E9
    // One empty configuration will do, as the test looks only at the strings of the device itself.
    model.configurations.push_back({});
    m_device = std::make_unique<vcam::VirtualDevice>(model, m_clock);
    m_bridge.add(*m_device);
    UsbStack& stack = openStack();
    UsbDevice* found = stack.findDevice(nullptr, 0x04A9, 0x1234);
    ASSERT_NE(found, nullptr);
    DeviceAttrs attrs = stack.deviceAttrs(found);
    // The escape character is replaced by "?", not dropped, and the "3" after it stays.
    EXPECT_EQ(attrs.manufacturer, "Canon?3 Inc.");
    EXPECT_EQ(attrs.product_name, "Appareil \u00e9t\u00e9");
    EXPECT_EQ(stack.lastError(), kUsbErrNone);
}

// Each decoy fails on a different point: the interface class, the vendor or the number of
// endpoints. They stand before and between the cameras, so the search has to carry on after
// turning one down.
TEST_F(LibusbBus, SearchListsOnlyCameras) {
    addDecoy(vcam::Decoy::CanonWithoutStillImage);
    vcam::VirtualCamera& first = addCamera();
    addDecoy(vcam::Decoy::OtherVendorStillImage);
    addDecoy(vcam::Decoy::WrongEndpointCount);
    vcam::VirtualCamera& second = addCamera();
    UsbStack& stack = openStack();
    LogCapture log;
    CameraList cameras;
    SearchCameras(stack, cameras);
    ASSERT_EQ(cameras.size(), 2u);
    for (const CameraRecord& record : cameras) {
        EXPECT_EQ(record.vendor, 0x04A9u);
        EXPECT_EQ(record.product, first.device().model().product);
        EXPECT_STREQ(record.manufacturer, "Canon Inc.");
        EXPECT_STREQ(record.productName, "Canon Virtual Camera");
    }
    // One line for each camera, and none for a device that was passed over.
    EXPECT_EQ(log.texts(kLogStd), std::vector<std::string>(2, "Found a 'Canon Inc. Canon Virtual Camera'"));
    // Same IDs: find walks on from the first to the second.
    UsbDevice* a = stack.findDevice(nullptr, 0x04A9, second.device().model().product);
    // The search resumes behind the device given, so passing the last match in is how a caller
    // steps through cameras with equal IDs; null ends the series.
    UsbDevice* b = stack.findDevice(a, 0x04A9, second.device().model().product);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(stack.findDevice(b, 0x04A9, second.device().model().product), nullptr);
}

TEST_F(LibusbBus, OpenDetachesTheStillImageDriverUntilClose) {
    vcam::VirtualCamera& camera = addCamera();
    m_bridge.setKernelDriver(camera.device(), "still-image-driver");
    UsbStack& stack = openStack();
    UsbLink* link = InitPoseidon(stack, RecordOf(camera.device()));
    ASSERT_NE(link, nullptr);
    // An empty name means that no kernel driver is bound. InitPoseidon() has to detach it, since
    // an interface bound to a driver cannot be claimed.
    EXPECT_EQ(m_bridge.kernelDriver(camera.device()), "");
    EXPECT_EQ(link->bulkIn.maxPacketSize, 512u);
    EXPECT_EQ(link->interruptIn.maxPacketSize, 64u);
    ExitPoseidon(link);
    // Closing the link gives the interface back to the driver that held it before.
    EXPECT_EQ(m_bridge.kernelDriver(camera.device()), "still-image-driver");
}

// The interface class has to be checked before any driver is detached: a disk whose driver was
// taken away would vanish from the system, even if the open then failed.
TEST_F(LibusbBus, LeavesAnotherDeviceClassToItsDriver) {
    vcam::VirtualDevice& storage = addDecoy(vcam::Decoy::CanonWithoutStillImage);
    m_bridge.setKernelDriver(storage, "usb-storage");
    UsbStack& stack = openStack();
    LogCapture log;
    EXPECT_EQ(InitPoseidon(stack, RecordOf(storage)), nullptr);
    EXPECT_EQ(m_bridge.kernelDriver(storage), "usb-storage");
    EXPECT_EQ(stack.lastError(), kUsbErrNotSupported);
    EXPECT_NE(stack.lastErrorReason().find("not a still-image interface"), std::string::npos)
        << stack.lastErrorReason();
    EXPECT_TRUE(log.contains("Can't init Digital-Camera"));
}

TEST_F(LibusbBus, ClaimBusyNamesTheHolder) {
    vcam::VirtualCamera& camera = addCamera();
    // Two things are needed here: the bridge makes the claim fail as busy, and the Holder is the
    // process the stack can find and name. The Holder has to be running before InitPoseidon()
    // looks for it.
    m_bridge.setClaimBusy(camera.device(), true);
    Holder holder(m_bridge.realNodePath(camera.device()), "photo-import");
    ASSERT_GT(holder.pid(), 0);
    UsbStack& stack = openStack();
    LogCapture log;
    EXPECT_EQ(InitPoseidon(stack, RecordOf(camera.device())), nullptr);
    EXPECT_EQ(stack.lastError(), kUsbErrBusy);
    const std::string reason =
        "the camera is held by another program: photo-import (pid " + std::to_string(holder.pid()) + ")";
    EXPECT_EQ(stack.lastErrorReason(), reason);
    // The reason comes first and the general failure after it, with no further error lines.
    EXPECT_EQ(log.texts(kLogError),
              (std::vector<std::string>{"Digital-Camera: " + reason, "Can't init Digital-Camera"}));
}

namespace {

// Runs check as a user without rights to the node: in this process when it
// is not root, else in a child that gives root up. Returns check's result.
int WithoutPermission(snapdeck_test::UsbfsBridge& testbed, vcam::VirtualDevice& device,
                      const std::function<int()>& check) {
    const std::string node = testbed.realNodePath(device);
    // Mode bits stop an ordinary user even on a file of his own, so removing them is enough. Root
    // passes them by, hence the child process below.
    if (geteuid() != 0) {
        chmod(node.c_str(), 0);
        return check();
    }
    // The child must still reach the testbed's sysfs, and create its
    // (emulated) uevent socket in the testbed.
    chmod(getenv("TMPDIR"), 0755);
    // 65534 is the ID customarily given to the user "nobody". The exit codes from 100 up belong to
    // this helper: 100 for rights not given up, 101 for a child that did not exit normally, 102
    // for this step. The check in use returns 0 to 9, so they cannot be confused.
    if (chown(testbed.rootDir().c_str(), 65534, 65534) != 0) return 102;
    chmod((testbed.rootDir() + "/ioctl" + testbed.devNode(device)).c_str(), 0777);
    chmod(node.c_str(), 0600);
    // fork() copies unwritten output buffers too; flushed now, their text cannot come out twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The groups go first and the user last: after setuid() the process no longer has the
        // right to change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        // _exit() skips the exit handlers and static destructors the child inherited, which would
        // otherwise act on the parent's test state.
        _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

}  // namespace

TEST_F(LibusbBus, WithoutPermissionTheCameraIsListedAndTheReasonGiven) {
    vcam::VirtualCamera& camera = addCamera();
    // Each failed step has its own exit code, so a failure says which.
    int failed = WithoutPermission(m_bridge, camera.device(), [&] {
        // Created inside the check, so that it runs with the reduced rights and, in the forked
        // case, belongs to the child alone.
        std::unique_ptr<UsbStack> stack = CreateLibusbStack();
        if (!stack->open()) return 1;
        UsbDevice* device = stack->findDevice(nullptr, 0x04A9, camera.device().model().product);
        if (!device) return 2;
        DeviceAttrs attrs = stack->deviceAttrs(device);
        // The strings have to be asked of the device, which needs the node opened; the
        // configurations come without that, so they must still be there.
        if (!attrs.manufacturer.empty() || !attrs.product_name.empty() || attrs.configurations.empty()) return 3;
        if (stack->lastError() != kUsbErrAccess) return 4;
        const std::string reason = stack->lastErrorReason();
        if (reason.find("no permission") == std::string::npos || reason.find("70-snapdeck.rules") == std::string::npos)
            return 5;
        // Opening fails for the same cause as reading the strings did, and the next step requires
        // the reason to be word for word the same.
        if (stack->createPort(device) || stack->lastError() != kUsbErrAccess) return 6;
        if (stack->lastErrorReason() != reason) return 7;
        // The search lists the camera without its strings and says why.
        LogCapture log;
        CameraList cameras;
        SearchCameras(*stack, cameras);
        // Both names are C strings, so a zero first character means empty.
        if (cameras.size() != 1 || cameras.front().manufacturer[0] || cameras.front().productName[0]) return 8;
        // The whole list is compared: the reason must be logged once, with no other error beside
        // it.
        if (log.texts(kLogError) != std::vector<std::string>{"Digital-Camera: " + reason}) return 9;
        return 0;
    });
    EXPECT_EQ(failed, 0);
}

TEST_F(LibusbBus, SwitchesToTheFirstAlternateSetting) {
    vcam::CameraOptions options = QuietCamera();
    // The camera starts on alternate setting 1, so opening has to select setting 0. The test asks
    // both the device and the stack, because the stack must not go on reporting the setting it
    // read before the switch.
    options.initial_alternate = 1;
    vcam::VirtualCamera& camera = addCamera(options);
    UsbStack& stack = openStack();
    UsbLink* link = InitPoseidon(stack, RecordOf(camera.device()));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(camera.device().currentAlternate(0), 0);
    EXPECT_EQ(stack.interfaceAttrs(link->interface).alternate_setting, 0);
    ExitPoseidon(link);
}

TEST_F(LibusbBus, TransferErrorsCarryTheirNumbers) {
    vcam::VirtualCamera& camera = addCamera();
    UsbStack& stack = openStack();
    UsbLink* link = InitPoseidon(stack, RecordOf(camera.device()));
    ASSERT_NE(link, nullptr);
    // A short time-out, since one of the reads below has to wait it out.
    stack.setPipeAttrs(link->bulkIn.pipe, {true, true, 50});
    camera.device().haltEndpoint(0x81);
    unsigned char buffer[512];
    // Preset to a value no transfer here gives, so a failed transfer that leaves actual untouched
    // is noticed.
    size_t actual = 99;
    EXPECT_EQ(stack.transfer(link->bulkIn.pipe, buffer, sizeof buffer, &actual), kUsbErrStall);
    EXPECT_EQ(actual, 0u);
    // Cleared before the next transfer: the camera has nothing to say, so
    // the read now times out.
    EXPECT_EQ(stack.transfer(link->bulkIn.pipe, buffer, sizeof buffer, &actual), kUsbErrTimeout);
    EXPECT_EQ(actual, 0u);

    // A request shorter than the camera's packet: babble, with the bytes
    // that fitted. The request is a bare OpenSession container.
    const unsigned char open_session[16] = {16, 0, 0, 0, 1, 0, 0x02, 0x10, 0, 0, 0, 0, 1, 0, 0, 0};
    // The 16 bytes are little-endian: length 16, type 1 for a command, code 0x1002 for
    // OpenSession, transaction 0 and the session number 1. They are sent past the PTP layer, so
    // nothing has read the response yet.
    ASSERT_EQ(
        stack.transfer(link->bulkOut.pipe, const_cast<unsigned char*>(open_session), sizeof open_session, &actual),
        kUsbErrNone);
    EXPECT_EQ(actual, sizeof open_session);
    // A PTP response is at least 12 bytes long, so 8 cannot hold it. The overflow is reported
    // together with the 8 bytes that did arrive.
    EXPECT_EQ(stack.transfer(link->bulkIn.pipe, buffer, 8, &actual), kUsbErrOverflow);
    EXPECT_EQ(actual, 8u);
    ExitPoseidon(link);
}

// ---- a whole session over libusb ----

namespace {

// The path the program takes: search, open the link, bind the PTP block,
// open session 1.
class LibusbSession : public LibusbBus {
protected:
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. m_open is set last: TearDown() must not close a session that was never opened.
    void start(const vcam::CameraOptions& options = QuietCamera()) {
        m_camera = &addCamera(options);
        UsbStack& stack = openStack();
        SearchCameras(stack, m_cameras);
        ASSERT_EQ(m_cameras.size(), 1u);
        m_session.camera = &m_cameras.front();
        m_session.usb = InitPoseidon(stack, m_cameras.front());
        ASSERT_NE(m_session.usb, nullptr);
        InitPtpParams(m_session.usb, m_session.ptp.get());
        ASSERT_EQ(ptp_opensession(m_session.ptp.get(), 1), PTP_RC_OK);
        m_open = true;
    }
    // Undoes start() in reverse: the session needs the link to close, and the link needs the
    // stack, which the base class destroys later. This runs after a failed test too, so a test
    // that loses its camera has to clear m_open, and one that closes the link itself has to set
    // m_session.usb to null.
    void TearDown() override {
        if (m_open) ptp_closesession(m_session.ptp.get());
        if (m_session.usb) ExitPoseidon(m_session.usb);
        ptp_free_params(m_session.ptp.get());
    }
    // Bulk time-outs short enough for a test that waits one out.
    void shortTimeouts() {
        // Just the two bulk pipes; the interrupt pipe keeps its setting. Needs the link that
        // start() opens.
        for (EndpointSlot* slot : {&m_session.usb->bulkIn, &m_session.usb->bulkOut})
            m_stack->setPipeAttrs(slot->pipe, {true, true, 100});
    }
    // Valid only after start() has added the camera.
    vcam::VirtualCamera& camera() { return *m_camera; }
    std::string tempFile(const char* name) { return std::string(getenv("TMPDIR")) + "/" + name; }

    // m_session.camera points at the first element, so the list must stay as it is while the
    // session is in use.
    CameraList m_cameras;
    CameraSession m_session;
    vcam::VirtualCamera* m_camera = nullptr;
    bool m_open = false;
};

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        // An int, not a char: the byte 0xFF, with which every JPEG begins, must stay distinct from
        // EOF.
        int c;
        while ((c = fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        fclose(f);
    }
    return bytes;
}

}  // namespace

TEST_F(LibusbSession, CapturesAndDownloadsThePicture) {
    ASSERT_NO_FATAL_FAILURE(start());
    PTPDeviceInfo info{};
    ASSERT_EQ(ptp_getdeviceinfo(m_session.ptp.get(), &info), PTP_RC_OK);
    EXPECT_STREQ(info.Manufacturer, "Canon Inc.");
    ptp_free_deviceinfo(&info);
    ASSERT_EQ(InitShootingMode(&m_session), PTP_RC_OK);
    // 12 + 500 and 12 + 1012 bytes fill whole packets, so a zero-length
    // packet follows the data phase and the response read must step over
    // it; the last size takes several blocks, each one long transfer.
    for (size_t bytes : {size_t(500), size_t(1012), size_t(3 * kBlockSize + 1234)}) {
        std::vector<uint8_t> picture(bytes);
        // The values run 1, 8, 15 and so on, and wrap at 256: byte 37 is 260 - 256 = 4.
        // Neighbouring bytes differ, so a shifted or doubled piece shows in the comparison.
        for (size_t i = 0; i < bytes; ++i) picture[i] = uint8_t(i * 7 + 1);
        camera().setNextPicture(picture);
        // The same file for all three sizes, so each later capture also has to replace the picture
        // before it completely.
        const std::string file = tempFile("picture.jpg");
        EXPECT_EQ(TakeShootCapture(&m_session, file.c_str()), CaptureOutcome::Completed) << bytes;
        EXPECT_EQ(ReadFile(file), picture) << bytes;
    }
    EXPECT_EQ(ExitShootingMode(&m_session), PTP_RC_OK);
}

TEST_F(LibusbSession, FetchesAViewfinderFrame) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(InitShootingMode(&m_session), PTP_RC_OK);
    // The viewfinder is switched on inside shooting mode, and a frame is asked for only once it is
    // on.
    ASSERT_EQ(ptp_canon_viewfinderon(m_session.ptp.get()), PTP_RC_OK);
    unsigned char* frame = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(ptp_canon_getviewfinderimage(m_session.ptp.get(), &frame, &size), PTP_RC_OK);
    // More than one 512-byte packet, so the frame has to be put together from several.
    ASSERT_GT(size, 512u);
    // FF D8 is the marker that opens every JPEG.
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1], 0xD8);
    // The call allocates the frame, and the caller has to free it.
    free(frame);
    EXPECT_EQ(ptp_canon_viewfinderoff(m_session.ptp.get()), PTP_RC_OK);
}

TEST_F(LibusbSession, TransfersTimeOutWhenTheCameraIsSilent) {
    ASSERT_NO_FATAL_FAILURE(start());
    shortTimeouts();
    LogCapture log;
    // Nothing asked: the camera NAKs the read, and its one repetition.
    unsigned char buffer[512];
    unsigned int got = 0;
    EXPECT_EQ(PsdRead(buffer, sizeof buffer, m_session.usb, &got), PTP_ERROR_IO);
    // One line in all: the repeated read does not log a time-out of its own.
    EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"PsdRead() Timeout (ioerr 1)\n"});
    // A camera that stops answering refuses the request itself.
    log.clear();
    camera().addFaults("hang");
    // Zeroed, so that freeing it after the failed call meets null pointers and not stray ones.
    PTPDeviceInfo info{};
    EXPECT_EQ(ptp_getdeviceinfo(m_session.ptp.get(), &info), PTP_ERROR_IO);
    ptp_free_deviceinfo(&info);
    // PsdWrite() this time: the request never gets through, so no read is tried.
    EXPECT_EQ(log.texts(kLogError), std::vector<std::string>{"PsdWrite() Timeout (ioerr 1)\n"});
    m_open = false;  // nobody would answer CloseSession
}

TEST_F(LibusbSession, UnplugDuringDownloadFailsWithNoDevice) {
    vcam::CameraOptions options = QuietCamera();
    // Five blocks make the download take several requests, so the camera can vanish in the middle
    // of it.
    options.picture_bytes = 5 * kBlockSize;
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_EQ(InitShootingMode(&m_session), PTP_RC_OK);
    // Set only after shooting mode is on, so the preparations still run undisturbed.
    camera().addFaults("unplug-after:0x901B:2");
    LogCapture log;
    const std::string file = tempFile("unplugged.jpg");
    EXPECT_EQ(TakeShootCapture(&m_session, file.c_str()), CaptureOutcome::DownloadFailed);
    // Either message is right: the loss may be noticed while reading data or while sending the
    // next request.
    EXPECT_TRUE(log.contains("PsdWrite() No device (unplugged) (ioerr 4)\n") ||
                log.contains("PsdRead() No device (unplugged) (ioerr 4)\n"));
    size_t actual = 0;
    unsigned char buffer[512];
    // The error lasts: a later transfer on the same pipe reports the absent device too.
    EXPECT_EQ(m_stack->transfer(m_session.usb->bulkIn.pipe, buffer, sizeof buffer, &actual), kUsbErrNoDevice);
    m_open = false;

    // Gone from the bus as well.
    m_bridge.unplug(camera().device());
    // A link whose device is gone still has to be closed. The pointer is then cleared, or
    // TearDown() would close it a second time.
    ExitPoseidon(m_session.usb);
    m_session.usb = nullptr;
    log.clear();
    // The record from the first search still exists, but no device on the bus matches it now.
    EXPECT_EQ(InitPoseidon(*m_stack, m_cameras.front()), nullptr);
    EXPECT_TRUE(log.contains("Digital-Camera not avail any more"));
}

// The camera window's watch over libusb: the camera leaves the bus (the
// system says so), and once it is plugged in again at a new address the
// same camera is found and its session opens again.
TEST_F(LibusbSession, WatchSeesTheCameraLeaveAndComeBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    CameraWatch watch(*m_stack);
    // The news of a device arrives some time after the change, so this polls up to 200 times at 10
    // ms, about two seconds in all, and lets other results pass until the wanted one comes.
    const auto step = [&](CameraWatch::Step want) {
        for (int i = 0; i < 200; ++i) {
            if (watch.poll(m_session) == want) return true;
            usleep(10000);
        }
        return false;
    };
    // With the camera in place there is nothing to report; this also polls once before the
    // unplugging.
    EXPECT_EQ(watch.poll(m_session), CameraWatch::Step::Nothing);
    m_bridge.unplug(camera().device());
    ASSERT_TRUE(step(CameraWatch::Step::Lost));
    // The old link is dropped as soon as the loss is known, before the next poll. That poll must
    // then say Nothing: a loss is reported once.
    DropCameraLink(m_session);
    m_open = false;
    EXPECT_EQ(watch.poll(m_session), CameraWatch::Step::Nothing);

    // The device is made ready again first and then shown to the bridge, which is what libusb can
    // see.
    camera().device().replug();
    m_bridge.add(camera().device());
    ASSERT_TRUE(step(CameraWatch::Step::Back));
    // The record from the first search is still good, as the camera comes back with the same IDs.
    // The PTP block has to be bound anew because it is given a new link.
    m_session.usb = InitPoseidon(*m_stack, m_cameras.front());
    ASSERT_NE(m_session.usb, nullptr);
    InitPtpParams(m_session.usb, m_session.ptp.get());
    EXPECT_EQ(ptp_opensession(m_session.ptp.get(), 1), PTP_RC_OK);
    // From here on TearDown() has a session to close again.
    m_open = true;
}

// ---- without umockdev, and in a process that vcam-umockdev starts ----

TEST(LibusbHost, OpenIsHonestAboutTheUsbSubsystem) {
    if (snapdeck_test::InMockEnvironment()) GTEST_SKIP() << "runs without umockdev's preload";
    const bool usb = access("/sys/bus/usb", F_OK) == 0 || access("/dev/bus/usb", F_OK) == 0;
    // Opening depends on the USB subsystem alone and needs no camera. Both outcomes are right,
    // depending on the machine, so the expected one is worked out from the two directories.
    EXPECT_EQ(CreateLibusbStack()->open(), usb);
}

TEST(LibusbChild, SeesTheBusOfVcamUmockdev) {
    const char* expected = getenv("SNAPDECK_TEST_EXPECT_CAMERAS");
    // The variable holds the number of cameras to expect; without it there is nothing to compare
    // with.
    if (!expected) GTEST_SKIP() << "runs under vcam-umockdev only";
    std::unique_ptr<UsbStack> stack = CreateLibusbStack();
    ASSERT_TRUE(stack->open());
    CameraList cameras;
    SearchCameras(*stack, cameras);
    ASSERT_EQ(cameras.size(), size_t(atoi(expected)));
    UsbLink* link = InitPoseidon(*stack, cameras.front());
    ASSERT_NE(link, nullptr);
    // Without the fixture the clean-up is done by hand, in the same order: session, PTP block,
    // link. The stack is declared first and so outlives them all.
    CameraSession session;
    InitPtpParams(link, session.ptp.get());
    EXPECT_EQ(ptp_opensession(session.ptp.get(), 1), PTP_RC_OK);
    EXPECT_EQ(ptp_closesession(session.ptp.get()), PTP_RC_OK);
    ptp_free_params(session.ptp.get());
    ExitPoseidon(link);
}
