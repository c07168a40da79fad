// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/log/log_window.h"

#include <cerrno>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QToolTip>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <QTableView>
#include <QVBoxLayout>

#include "core/log/log.h"
#include "gui/toolkit/method_ids.h"
#include "gui/toolkit/notice_window.h"
#include "gui/log/log_file.h"
#include "gui/log/log_model.h"
#include "platform/files/file_write.h"
#include "platform/files/paths.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/window_host.h"
#include "gui/toolkit/remembered.h"
#include "gui/toolkit/style_codes.h"

namespace {
// Shows the log in a table, filters it by level and saves it to a file the user picks. Entries go
// into m_list, the model announces them, and each announcement scrolls a visible window to the
// newest line. While a level other than All is picked, a filter proxy stands between model and
// view; setShown swaps it in and out. The constructor registers m_list for logging as its last
// step and the destructor withdraws it first, so messages reach the list only while the window is
// whole.
constexpr int kGap = 4;
constexpr int kCellPadding = 4;

// Rows of one level and above; debug is below information here.
class LevelFilter : public QSortFilterProxyModel {
public:
    LevelFilter(LogWindow::Shown shown, QObject* parent) : QSortFilterProxyModel(parent), m_shown(shown) {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        // The model gives the level under the user role, the same for each column, so column 0
        // will do.
        const int level = sourceModel()->index(row, 0, parent).data(Qt::UserRole).toInt();
        switch (m_shown) {
        case LogWindow::Shown::All: return true;
        case LogWindow::Shown::Information: return level != kLogDebug;
        case LogWindow::Shown::Warnings: return level == kLogWarn || level == kLogError;
        case LogWindow::Shown::Errors: return level == kLogError;
        }
        return true;
    }

private:
    LogWindow::Shown m_shown;
};

}  // namespace

// m_list is declared ahead of m_model, so it exists when the model reads its size and registers as
// its observer. The view, the box and the buttons start without a parent and get one when they are
// placed below.
LogWindow::LogWindow(toolkit::WindowHost* host, std::pmr::memory_resource* pool)
    : m_host(host),
      m_list(pool ? pool : std::pmr::get_default_resource()),
      m_model(new LogModel(&m_list, this)),
      m_view(new QTableView),
      m_shown(new QComboBox),
      m_clear(new QPushButton(QStringLiteral("Clea&r"))),
      m_save(new QPushButton(QStringLiteral("&Save"))),
      m_close(new QPushButton(QStringLiteral("&Close"))) {
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 Log"));
    if (m_host) m_host->installMenus(this);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setSpacing(kGap);

    m_view->setObjectName(QStringLiteral("logList"));
    m_view->setModel(m_model);
    // The model hands out the fields with their style codes still in them, so the view needs a
    // delegate that knows these.
    m_view->setItemDelegate(new toolkit::StyleCodeDelegate(m_view));
    // A table, not a tree: a tree view lays out all its rows again on each
    // insert, which with a full list cost more per picture than the camera
    // work. Rows are all one height.
    m_view->setShowGrid(false);
    // A long text stays on one line and is cut off; the tooltip made in eventFilter shows it
    // whole.
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QHeaderView* header = m_view->horizontalHeader();
    header->hide();
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(20);
    {
        QFont bold = m_view->font();
        // Measured in bold, normally the wider face, so that entries in either weight fit.
        bold.setBold(true);
        const QFontMetrics fm(bold);
        m_view->verticalHeader()->setDefaultSectionSize(fm.height() + 4);  // the delegate's row height
        // The sample has the 17 characters of a full time field.
        header->resizeSection(LogModel::kTime,
                              fm.horizontalAdvance(QStringLiteral("00-00-00/00:00:00")) + 3 * kCellPadding);
        header->resizeSection(LogModel::kType, fm.horizontalAdvance(QStringLiteral("debug")) + 3 * kCellPadding);
    }
    column->addWidget(m_view, 1);

    auto* buttons = new QHBoxLayout;
    m_shown->setObjectName(QStringLiteral("shownLevel"));
    // These must stand in the order of the enum Shown, since the box's index is cast straight to
    // it below and setShown casts back.
    m_shown->addItems(
        {QStringLiteral("All"), QStringLiteral("Information"), QStringLiteral("Warnings"), QStringLiteral("Errors")});
    m_shown->setToolTip(QStringLiteral("Which entries the list shows"));
    auto* shownLabel = new QLabel(QStringLiteral("Sho&w:"), central);
    shownLabel->setBuddy(m_shown);
    m_shown->setParent(central);
    buttons->addWidget(shownLabel);
    buttons->addWidget(m_shown);
    for (QPushButton* b : {m_clear, m_save, m_close}) {
        b->setParent(central);
        buttons->addWidget(b, 1);
    }
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    column->addLayout(buttons);
    setCentralWidget(central);

    toolkit::SetControlKey(m_clear, QKeySequence(Qt::Key_R));
    toolkit::SetControlKey(m_save, QKeySequence(Qt::Key_S));
    toolkit::SetControlKey(m_close, QKeySequence(Qt::Key_C));
    // The model observes the list, so it resets itself and the view empties without a further
    // call.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_list.clear(); });
    connect(m_save, &QPushButton::clicked, this, [this] { mSaveLog(); });
    connect(m_close, &QPushButton::clicked, this, [this] { mCloseLog(); });
    connect(m_model, &LogModel::appended, this, &LogWindow::followNewest);
    connect(m_shown, &QComboBox::currentIndexChanged, this, [this](int i) { setShown(Shown(i)); });
    // Qt sends the tooltip events of a scrolling view to its viewport, not to the view itself.
    m_view->viewport()->installEventFilter(this);

    resize(640, 360);
    toolkit::RememberGeometry(this, kWindowId);
    toolkit::RememberColumns(header, kListId);

    // Last, so that an entry logged from here on finds the model and the view ready.
    SetLogList(&m_list);
}

LogWindow::~LogWindow() {
    // Only if it is still this window's list; one registered since then is left alone.
    if (CurrentLogList() == &m_list) SetLogList(nullptr);
    hide();
    // The model observes the list, which goes before the window's children.
    m_view->setModel(nullptr);
    // Its destructor calls removeObserver on m_list, so it can't be left to Qt, which deletes
    // children after the members are gone. A filter still in use is left to Qt.
    delete m_model;
}

uint32_t LogWindow::doMethod(uint32_t method, intptr_t) {
    switch (method) {
    case ids::mSaveLog: return mSaveLog();
    case ids::mCloseLog: return mCloseLog();
    }
    return 0;
}

void LogWindow::followNewest() {
    // The model announces appends once per turn of the loop, camera waits
    // included, so the newest line is drawn while a camera call blocks.
    if (isVisible()) m_view->scrollToBottom();
}

void LogWindow::setShown(Shown shown) {
    // Called from code, this moves the box, whose signal runs setShown once in full before this
    // call goes on. Called by the box, the index already matches, which ends the recursion.
    if (m_shown->currentIndex() != int(shown)) m_shown->setCurrentIndex(int(shown));  // comes back here
    QSortFilterProxyModel* old = m_filter;
    m_filter = nullptr;
    // Everything shown: the view reads the list's model itself, which costs
    // nothing a filter would per append.
    if (shown != Shown::All) {
        // A filter keeps the level it was made with, so each change of level makes a new one.
        m_filter = new LevelFilter(shown, this);
        m_filter->setSourceModel(m_model);
    }
    m_view->setModel(m_filter ? static_cast<QAbstractItemModel*>(m_filter) : m_model);
    // Deleted only now that the view has let go of it.
    delete old;
    m_view->scrollToBottom();
}

bool LogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = m_view->indexAt(help->pos());
        QString tip;
        if (index.isValid() && index.column() == LogModel::kText) {
            QStyleOptionViewItem option;
            option.initFrom(m_view);
            const int needed = m_view->itemDelegate()->sizeHint(option, index).width();
            // Only the part of the cell inside the viewport counts: a text 500 pixels wide in an
            // 800 pixel cell, of which 400 are in sight, still gets a tip.
            const QRect cell = m_view->visualRect(index) & m_view->viewport()->rect();
            if (needed > cell.width()) tip = index.data(Qt::ToolTipRole).toString();
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, m_view->viewport(), m_view->visualRect(index));
        // Handled here even without a tip; passed on, the event would let the view show its own
        // tooltip for texts that fit as well.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void LogWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // followNewest skips a hidden window, so the entries that came meanwhile are caught up with
    // here.
    m_view->scrollToBottom();
}

void LogWindow::closeEvent(QCloseEvent* event) {
    // The close is refused and turned into a hide, the same as the Close button does.
    event->ignore();
    mCloseLog();
}

uint32_t LogWindow::mCloseLog() {
    hide();
    return 0;
}

uint32_t LogWindow::mSaveLog() {
    QFileDialog dialog(this, QStringLiteral("Select logfile..."));
    dialog.setObjectName(QStringLiteral("logFileRequester"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    const QString ram = QString::fromStdString(platform::files::RamDirectory());
    dialog.setDirectory(ram.isEmpty() ? QDir::homePath() : ram);
    int result;
    {
        // The guard has its own block, so it ends with the dialog and is gone before the notice or
        // the save.
        toolkit::ModalGuard modal(&dialog);
        result = dialog.exec();
    }
    if (result != QDialog::Accepted) return 0;
    // value(0) gives an empty path when nothing is selected, which the next test catches.
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty() || QFileInfo(path).isDir()) {
        ShowNotice(this, 2, "Need a filename...");
        return 0;
    }
    saveTo(path);
    return 0;
}

bool LogWindow::saveTo(const QString& path) const {
    const QByteArray encoded = QFile::encodeName(path);
    const std::string name(encoded.constData(), size_t(encoded.size()));
    // Asleep, so the windows repaint while the file goes to disk.
    toolkit::SleepGuard asleep;
    platform::files::ReplacingFile file;
    if (!file.open(name)) {
        LogMsg(kLogError, "Cannot open file %s", name.c_str());
        return false;
    }
    // commit is reached only after every piece was written.
    if (!WriteLogFile(m_list, &file) || !file.commit()) {
        // Kept at once, because the LogMsg calls below may change errno before it is put into
        // words. They may also add to the very list being saved, so they have to wait until
        // WriteLogFile has finished reading it.
        const int error = errno;
        LogMsg(kLogError, "Cannot write file %s", name.c_str());
        LogMsg(kLogError, "%s: %s", name.c_str(), platform::files::WriteErrorText(error).c_str());
        return false;
    }
    return true;
}
