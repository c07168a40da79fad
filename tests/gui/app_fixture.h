// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program on the virtual camera as the window tests start it: a clean
// environment (GuiFixture), a virtual camera, the application with the real
// remote window, and the program's context set as the program sets it (the
// port's TakeShoot finds the camera window through it).
//
// A test class derives from it next to QObject, calls setUpApp() in init()
// and tearDownApp() in cleanup(), and reaches m_vcam, m_app and m_remote.
// The steps assert with QVERIFY; a caller that goes on after one checks
// QTest::currentTestFailed().

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>

#include "gui/app/app.h"
#include "gui/app/app_context.h"
#include "gui/camera/camera_window.h"
#include "gui/camera/remote_window.h"
#include "gui/props/props_model.h"
#include "gui/props/props_window.h"
#include "gui_fixture.h"
#include "vcam_session.h"

// Calls fn every few milliseconds while it lives, also inside nested
// loops (a camera wait, an interval run's waits), where QTRY cannot look.
class Poll {
public:
    explicit Poll(std::function<void()> fn) {
        QObject::connect(&m_timer, &QTimer::timeout, std::move(fn));
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

class AppFixture {
protected:
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<VcamSession> m_vcam;
    std::unique_ptr<App> m_app;
    app::AppContext m_context;
    RemoteControlWindow* m_remote = nullptr;

    void setUpApp() {
        m_fixture = std::make_unique<GuiFixture>();
        app::SetContext(&m_context);
    }
    // Ends the program the way its exit does, then drops the camera and the
    // environment.
    void tearDownApp() {
        if (m_app && m_app->cameraWindow) m_app->mExitApp();
        m_remote = nullptr;
        m_context.application = nullptr;
        app::SetContext(nullptr);
        m_app.reset();
        m_vcam.reset();
        m_fixture.reset();
    }

    // The virtual camera, with these faults added.
    void makeCamera(const vcam::CameraOptions& options = TestCameraOptions(), const char* faults = "",
                    bool realTime = false) {
        m_vcam = std::make_unique<VcamSession>(options, 1, realTime);
        QVERIFY(m_vcam->camera().addFaults(faults));
    }
    // The application on the camera, not started.
    void makeApp(bool withPort = false) {
        m_app = std::make_unique<App>(&m_vcam->stack(), App::Options{withPort});
        m_context.application = m_app.get();
    }
    // The application on the camera (made first when there is none), its
    // camera window opened by mInitApp.
    void startApp(bool withPort = false) {
        if (!m_vcam) makeCamera();
        if (QTest::currentTestFailed()) return;
        makeApp(withPort);
        QVERIFY(m_app->created());
        m_app->remoteFactory = MakeRemoteWindow;
        QVERIFY(m_app->mInitApp());
    }
    // startApp, then the remote window; m_remote stays null when the camera
    // refused it.
    void startRemote(bool withPort = false) {
        startApp(withPort);
        if (QTest::currentTestFailed()) return;
        m_app->cameraWindow->mOpenRemote();
        m_remote = remoteWindow();
    }
    // The remote window's properties window with the editor of the
    // property open on the choice at this index, not yet set; null (and a
    // failed check) when any step is missing.
    PropsWindow* editProperty(uint16_t code, int choice) {
        m_remote->record().propsButton->click();
        PropsWindow* props = m_remote->record().propsWindow;
        if (!props) return nullptr;
        PropsModel& model = *props->model();
        int row = -1;
        for (size_t i = 0; i < model.size(); ++i)
            if (model.entry(int(i))->desc().code() == code) row = int(i);
        if (row < 0) return nullptr;
        props->record().list->setCurrentIndex(model.index(row, 0));
        props->record().editButton->click();
        auto* box = qobject_cast<QComboBox*>(props->record().editControl);
        if (!box) return nullptr;
        box->setCurrentIndex(choice);
        return props;
    }
    RemoteControlWindow* remoteWindow() {
        return m_app && m_app->cameraWindow
                   ? static_cast<RemoteControlWindow*>(m_app->cameraWindow->record().remoteWindow)
                   : nullptr;
    }
};
