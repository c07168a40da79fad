// Runs the tests with umockdev's preload, which they need to see the
// emulated bus: without it the binary starts itself again under
// umockdev-wrapper, and where that is missing it reports a skip (77).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "usbfs_bridge.h"

namespace {
constexpr int kSkip = 77;
constexpr const char* kReexecMark = "SNAPDECK_UMOCKDEV_REEXEC";
}  // namespace

int main(int argc, char** argv) {
    // SNAPDECK_TEST_NO_UMOCKDEV: run as is, for the tests of a plain host.
    if (!snapdeck_test::InMockEnvironment() && !getenv("SNAPDECK_TEST_NO_UMOCKDEV")) {
        if (getenv(kReexecMark)) {
            fprintf(stderr, "umockdev's preload is not active: skipped\n");
            return kSkip;
        }
        setenv(kReexecMark, "1", 1);
        // AddressSanitizer wants to be first in the library list; the
        // preload comes before it.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        if (asan.find("verify_asan_link_order") == std::string::npos)
            setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        argv[0] = self.data();
        std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        fprintf(stderr, "umockdev-wrapper not found: skipped\n");
        return kSkip;
    }
    // umockdev's testbeds go under a temporary directory of this run's own.
    char dir[] = "/tmp/snapdeck-libusb-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    setenv("TMPDIR", dir, 1);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}
