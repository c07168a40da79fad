// SPDX-License-Identifier: GPL-3.0-or-later
// A camera that stops answering in the middle of a download or of a
// property write, in real time: the windows keep repainting, a script's
// SHOW is held until the exchange has ended and answered then, and the
// program is awake and usable after the time-out. (The viewfinder's own
// case is with the viewfinder's tests.)

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "app_fixture.h"
#include "gui/app/port_link.h"
#include "gui/props/props_model.h"
#include "gui/props/props_window.h"
#include "gui/toolkit/file_field.h"
#include "platform/files/paths.h"
#include "silent_camera.h"

namespace {

enum Exchange { kDownload, kPropertyWrite };

}  // namespace

Q_DECLARE_METATYPE(Exchange)

class SilentCameraTest : public QObject, AppFixture {
    Q_OBJECT
    RemoteWindowRecord& rec() { return m_remote->record(); }

private slots:
    void init() { setUpApp(); }
    void cleanup() { tearDownApp(); }

    void freezesNothing_data() {
        QTest::addColumn<Exchange>("exchange");
        QTest::newRow("download") << kDownload;
        QTest::newRow("property write") << kPropertyWrite;
    }
    void freezesNothing() {
        QFETCH(Exchange, exchange);
        makeCamera(TestCameraOptions(), "", true);
        startRemote(true);
        QVERIFY(m_remote && m_app->port());
        QVERIFY(QTest::qWaitForWindowExposed(m_remote));
        const QString file = QString::fromStdString(platform::files::RamDirectory()) + QStringLiteral("/lost.jpg");
        QWidget* shown = m_remote;
        PropsWindow* props = nullptr;
        if (exchange == kPropertyWrite) {
            QVERIFY((props = editProperty(0xD01C, 1)));
            QVERIFY(QTest::qWaitForWindowExposed(props));
            shown = props;
        }
        const QRect area(shown->mapToGlobal(QPoint(0, 0)), shown->size());
        const BesideTheSilence seen = RunBesideTheSilence(area, m_app->port()->path(), [&] {
            if (exchange == kDownload) {
                QVERIFY(m_vcam->camera().addFaults("hang-after:0x901B:1"));
                rec().pictureFileField->setText(file);
                rec().shootButton->click();
            } else {
                QVERIFY(m_vcam->camera().addFaults("hang"));
                props->record().setButton->click();
            }
            m_vcam->camera().clearFaults();
        });
        VerifyNothingFroze(seen, area);
        QVERIFY(!m_app->toolkit()->isAsleep());
        QVERIFY(!QFile::exists(file));
        // Awake: the camera answers again, and so does the window.
        const QString saved = QString::fromStdString(platform::files::RamDirectory()) + QStringLiteral("/saved.jpg");
        rec().pictureFileField->setText(saved);
        rec().shootButton->click();
        QTRY_VERIFY(QFile::exists(saved));
    }
};

QTEST_MAIN(SilentCameraTest)
#include "silent_camera_test.moc"
