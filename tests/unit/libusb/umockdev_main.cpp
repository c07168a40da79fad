// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the tests with umockdev's preload, which they need to see the
// emulated bus: without it the binary starts itself again under
// umockdev-wrapper, and where that is missing it reports a skip (77).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "usbfs_bridge.h"

int main(int argc, char** argv) {
    // SNAPDECK_TEST_NO_UMOCKDEV: run as is, for the tests of a plain host.
    if (!getenv("SNAPDECK_TEST_NO_UMOCKDEV")) {
        if (int skip = snapdeck_test::ReexecUnderUmockdev(argc, argv)) return skip;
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
