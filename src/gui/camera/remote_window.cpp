#include "gui/camera/remote_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/toolkit/window_host.h"
#include "gui/toolkit/method_ids.h"
#include "gui/toolkit/notice_window.h"
#include "gui/camera/camera_controls.h"
#include "gui/camera/camera_window.h"
#include "core/camera/camera_ops.h"
#include "gui/camera/picture_view.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "platform/files/paths.h"
#include "gui/props/props_window.h"
#include "gui/camera/session_strip.h"
#include "gui/camera/shot_settings.h"
#include "core/usb/stop_request.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/file_field.h"
#include "gui/toolkit/remembered.h"
#include "gui/viewfinder/viewfinder_display.h"

namespace {
constexpr int kGap = 4;
constexpr int kDoneNoticeSeconds = 1;
constexpr int kErrorNoticeSeconds = 2;

toolkit::FileField* MakeFileField(const QString& requesterTitle, const char* text, const QString& name,
                                  QWidget* parent) {
    auto* field = new toolkit::FileField(requesterTitle, true, parent);
    field->setObjectName(name);
    field->lineEdit()->setObjectName(name + QStringLiteral("Edit"));
    field->lineEdit()->setMaxLength(kMaxFileNameLength);
    field->setText(QString::fromLatin1(text));
    return field;
}

// A label for a field; its mnemonic moves the focus there.
QLabel* MakeLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// The Picture page's room where the Video page shows the viewfinder, just
// as large as the framed display, so the window keeps its size; it shows
// the last picture taken.
QFrame* MakeViewfinderRoom(QWidget* page, LastPicture* picture) {
    auto* frame = new QFrame(page);
    frame->setObjectName(QStringLiteral("viewfinderFrame"));
    auto* layout = new QVBoxLayout(frame);
    const int border = frame->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, frame);
    layout->setContentsMargins(border, border, border, border);
    auto* area = new PictureView(picture, frame);
    area->setMinimumSize(kViewfinderWidth, kViewfinderHeight);
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(area);
    return frame;
}

// The Video page's status: one line whatever its length. A long text is cut
// with an ellipsis instead of widening the window; the full text is in the
// tooltip, which the display sets with it.
class StatusLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                              isEnabled(), shown, foregroundRole());
    }
};

// Where a message should point the user: the file the text names.
QString ShownPath(const QString& text) {
    const std::string resolved = platform::files::ResolvePath(QFile::encodeName(text).toStdString());
    return resolved.empty() ? text : QFile::decodeName(QByteArray::fromStdString(resolved));
}
}  // namespace

RemoteControlWindow::RemoteControlWindow(CameraWindow* owner, CameraWindowRecord* session) {
    setObjectName(QStringLiteral("RemoteWindow"));
    setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 Remote"));
    toolkit::WindowHost* application = session ? session->application : nullptr;
    if (application) application->installMenus(this);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    auto* chooser = new QComboBox(central);
    chooser->setObjectName(QStringLiteral("modeChooser"));
    chooser->addItems({QStringLiteral("Picture"), QStringLiteral("Video")});
    chooser->setFont(QApplication::font("QPushButton"));
    column->addWidget(chooser);

    auto* holder = new QWidget(central);
    holder->setObjectName(QStringLiteral("pageHolder"));
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* placeholder = new QWidget(holder);
    holderLayout->addWidget(placeholder);
    // The camera's settings beside either page.
    auto* beside = new QHBoxLayout;
    beside->addWidget(holder, 1);
    m_controls = new CameraControls(&m_record, central);
    beside->addWidget(m_controls, 0, Qt::AlignTop);
    column->addLayout(beside, 1);
    if (session && session->sessionPictures)
        column->addWidget(new SessionStrip(session->sessionPictures, session->lastPicture, central));

    column->addSpacing(kGap);
    auto* row = new QHBoxLayout;
    auto* props = new QPushButton(QStringLiteral("&Properties"), central);
    props->setObjectName(QStringLiteral("propsButton"));
    auto* close = new QPushButton(QStringLiteral("&Close"), central);
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(props, 1);
    row->addWidget(close, 1);
    column->addLayout(row);
    setCentralWidget(central);

    m_record.self = this;
    m_record.owner = owner;
    m_record.session = session ? &session->session : nullptr;
    m_record.application = application;
    m_record.modeChooser = chooser;
    m_record.pageHolder = holder;
    m_record.currentPage = placeholder;
    m_record.propsButton = props;
    m_record.closeButton = close;
    m_record.mode = kPictureMode;
    m_lastPicture = session ? session->lastPicture : nullptr;

    toolkit::SetControlKey(props, QKeySequence(Qt::Key_P));
    toolkit::SetControlKey(close, QKeySequence(Qt::Key_C));
    connect(close, &QPushButton::clicked, this, &RemoteControlWindow::requestClose);
    connect(props, &QPushButton::clicked, this, [this] { mOpenProps(); });
    connect(chooser, &QComboBox::currentIndexChanged, this, [this](int index) { mChangeMode(index); });

    if (QAction* take = application ? application->takeShootAction() : nullptr) {
        // Its Ctrl shortcut works in this window whatever has the focus,
        // also a text field, where the page's plain keys type.
        addAction(take);
        take->setEnabled(true);
        connect(take, &QAction::triggered, this, [this] { mTakeShoot(); });
    }

    toolkit::RememberGeometry(this, kWindowId);
}

RemoteControlWindow::~RemoteControlWindow() {
    if (QAction* take = m_record.application ? m_record.application->takeShootAction() : nullptr)
        take->setEnabled(false);
    hide();
}

uint32_t RemoteControlWindow::doMethod(uint32_t method, intptr_t arg) {
    switch (method) {
    case ids::mInitRemote: return mInitRemote();
    case ids::mExitRemote: return mExitRemote();
    case ids::mOpenProps: return mOpenProps();
    case ids::mCloseProps: return m_record.propsWindow ? mCloseProps() : 0;
    case ids::mChangeMode: return mChangeMode(int(arg));
    case ids::mTakeShoot: return mTakeShoot();
    }
    return 0;
}

void RemoteControlWindow::closeEvent(QCloseEvent* event) {
    // The camera window destroys this window; it must not go away inside
    // its own event.
    event->ignore();
    requestClose();
}

void RemoteControlWindow::requestClose() {
    CameraWindow* owner = m_record.owner;
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    if (owner && tk) tk->pushMethod(owner, owner, ids::mCloseRemote);
}

uint32_t RemoteControlWindow::mInitRemote() {
    LogMsg(kLogDebug, "[bng] mInitRemote()");
    {
        toolkit::SleepGuard asleep;
        CameraSession* session = m_record.session;
        if (!session || InitShootingMode(session) != kCameraOk) {
            LogMsg(kLogError, "Can't enter shooting-mode");
        } else {
            LogMsg(kLogDebug, "Entered shooting-mode");
            m_controls->reload();
            if (m_record.mode == kPictureMode) return 1;
            if (m_record.mode == kVideoMode) {
                if (startDisplay()) {
                    LogMsg(kLogStd, "Display init ok");
                    return 1;
                }
                LogMsg(kLogError, "Can't init display");
            }
            ExitShootingMode(session);
        }
    }
    LogMsg(kLogDebug, "[end] mInitRemote()");
    return 0;
}

uint32_t RemoteControlWindow::mExitRemote() {
    LogMsg(kLogDebug, "[bng] mExitRemote()");
    {
        toolkit::SleepGuard asleep;
        if (m_record.mode == kVideoMode) stopDisplay();
        if (m_record.propsWindow) mCloseProps();
        m_controls->clear();
        CameraSession* session = m_record.session;
        if (session && ExitShootingMode(session) == kCameraOk)
            LogMsg(kLogDebug, "Shooting-mode exited");
        else
            LogMsg(kLogDebug, "Can't exit shooting-mode");
    }
    LogMsg(kLogDebug, "[end] mExitRemote()");
    return 0;
}

uint32_t RemoteControlWindow::mOpenProps() {
    LogMsg(kLogDebug, "[bng] mOpenProps()");
    if (PropsWindow* open = m_record.propsWindow) {
        LogMsg(kLogDebug, "Proporties already open...");
        open->show();
        open->raise();
        open->activateWindow();
        LogMsg(kLogDebug, "[end] mOpenProps()");
        return 1;
    }
    uint32_t result = 0;
    {
        toolkit::SleepGuard asleep;
        auto* props = new PropsWindow(this, &m_record);
        m_record.propsWindow = props;
        props->show();
        if (props->mInitProps()) {
            LogMsg(kLogDebug, "Props init ok");
            result = 1;
        } else {
            LogMsg(kLogError, "Props init fail");
            m_record.propsWindow = nullptr;
            delete props;
        }
    }
    LogMsg(kLogDebug, "[end] mOpenProps()");
    return result;
}

uint32_t RemoteControlWindow::mCloseProps() {
    LogMsg(kLogDebug, "[bng] mCloseProps()");
    {
        toolkit::SleepGuard asleep;
        if (PropsWindow* props = m_record.propsWindow) {
            props->mExitProps();
            m_record.propsWindow = nullptr;
            delete props;
        }
    }
    LogMsg(kLogDebug, "[end] mCloseProps()");
    return 0;
}

uint32_t RemoteControlWindow::mChangeMode(int mode) {
    LogMsg(kLogDebug, "[bgn] mChangeMode()");
    {
        toolkit::SleepGuard asleep;
        // The window keeps the size the user gave it across pages.
        const QSize before = isVisible() ? size() : QSize();
        QWidget* holder = m_record.pageHolder;
        holder->setUpdatesEnabled(false);
        if (mode == kPictureMode && m_record.viewfinderDisplay) stopDisplay();
        delete m_record.currentPage;
        m_record.currentPage = nullptr;
        clearPageFields();
        QWidget* page = mode == kPictureMode ? buildPicturePage() : mode == kVideoMode ? buildVideoPage() : nullptr;
        m_record.currentPage = page;
        m_record.mode = mode;
        if (page) {
            holder->layout()->addWidget(page);
            // At once, not when the loop next turns: its keys work from now on.
            page->show();
        }
        if (mode == kVideoMode && m_record.viewfinderDisplay) startDisplay();
        {
            // The chooser shows the page also when the mode came from elsewhere.
            const QSignalBlocker quiet(m_record.modeChooser);
            if (mode == kPictureMode || mode == kVideoMode) m_record.modeChooser->setCurrentIndex(mode);
        }
        holder->setUpdatesEnabled(true);
        if (before.isValid()) {
            centralWidget()->layout()->activate();
            resize(before.expandedTo(minimumSizeHint()));
        }
    }
    LogMsg(kLogDebug, "[end] mChangeMode()");
    return 0;
}

uint32_t RemoteControlWindow::mTakeShoot() {
    LogMsg(kLogDebug, "[bgn] mTakeShoot()");
    CameraSession* session = m_record.session;
    toolkit::FileField* field = m_record.pictureFileField;
    // The Video page shoots with the Picture page's settings.
    const bool videoPage = m_record.mode == kVideoMode && m_record.videoShootButton;
    if (!session || (!field && !videoPage) || m_shooting) {
        LogMsg(kLogDebug, "[end] mTakeShoot()");
        return 0;
    }
    QString name = field ? field->text() : shot_settings::FileName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(kDefaultPictureFile);
        if (field)
            field->setText(name);
        else
            shot_settings::SetFileName(name);
    }
    const bool waitForButton =
        field ? m_record.cameraButtonCheck && m_record.cameraButtonCheck->isChecked() : shot_settings::WaitForButton();
    QPointer<QPushButton> shoot = field ? m_record.shootButton : m_record.videoShootButton;
    m_shooting = true;
    {
        toolkit::SleepGuard asleep;
        // The capture needs the camera's viewfinder off; it comes back by
        // itself afterwards, as around a property write.
        QPointer<ViewfinderDisplay> display = m_record.viewfinderDisplay;
        const bool paused = display && display->viewfinder() && display->cameraViewfinderOn();
        if (paused) {
            LogMsg(kLogDebug, "Turning VF off...");
            display->setViewfinder(false);
        }
        bool capture = true;
        if (waitForButton) {
            if (shoot) shoot->setDown(true);
            const ButtonWait wait = this->waitForButton(shoot);
            capture = wait == ButtonWait::Pressed;
            if (wait == ButtonWait::NotAnswering)
                ShowNotice(this, kErrorNoticeSeconds, "Camera not answering, no shoot taken");
            else if (wait == ButtonWait::Stopped)
                ShowNotice(this, kDoneNoticeSeconds, "No shoot taken");
        }
        if (capture) {
            const QByteArray file = QFile::encodeName(name);
            std::string written;
            const CaptureOutcome outcome = TakeShootCapture(session, file.constData(), &written);
            // A numbered name is shown with the number it got.
            const QByteArray shown =
                ShownPath(written.empty() ? name : QFile::decodeName(QByteArray::fromStdString(written))).toUtf8();
            if (paused && display) {
                LogMsg(kLogDebug, "Turning VF on...");
                display->setViewfinder(true);
            }
            if (outcome == CaptureOutcome::Completed)
                ShowNotice(this, kDoneNoticeSeconds, "Done. Shoot saved to '%s'", shown.constData());
            else if (outcome == CaptureOutcome::DownloadFailed)
                ShowNotice(this, kErrorNoticeSeconds, "Error, can't save shoot '%s'", shown.constData());
        } else if (paused && display) {
            LogMsg(kLogDebug, "Turning VF on...");
            display->setViewfinder(true);
        }
    }
    m_shooting = false;
    ClearCameraStop();
    if (shoot) shoot->setDown(false);
    LogMsg(kLogDebug, "[end] mTakeShoot()");
    return 0;
}

namespace {
// Lets the user end the camera-button wait while input is otherwise
// dropped: Escape, or a click on the pressed "Take shoot!" button. Installed
// after the toolkit's own filter, so it sees the events first; what it
// takes is eaten.
class WaitBreaker : public QObject {
public:
    explicit WaitBreaker(QPushButton* shoot) : m_shoot(shoot) { qApp->installEventFilter(this); }
    ~WaitBreaker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
            break;
        case QEvent::MouseButtonPress: {
            // The busy shield over the window takes the click, not the
            // button: go by where it is.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!m_shoot || !m_shoot->isVisible() ||
                !m_shoot->rect().contains(m_shoot->mapFromGlobal(mouse->globalPosition().toPoint())))
                return false;
            break;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonRelease:
            return m_taken;
        default: return false;
        }
        if (!m_taken) LogMsg(kLogDebug, "Wait for Camera-Button ended by the user");
        m_taken = true;
        RequestCameraStop();
        return true;
    }

private:
    QPointer<QPushButton> m_shoot;
    bool m_taken = false;
};
}  // namespace

ButtonWait RemoteControlWindow::waitForButton(QPushButton* shoot) {
    WaitBreaker breaker(shoot);
    return WaitForCameraButton(m_record.session, [](int ticks) { toolkit::Delay(ticks); });
}

void RemoteControlWindow::cameraLeftShootingMode() {
    toolkit::SleepGuard asleep;
    CameraSession* session = m_record.session;
    if (!session || InitShootingMode(session) != kCameraOk) {
        LogMsg(kLogError, "Can't enter shooting-mode");
        return;
    }
    LogMsg(kLogDebug, "Entered shooting-mode");
    if (m_record.mode == kVideoMode && m_record.viewfinderDisplay) m_record.viewfinderDisplay->restartCamera();
}

void RemoteControlWindow::enableControls(bool on) {
    // Close stays: the window can still be put away while the camera is gone.
    for (QWidget* control : {static_cast<QWidget*>(m_record.modeChooser), m_record.pageHolder,
                             static_cast<QWidget*>(m_record.propsButton)})
        if (control) control->setEnabled(on);
}

void RemoteControlWindow::cameraGone() {
    enableControls(false);
    m_controls->clear();
    // Its values belong to the session that ended.
    if (m_record.propsWindow) mCloseProps();
}

void RemoteControlWindow::cameraBack() {
    enableControls(true);
    cameraLeftShootingMode();
    m_controls->reload();
}

void RemoteControlWindow::clearPageFields() {
    m_record.viewfinderDisplay = nullptr;
    m_record.videoFileField = nullptr;
    m_record.statusText = nullptr;
    m_record.recordButton = nullptr;
    m_record.cameraButtonCheck = nullptr;
    m_record.shootButton = nullptr;
    m_record.videoShootButton = nullptr;
    m_record.pictureFileField = nullptr;
}

QWidget* RemoteControlWindow::buildPicturePage() {
    auto* page = new QWidget(m_record.pageHolder);
    page->setObjectName(QStringLiteral("picturePage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);

    column->addWidget(MakeViewfinderRoom(page, m_lastPicture), 1);

    auto* group = new QGroupBox(QStringLiteral("Picture"), page);
    auto* inner = new QVBoxLayout(group);
    auto* grid = new QGridLayout;
    toolkit::FileField* file =
        MakeFileField(QStringLiteral("Select filename"), kDefaultPictureFile, QStringLiteral("pictureFile"), group);
    file->setText(shot_settings::FileName());
    grid->addWidget(MakeLabel(QStringLiteral("Filename"), file->lineEdit(), group), 0, 0);
    grid->addWidget(file, 0, 1);
    grid->setColumnStretch(1, 1);
    inner->addLayout(grid);
    inner->addSpacing(kGap);

    auto* row = new QHBoxLayout;
    auto* wait = new QCheckBox(QStringLiteral("Wait for Camera-Button"), group);
    wait->setObjectName(QStringLiteral("cameraButtonCheck"));
    wait->setChecked(shot_settings::WaitForButton());
    auto* shoot = new QPushButton(QStringLiteral("Take shoot!"), group);
    shoot->setObjectName(QStringLiteral("shootButton"));
    shoot->setToolTip(QStringLiteral("Space"));
    row->addWidget(wait, 1);
    row->addWidget(shoot, 1);
    inner->addLayout(row);
    {
        // The Video page's frame holds a Status row more; room for it here
        // keeps the window's size when the pages change, and the viewfinder
        // room at the picture's own size.
        StatusLabel status(QStringLiteral("Waiting..."));
        status.setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        const QLabel label(QStringLiteral("Status"));
        inner->addSpacing(std::max(status.QLabel::sizeHint().height(), label.sizeHint().height()) +
                          std::max(grid->verticalSpacing(), 0));
    }
    column->addWidget(group);

    m_record.pictureFileField = file;
    m_record.cameraButtonCheck = wait;
    m_record.shootButton = shoot;

    toolkit::SetControlKey(shoot, QKeySequence(Qt::Key_Space));
    connect(shoot, &QPushButton::clicked, this, [this] { mTakeShoot(); });
    connect(file->lineEdit(), &QLineEdit::textChanged, this, [](const QString& text) { shot_settings::SetFileName(text); });
    connect(wait, &QCheckBox::toggled, this, [](bool on) { shot_settings::SetWaitForButton(on); });
    return page;
}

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
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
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

    m_record.viewfinderDisplay = display;
    m_record.videoFileField = file;
    m_record.statusText = status;
    m_record.recordButton = record;
    m_record.videoShootButton = shoot;

    toolkit::SetControlKey(record, QKeySequence(Qt::Key_R));
    connect(shoot, &QPushButton::clicked, this, [this] { mTakeShoot(); });
    connect(record, &QPushButton::toggled, display, [display](bool on) { display->mRecord(on); });
    connect(viewfinder, &QCheckBox::toggled, display, [display](bool on) { display->setViewfinder(on); });
    return page;
}

bool RemoteControlWindow::startDisplay() {
    ViewfinderDisplay* display = m_record.viewfinderDisplay;
    if (!display) return false;
    display->setOwnerWindow(this);
    display->setRemote(&m_record);
    return display->mInitDisplay() != 0;
}

void RemoteControlWindow::stopDisplay() {
    if (ViewfinderDisplay* display = m_record.viewfinderDisplay) display->mExitDisplay();
}

RemoteWindow* MakeRemoteWindow(CameraWindow* owner, CameraWindowRecord* session) {
    return new RemoteControlWindow(owner, session);
}
