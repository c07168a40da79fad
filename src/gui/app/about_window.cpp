// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/about_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtGlobal>

#include "gui/app/version.h"
#include "platform/files/paths.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/placement.h"
#include "gui/toolkit/style_codes.h"
#include "gui/toolkit/toolkit.h"

namespace {
constexpr int kOuterMargin = 10;
constexpr int kGap = 4;
constexpr int kIconSize = 64;
// Starts each style code in the About text: the letter after it selects the style, and
// StyleCodesToHtml turns the codes into markup for the label.
const QString kEsc = QStringLiteral("\x1b");
}  // namespace

// Builds the text afresh on each call. A heading switches bold on and off within its own line, so
// lines can be added or moved without changing the style of their neighbours; an empty string
// gives a blank line. qVersion() reports the Qt library loaded at run time.
QString AboutWindow::aboutText() {
    const QString b = kEsc + "b", n = kEsc + "n";
    QStringList lines = {
        b + "Snapdeck" + n,
        "Digital Camera Software",
        "",
        b + "Version" + n,
        QString::fromLatin1(app::VersionText()),
        "",
        b + "Author" + n,
        "The Snapdeck developers",
        "Remote control for Canon cameras",
        "over USB, for the Linux desktop",
        "",
        b + "Licence" + n,
        "GNU GPL version 3 or later",
        "",
        "",
        "PTP library",
        "Snapdeck's own, written from",
        "ISO 15740 (PIMA 15740)",
        "",
        "libjpeg",
        "Independent JPEG Group",
        "libjpeg-turbo.org",
        "",
        QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())),
        "The Qt Company and contributors",
        "www.qt.io",
        "",
        "libusb-1.0, libusb.info",
        "mjpegtools (yuv4mpeg), mjpeg.sourceforge.io",
    };
    return kEsc + "c" + lines.join('\n');
}

AboutWindow::AboutWindow() : QWidget(nullptr, Qt::Dialog), m_ok(new QPushButton(QStringLiteral("&Ok"), this)) {
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 About"));
    setBackgroundRole(QPalette::Window);
    // Modal on Qt's own terms too: whatever it opens belongs to it.
    setWindowModality(Qt::ApplicationModal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
    outer->setSpacing(kGap);
    // Ties the window to the layout's size hint, so the user cannot resize it and it grows with
    // the text.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    auto* framed = new QVBoxLayout(frame);
    framed->setContentsMargins(16, 12, 16, 12);
    framed->setSpacing(8);

    auto* icon = new QLabel(frame);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setAlignment(Qt::AlignCenter);
    const QString iconPath = QString::fromStdString(platform::files::ResolvePath("PROGDIR:Snapdeck.png"));
    QPixmap pixmap(iconPath);
    // A missing or unreadable image gives a null pixmap: the label then stays empty and the window
    // icon below is left alone. Scaling keeps the proportions, so a 128 x 64 image becomes 64 x
    // 32.
    if (!pixmap.isNull())
        icon->setPixmap(pixmap.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    framed->addWidget(icon);

    auto* text = new QLabel(frame);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setTextFormat(Qt::RichText);
    text->setAlignment(Qt::AlignHCenter);
    text->setText(toolkit::StyleCodesToHtml(aboutText(), palette()));
    framed->addWidget(text);
    outer->addWidget(frame);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_ok->setObjectName(QStringLiteral("aboutOk"));
    m_ok->setDefault(true);
    row->addWidget(m_ok, 1);
    row->addStretch(1);
    outer->addLayout(row);

    toolkit::SetControlKey(m_ok, QKeySequence(Qt::Key_O));
    connect(m_ok, &QPushButton::clicked, this, &AboutWindow::finish);
    if (!pixmap.isNull()) setWindowIcon(QIcon(pixmap));
}

// Blocks its caller in a nested event loop, yet input and repaints go on. The guard is declared
// first and so released last, after the window is hidden.
uint32_t AboutWindow::mShowAbout() {
    toolkit::ModalGuard modal(this);
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    // A quit request taken meanwhile (the port's QUIT) ends this window only.
    if (tk) tk->pushQuitTaker(this, [this] { finish(); });
    // Cleared on each call, so the same object can be shown again.
    m_done = false;
    // Sized before it is placed, and the active window is asked for before show() can make this
    // window the active one.
    adjustSize();
    // Over the window it was asked from, as a requester appears.
    toolkit::PlaceOver(this, QApplication::activeWindow());
    show();
    raise();
    activateWindow();
    m_ok->setFocus();
    QEventLoop loop;
    m_loop = &loop;
    // A quit() sent to a loop that is not yet running is lost, so a finish() during the steps
    // above is caught by m_done and the loop is skipped.
    if (!m_done) loop.exec();
    // The loop lives on this stack frame; a later finish() must not reach it.
    m_loop = nullptr;
    // The taker captures this window, which mAbout keeps on its stack, so it has to go before
    // returning.
    if (tk) tk->popQuitTaker(this);
    hide();
    return 0;
}

// Ok, Escape, the close gadget and a taken quit all end here. It only ends the wait, so repeated
// calls do no harm; mShowAbout does the hiding.
void AboutWindow::finish() {
    m_done = true;
    if (m_loop) m_loop->quit();
}

void AboutWindow::closeEvent(QCloseEvent* event) {
    // Refusing the event keeps Qt from closing the window itself, which leaves one way out,
    // through mShowAbout.
    event->ignore();
    finish();
}

void AboutWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish();
        return;
    }
    QWidget::keyPressEvent(event);
}
