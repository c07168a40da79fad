// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A remote window that records what the camera window asks of it.

#include <QStringList>

#include "gui/app/app.h"
#include "gui/camera/camera_window.h"
#include "core/log/log.h"

// Stands in for the remote window and turns the calls it receives into debug log lines that a test
// can look for. Its result and its count of windows are static, because the app's factory makes
// the instances; install() resets both and sets that factory, so change initResult after it.
class FakeRemote : public RemoteWindow {
public:
    static inline bool initResult = true;
    static inline int created = 0;
    FakeRemote() {
        setObjectName("RemoteWindow");
        ++created;
    }
    uint32_t mInitRemote() override {
        LogMsg(kLogDebug, "fake mInitRemote");
        return initResult ? 1 : 0;
    }
    uint32_t mExitRemote() override {
        LogMsg(kLogDebug, "fake mExitRemote");
        return 0;
    }
    uint32_t mChangeMode(int mode) override {
        LogMsg(kLogDebug, "fake mChangeMode %d", mode);
        return 0;
    }
    static void install(App* app) {
        initResult = true;
        created = 0;
        app->remoteFactory = [](CameraWindow*, CameraWindowRecord*) { return new FakeRemote; };
    }
};
