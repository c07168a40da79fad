// ptp-client, a client that knows only the standard's operations, run as a
// program against the virtual camera: it lists the card and fetches a
// picture into a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "vcam/object_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRunMs = 20000;

TEST(PtpClientProgram, ListsTheCardAndFetchesAPicture) {
    ProgramDirs dirs;
    ChildOptions o = dirs.program({{"SNAPDECK_VIRTUAL", "cameras=1 decoys=printer storages=2"}});
    o.argv = {PTP_CLIENT_BIN};
    std::string listing;
    ASSERT_EQ(RunToEnd(o, kRunMs, &listing), 0) << listing;
    EXPECT_NE(listing.find(" DCIM/100CANON/IMG_0003.JPG\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("IMG_0004"), std::string::npos) << listing;  // the second card is empty

    const fs::path out = dirs.ram() / "fetched.jpg";
    o.argv = {PTP_CLIENT_BIN, "DCIM/100CANON/IMG_0002.JPG", out.string()};
    std::string output;
    ASSERT_EQ(RunToEnd(o, kRunMs, &output), 0) << output;
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(vcam::JpegDimensions(bytes), std::make_pair(640u, 480u));
    // The listing's size for the same picture.
    const size_t at = listing.find(" DCIM/100CANON/IMG_0002.JPG");
    ASSERT_NE(at, std::string::npos);
    const size_t line = listing.rfind('\n', at) + 1;
    EXPECT_EQ(std::stoul(listing.substr(line + 11, at - line - 11)), bytes.size());

    o.argv = {PTP_CLIENT_BIN, "DCIM/NOPE.JPG", out.string()};
    EXPECT_EQ(RunToEnd(o, kRunMs, &output), 2);
}

}  // namespace
