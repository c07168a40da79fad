// SPDX-License-Identifier: GPL-3.0-or-later
// The port's commands on the virtual camera through a host of the test's
// own: what a malformed command is told, what the camera's state refuses,
// and what a write leaves on the camera.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/usb/camera_session.h"
#include "port_harness.h"
#include "service/command_table.h"
#include "temp_env.h"
#include "vcam_session.h"

namespace {

using namespace platform::port;

// A host without windows whose timers never fire: the lease and the
// recording's steps are not what these tests look at.
class TestHost final : public service::Host {
public:
    explicit TestHost(VcamSession& vcam) : m_vcam(vcam) {}
    bool connected = true;

    CameraSession* session(std::string* why) override {
        if (connected) return &m_vcam.session();
        if (why) *why = "no camera session";
        return nullptr;
    }
    bool windowHoldsShootingMode() override { return false; }
    std::unique_ptr<service::BusyScope> busy() override { return nullptr; }
    void pause(int) override {}
    std::unique_ptr<service::OneShot> oneShot(std::function<void()>) override {
        struct Idle final : service::OneShot {
            void start(std::chrono::milliseconds) override {}
            void stop() override {}
            bool active() const override { return false; }
        };
        return std::make_unique<Idle>();
    }
    void postWhenIdle(std::function<void()> fn) override { fn(); }
    const CameraSession* cameraRecord() override { return &m_vcam.session(); }

private:
    VcamSession& m_vcam;
};

vcam::CameraOptions FewerIsoSpeeds() {
    vcam::CameraOptions options = TestCameraOptions();
    // ISO 100 and ISO 400, one twice, and a value no table names: the
    // choices name each known value once.
    options.offers = {{0xD01C, {0x48, 0x58, 0x48, 0x99}}};
    return options;
}

class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vcam.start());
        ASSERT_EQ(port.open(), CommandPort::OpenResult::Opened) << port.error();
        for (auto& command : service::CommandTable(host)) ASSERT_TRUE(port.addCommand(std::move(command)));
    }
    std::string ask(const std::string& line) {
        TestClient client(port.path());
        client.send(line + "\n");
        return client.readLine(port).value_or("(no reply)");
    }

    IsolatedEnv env;
    VcamSession vcam{FewerIsoSpeeds()};
    TestHost host{vcam};
    CommandPort port;
};

TEST_F(CommandTableTest, MalformedCommandsAreRefusedWithTheirReason) {
    const struct {
        const char* line;
        const char* reply;  // its start
    } cases[] = {
        {"GetSetting", "ERROR 10 "},
        {"GetSetting Nope", "ERROR 10 no setting is named 'Nope' (snapdeck-cmd settings lists them)"},
        {"GetSetting 0xZZ", "ERROR 10 no setting is named '0xZZ'"},
        {"GetSetting 0x5001", "ERROR 10 no setting is named '0x5001'"},  // not one of the catalogue's
        {"GetSetting \"ISO Speed\" more", "ERROR 10 "},
        {"SetSetting \"ISO Speed\"", "ERROR 10 "},
        {"SetSetting \"ISO Speed\" 3200", "ERROR 10 '3200' is no value of ISO Speed (ISO 50|ISO 100|"},
        {"SetSetting \"Camera Model\" Other", "ERROR 10 Camera Model cannot be set"},
        {"SetSetting \"Unix Time\" 5", "ERROR 10 Unix Time takes only \"now\""},
        {"SetSetting Nope 1", "ERROR 10 no setting is named 'Nope'"},
        {"Settings all", "ERROR 10 "},
        {"Status now", "ERROR 10 "},
        {"SaveFrame", "ERROR 10 "},
        {"StartRecord", "ERROR 10 "},
        {"StopRecord now", "ERROR 10 "},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.line).rfind(c.reply, 0), 0u) << c.line << " -> " << ask(c.line);
    // Nothing reached the camera.
    EXPECT_EQ(CountCommands(vcam.camera(), 0x9008), 0);
    EXPECT_EQ(CountCommands(vcam.camera(), 0x1016), 0);
}

TEST_F(CommandTableTest, WhatTheCameraDoesNotOfferFailsAndTheRestIsWritten) {
    EXPECT_EQ(ask("SetSetting \"iso speed\" 200"),
              "FAILED 0 the camera does not offer ISO Speed 200 (it offers ISO 100|ISO 400)");
    EXPECT_EQ(vcam.camera().property(0xD01C), 0x48u);
    EXPECT_EQ(ask("SetSetting 0xD01C 400"), "OK 1 \"ISO 400\"");
    EXPECT_EQ(vcam.camera().property(0xD01C), 0x58u);
    EXPECT_EQ(ask("GetSetting \"ISO Speed\""), "OK 1 \"ISO 400\"");
    EXPECT_EQ(ask("SetSetting \"Camera Owner\" \"Jane Doe\""), "OK 1 \"Jane Doe\"");
    EXPECT_EQ(vcam.camera().propertyText(0xD033), "Jane Doe");
    // Each command a whole cycle through shooting mode, left at its end.
    EXPECT_EQ(CountCommands(vcam.camera(), 0x9008), 4);
    EXPECT_EQ(CountCommands(vcam.camera(), 0x9009), 4);
    EXPECT_FALSE(vcam.camera().inShootingMode());

    const std::string settings = ask("Settings");
    EXPECT_NE(settings.find("\"ISO Speed\" \"ISO 400\" rw \"ISO 100|ISO 400\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"Camera Model\" \"Canon Virtual Camera\" ro \"\""), std::string::npos) << settings;
}

// The owner's text goes to the camera and comes back whole: up to the
// string type's 253 characters (not bytes), blanks at its ends kept.
TEST_F(CommandTableTest, ATextSettingKeepsItsWholeText) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    for (const std::string& text : {repeat("\xC3\xBC", 253), repeat("x", 200), std::string("  Room 3  ")}) {
        EXPECT_EQ(ask("SetSetting \"Camera Owner\" " + QuoteArg(text)), "OK 1 " + QuoteArg(text))
            << text.size() << " bytes";
        EXPECT_EQ(vcam.camera().propertyText(0xD033), text);
        EXPECT_EQ(ask("GetSetting \"Camera Owner\""), "OK 1 " + QuoteArg(text)) << text.size() << " bytes";
    }
    EXPECT_EQ(ask("SetSetting \"Camera Owner\" " + repeat("\xC3\xBC", 254)),
              "ERROR 10 Camera Owner takes at most 253 characters");
}

// A numbered recording is named as the file it became wherever a script
// reads its name, so the script can find it.
TEST_F(CommandTableTest, ANumberedRecordingIsToldByItsFile) {
    const std::string file = env.root() + "/v_0001.yuv";
    EXPECT_EQ(ask("StartRecord " + QuoteArg(env.root() + "/v_%n.yuv")), "OK 1 " + file);
    EXPECT_NE(ask("Status").find(" recording yes video " + file), std::string::npos) << ask("Status");
    EXPECT_EQ(ask("StopRecord").rfind("OK 1 " + file + " \"Saved ", 0), 0u) << ask("StopRecord");
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // A plain name's reply is unchanged.
    EXPECT_EQ(ask("StartRecord " + QuoteArg(env.root() + "/plain.yuv")), "OK 1");
    EXPECT_EQ(ask("StopRecord").rfind("OK 1 " + env.root() + "/plain.yuv \"Saved ", 0), 0u);
}

// A camera that stops answering, or leaves, halfway through the settings:
// the reply says so instead of passing what came before off as the whole
// list, or blaming the setting.
struct SilenceCase {
    const char* name;
    const char* line;
    const char* faults;
    const char* reply;
};

class CameraSilenceTest : public CommandTableTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(CameraSilenceTest, NamesTheCameraAsTheReason) {
    ASSERT_TRUE(vcam.camera().addFaults(GetParam().faults));
    EXPECT_EQ(ask(GetParam().line), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Settings, CameraSilenceTest,
                         ::testing::Values(SilenceCase{"ListSilent", "Settings", "hang-after:0x1014:3",
                                                       "FAILED 0 the camera stopped answering"},
                                           SilenceCase{"ListUnplugged", "Settings", "unplug-after:0x1014:3",
                                                       "FAILED 0 the camera was disconnected"},
                                           SilenceCase{"SilentBeforeShootingMode", "Settings", "hang",
                                                       "FAILED 0 the camera stopped answering"},
                                           SilenceCase{"GetSilent", "GetSetting \"ISO Speed\"", "hang-after:0x9008:1",
                                                       "FAILED 0 the camera stopped answering"},
                                           SilenceCase{"SetSilent", "SetSetting \"ISO Speed\" 400",
                                                       "hang-after:0x9008:1", "FAILED 0 the camera stopped answering"},
                                           SilenceCase{"WriteSilent", "SetSetting \"ISO Speed\" 400",
                                                       "delay:0x1016:60000:3", "FAILED 0 the camera stopped answering"},
                                           SilenceCase{"FrameSilent", "SaveFrame RAM:f.jpg", "hang-after:0x900B:1",
                                                       "FAILED 0 the camera stopped answering"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTableTest, StatusAndFailuresWithoutACamera) {
    EXPECT_EQ(ask("Status"),
              "OK 1 model \"Canon Virtual Camera\" serial VC1000 connected yes shooting no pictures 0 "
              "last \"\" recording no video \"\"");
    EXPECT_EQ(ask("StopRecord"), "FAILED 0 not recording");
    host.connected = false;
    EXPECT_EQ(ask("GetSetting \"ISO Speed\""), "FAILED 0 no camera session");
    EXPECT_EQ(ask("SaveFrame RAM:f.jpg"), "FAILED 0 no camera session");
    EXPECT_EQ(ask("StartRecord RAM:v.yuv"), "FAILED 0 no camera session");
    EXPECT_EQ(ask("Status").rfind("OK 1 model \"Canon Virtual Camera\" serial VC1000 connected no shooting no", 0), 0u);
}

}  // namespace
