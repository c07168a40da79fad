// The remote window's Video page: the viewfinder, its status, the video
// file and the recording.
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/camera/remote_page_parts.h"
#include "gui/camera/remote_window.h"
#include "gui/toolkit/control_keys.h"
#include "gui/viewfinder/viewfinder_display.h"

using namespace remote_pages;

// Builds the page that frames, films and shoots from the live viewfinder, and starts and stops the
// display on it. The builder leaves its widgets' addresses in m_record, where startDisplay(),
// stopDisplay() and mTakeShoot() find them. The display does not run yet when the page is
// returned: startDisplay() has to follow, and on a change to the Picture page stopDisplay() comes
// before the page is deleted.
QWidget* RemoteControlWindow::buildVideoPage() {
    auto* page = new QWidget(m_record.pageHolder);
    page->setObjectName(QStringLiteral("videoPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);

    // The framed viewfinder; the Picture page keeps a room of the same size.
    auto* room = new QFrame(page);
    room->setObjectName(QStringLiteral("viewfinderFrame"));
    room->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* roomLayout = new QVBoxLayout(room);
    roomLayout->setContentsMargins(0, 0, 0, 0);
    auto* display = new ViewfinderDisplay(room);
    roomLayout->addWidget(display);
    column->addWidget(room, 1);

    auto* group = new QGroupBox(QStringLiteral("Video"), page);
    auto* inner = new QVBoxLayout(group);
    auto* grid = new QGridLayout;
    auto* status = new StatusLabel(QStringLiteral("Waiting..."), group);
    status->setObjectName(QStringLiteral("statusText"));
    // Whatever width the grid leaves is taken; the text has no say in it.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Otherwise QLabel would measure text that looks like HTML as rich text, while paintEvent()
    // draws the characters as they are.
    status->setTextFormat(Qt::PlainText);
    toolkit::FileField* file = MakeFileField(QStringLiteral("Select destination file"), kDefaultVideoFile,
                                             QStringLiteral("videoFile"), group);
    grid->addWidget(new QLabel(QStringLiteral("Status"), group), 0, 0);
    grid->addWidget(status, 0, 1);
    grid->addWidget(MakeLabel(QStringLiteral("File"), file->lineEdit(), group), 1, 0);
    grid->addWidget(file, 1, 1);
    grid->setColumnStretch(1, 1);
    inner->addLayout(grid);
    inner->addSpacing(kGap);

    auto* row = new QHBoxLayout;
    auto* viewfinder = new QCheckBox(QStringLiteral("VF"), group);
    viewfinder->setObjectName(QStringLiteral("viewfinderCheck"));
    // Ticked before toggled is connected below, so building the page does not call
    // setViewfinder().
    viewfinder->setChecked(true);
    auto* record = new QPushButton(QStringLiteral("Start &Record"), group);
    record->setObjectName(QStringLiteral("recordButton"));
    record->setCheckable(true);
    // A picture while framing, named and waited for as on the Picture page.
    auto* shoot = new QPushButton(QStringLiteral("Take shoot!"), group);
    shoot->setObjectName(QStringLiteral("videoShootButton"));
    shoot->setToolTip(QStringLiteral("Ctrl+T"));
    row->addWidget(viewfinder, 1);
    row->addWidget(record, 1);
    row->addWidget(shoot, 1);
    inner->addLayout(row);
    column->addWidget(group);

    // The page owns these widgets; m_record only points at them, and clearPageFields() resets the
    // pointers when the page is deleted.
    m_record.viewfinderDisplay = display;
    m_record.videoFileField = file;
    m_record.statusText = status;
    m_record.recordButton = record;
    m_record.videoShootButton = shoot;

    toolkit::SetControlKey(record, QKeySequence(Qt::Key_R));
    connect(shoot, &QPushButton::clicked, this, [this] { mTakeShoot(); });
    // With display as the context the connection ends with it, so the captured pointer is not used
    // after its deletion.
    connect(record, &QPushButton::toggled, display, [display](bool on) { display->mRecord(on); });
    connect(viewfinder, &QCheckBox::toggled, display, [display](bool on) { display->setViewfinder(on); });
    return page;
}

// False when the page has no display or mInitDisplay() returns 0. The display is given m_record
// before it is initialised.
bool RemoteControlWindow::startDisplay() {
    ViewfinderDisplay* display = m_record.viewfinderDisplay;
    if (!display) return false;
    display->setRemote(&m_record);
    return display->mInitDisplay() != 0;
}

// Does nothing when no Video page is built, so it may be called without checking.
void RemoteControlWindow::stopDisplay() {
    if (ViewfinderDisplay* display = m_record.viewfinderDisplay) display->mExitDisplay();
}
