// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/camera/session_strip.h"

#include <QApplication>
#include <QDesktopServices>
#include <QScrollBar>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>
#include <algorithm>

#include "core/log/log.h"
#include "gui/toolkit/notice_window.h"
#include "gui/camera/last_picture.h"

namespace {
// Visible requests beyond this are dropped: a fast scroll must not queue
// a decode for everything it passed; what is still shown asks again.
constexpr size_t kMaxWanted = 64;
// Saving a picture changes its folder several times (the private file, the
// rename): one check after the burst.
constexpr int kCheckDelayMs = 300;
// The gap around the picture and its name; the delegate's size, its painting and the strip's fixed
// height all count with it.
constexpr int kPad = 4;
constexpr int kErrorNoticeSeconds = 2;

// One thumbnail with its file name beneath.
class ThumbnailDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The height holds three gaps: above the picture, between picture and name, and below the
    // name. With a font 16 high an item is 104 wide and 72 + 16 + 12 = 100 high. The strip's
    // constructor works out the same sum for its own height, so the two must change together.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {kThumbnailWidth + 2 * kPad, kThumbnailHeight + option.fontMetrics.height() + 3 * kPad};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Text and icon are emptied so that the style paints only the background and the
        // selection; picture and name are drawn by hand below.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        // With no text or icon rect left, the style would draw the selection nowhere.
        opt.showDecorationSelected = true;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        const QRect box(option.rect.left() + kPad, option.rect.top() + kPad, kThumbnailWidth, kThumbnailHeight);
        const QImage thumb = index.data(Qt::DecorationRole).value<QImage>();
        if (!thumb.isNull()) {
            // The size is taken in logical pixels, then scaled to touch the box on one side: a 300
            // x 200 image becomes 96 x 64 and is centred with 4 free rows above and below. A
            // smaller image is enlarged the same way.
            QSize fit = thumb.size() / thumb.devicePixelRatio();
            fit = fit.scaled(box.size(), Qt::KeepAspectRatio);
            QRect target(QPoint(), fit);
            target.moveCenter(box.center());
            painter->drawImage(target, thumb);
        } else {
            // A plain box stands in both for a thumbnail still to be made and for a file that gave
            // none.
            painter->fillRect(box, option.palette.color(QPalette::Mid));
        }
        // QRect::bottom() is the last row inside the box, hence the 1 before the gap.
        const QRect line(option.rect.left() + kPad, box.bottom() + 1 + kPad, option.rect.width() - 2 * kPad,
                         option.fontMetrics.height());
        painter->setPen(
            option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(
            line, Qt::AlignCenter,
            option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, line.width()));
    }
};
}  // namespace

// Everything in the model runs on its own thread except two kinds of worker job, one making a
// thumbnail and one listing a folder. Each job works on copies and posts its answer back as a
// queued call, so the entries need no lock.
SessionPictures::SessionPictures(LastPicture* last, QObject* parent) : QAbstractListModel(parent) {
    m_pool.setMaxThreadCount(1);
    m_checkPool.setMaxThreadCount(1);
    m_checkSoon.setSingleShot(true);
    m_checkSoon.setInterval(kCheckDelayMs);
    connect(&m_checkSoon, &QTimer::timeout, this, &SessionPictures::checkNext);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& dir) {
        // An entry's folder number is its place in m_folders. Folders are only ever appended, so a
        // number stays good for the model's life.
        const int folder = int(m_folders.indexOf(dir));
        if (folder < 0) return;
        checkFolder(uint32_t(folder));
    });
    if (last) connect(last, &LastPicture::pictureSaved, this, &SessionPictures::add);
}

SessionPictures::~SessionPictures() {
    // A running job holds this and posts to it, so both pools must be idle before the members go.
    // Thumbnail jobs not yet started are dropped instead of waited for.
    m_pool.clear();
    m_pool.waitForDone();
    m_checkPool.waitForDone();
}

void SessionPictures::add(const QString& path) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    qsizetype folder = m_folders.indexOf(dir);
    if (folder < 0) {
        folder = m_folders.size();
        m_folders << dir;
        m_watcher.addPath(dir);
    }
    const QString name = info.fileName();
    // The old entry goes first and the new one gets a fresh id, so a thumbnail still being made
    // for the old contents finds no entry when it arrives and is discarded.
    if (const int i = find(uint32_t(folder), name); i >= 0) removeAt(i);
    // The entry is appended to the vector, yet it is row 0, as rows count from the back. Appending
    // with a rising id also keeps m_entries sorted for the search in indexOf.
    beginInsertRows({}, 0, 0);
    m_entries.push_back({m_nextId++, uint32_t(folder), name});
    m_byName.insert(m_entries.back().name, m_entries.back().id);
    endInsertRows();
}

int SessionPictures::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

QString SessionPictures::path(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    // rowOfIndex is its own inverse, so it also turns a row into an index: with 5 entries, row 0
    // is index 4 and index 4 is row 0.
    const Entry& e = m_entries[size_t(rowOfIndex(row))];
    return m_folders[e.folder] + QLatin1Char('/') + e.name;
}

int SessionPictures::rowOf(const QString& path) const {
    const QFileInfo info(path);
    const qsizetype folder = m_folders.indexOf(info.absolutePath());
    const int i = folder < 0 ? -1 : find(uint32_t(folder), info.fileName());
    return i < 0 ? -1 : rowOfIndex(i);
}

// Pictures in different folders may share a name, so every id under the name is tried until the
// folder fits. A QMultiHash keeps equal keys next to each other, which lets the loop stop at the
// first other name.
int SessionPictures::find(uint32_t folder, const QString& name) const {
    for (auto it = m_byName.constFind(name); it != m_byName.cend() && it.key() == name; ++it) {
        const int i = indexOf(it.value());
        if (i >= 0 && m_entries[size_t(i)].folder == folder) return i;
    }
    return -1;
}

QVariant SessionPictures::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& e = m_entries[size_t(rowOfIndex(index.row()))];
    switch (role) {
    case Qt::DisplayRole: return e.name;
    case Qt::ToolTipRole:
    case PathRole: return path(index.row());
    case Qt::DecorationRole: {
        // Looking a thumbnail up also marks it as recently used in the QCache, so those being
        // drawn are the last to be thrown out.
        if (const QImage* thumb = m_thumbnails.object(e.id)) return *thumb;
        // Without the noPreview mark, a file that cannot be read as a picture would be decoded
        // again on each repaint.
        if (!e.noPreview) requestThumbnail(e);
        return QImage();
    }
    }
    return {};
}

int SessionPictures::indexOf(uint64_t id) const {
    // Ids rise with the entries.
    const auto it =
        std::lower_bound(m_entries.begin(), m_entries.end(), id, [](const Entry& e, uint64_t v) { return e.id < v; });
    return it != m_entries.end() && it->id == id ? int(it - m_entries.begin()) : -1;
}

void SessionPictures::requestThumbnail(const Entry& entry) const {
    // An id asked for again moves to the end instead of being listed twice. The 65th different id
    // pushes out the one at the front, the longest unasked.
    auto it = std::find(m_wanted.begin(), m_wanted.end(), entry.id);
    if (it != m_wanted.end()) m_wanted.erase(it);
    m_wanted.push_back(entry.id);
    if (m_wanted.size() > kMaxWanted) m_wanted.erase(m_wanted.begin());
    // Asked from within a paint: start once the paint is over.
    if (!m_making)
        QMetaObject::invokeMethod(const_cast<SessionPictures*>(this), &SessionPictures::startNext,
                                  Qt::QueuedConnection);
}

// Takes the newest request first, so what was scrolled into view last is made first. The loop
// passes over ids that have left or already have a thumbnail, and ends once a job starts, since
// m_making allows one at a time. Several queued calls are therefore harmless.
void SessionPictures::startNext() {
    while (!m_making && !m_wanted.empty()) {
        const uint64_t id = m_wanted.back();
        m_wanted.pop_back();
        const int i = indexOf(id);
        if (i < 0 || m_thumbnails.contains(id)) continue;
        // The path is built here because the worker must not read m_entries, which may change
        // meanwhile.
        const QString file = path(rowOfIndex(i));
        m_making = true;
        m_pool.start([this, id, file] {
            QImage thumb = ReadFittedPicture(file, QSize(kThumbnailWidth, kThumbnailHeight)).image;
            QMetaObject::invokeMethod(
                this, [this, id, thumb = std::move(thumb)]() mutable { thumbnailMade(id, std::move(thumb)); },
                Qt::QueuedConnection);
        });
    }
}

void SessionPictures::thumbnailMade(uint64_t id, QImage image) {
    // Cleared before anything else, and startNext is called at the end whatever came of the job;
    // otherwise the remaining requests would wait until the next paint asked for one.
    m_making = false;
    const int i = indexOf(id);
    if (i >= 0) {
        Entry& e = m_entries[size_t(i)];
        if (image.isNull()) {
            // No image means one of two things: the file is gone, and its entry goes too, or it is
            // there but gives no picture, and the entry is marked. Saving it again makes a new
            // entry without the mark.
            if (!QFileInfo::exists(path(rowOfIndex(i)))) {
                removeAt(i);
            } else {
                e.noPreview = true;
            }
        } else {
            // The cache owns the image from here on. Each costs 1 by default, so kThumbnailCap is
            // a plain count.
            m_thumbnails.insert(id, new QImage(std::move(image)));
            const QModelIndex at = index(rowOfIndex(i));
            emit dataChanged(at, at, {Qt::DecorationRole});
        }
    }
    startNext();
}

void SessionPictures::removeAt(int i) { removeRows({i}); }

void SessionPictures::removeRows(std::vector<int> indexes) {
    // From the back, a run of neighbours at a time: a folder emptied at
    // once costs one move of the entries, not one per picture.
    std::sort(indexes.begin(), indexes.end());
    // A repeated index would end its run early and then remove a second entry that had moved into
    // the same place.
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    while (!indexes.empty()) {
        const int last = indexes.back();
        int first = last;
        indexes.pop_back();
        while (!indexes.empty() && indexes.back() == first - 1) {
            first = indexes.back();
            indexes.pop_back();
        }
        // A higher index is a lower row, so last gives the first row. For indexes 2, 3 and 7 of 10
        // entries, index 7 goes as row 2; then, with 9 left, 2 and 3 go as rows 5 to 6. Going from
        // the back leaves the lower indexes valid.
        beginRemoveRows({}, rowOfIndex(last), rowOfIndex(first));
        for (int i = first; i <= last; ++i) {
            // Done before the erase, while id and name can still be read. Removing by name and id
            // together spares a picture of the same name in another folder.
            m_thumbnails.remove(m_entries[size_t(i)].id);
            m_byName.remove(m_entries[size_t(i)].name, m_entries[size_t(i)].id);
        }
        m_entries.erase(m_entries.begin() + first, m_entries.begin() + last + 1);
        endRemoveRows();
    }
}

void SessionPictures::checkFolders() {
    for (int f = 0; f < m_folders.size(); ++f) checkFolder(uint32_t(f));
}

void SessionPictures::checkFolder(uint32_t folder) {
    // Saving a picture changes its folder several times: one check after the burst.
    if (!m_changedFolders.contains(folder)) m_changedFolders << folder;
    // Starting a running timer restarts it, so the delay counts from the latest change. During a
    // check the folder only waits in the list; folderChecked starts the timer for it.
    if (!m_checking) m_checkSoon.start();
}

void SessionPictures::checkNext() {
    if (m_checking || m_changedFolders.isEmpty()) return;
    // The folder leaves the list before it is read, so a change during the listing puts it in
    // again and it gets another check.
    const uint32_t folder = m_changedFolders.takeFirst();
    struct Named {
        uint64_t id;
        QString name;
    };
    std::vector<Named> entries;
    for (const Entry& e : m_entries)
        if (e.folder == folder) entries.push_back({e.id, e.name});
    m_checking = true;
    m_checkPool.start([this, folder, dir = m_folders[folder], entries = std::move(entries)] {
        // One listing of the folder, however many pictures the session keeps there.
        QSet<QString> present;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) present.insert(it.nextFileInfo().fileName());
        // A folder that is gone lists as empty, so all its pictures count as missing; exists only
        // decides whether it is watched again.
        const bool exists = QFileInfo(dir).isDir();
        std::vector<uint64_t> missing;
        for (const Named& e : entries)
            if (!present.contains(e.name)) missing.push_back(e.id);
        QMetaObject::invokeMethod(
            this, [this, folder, exists, missing = std::move(missing)] { folderChecked(folder, exists, missing); },
            Qt::QueuedConnection);
    });
}

void SessionPictures::folderChecked(uint32_t folder, bool exists, const std::vector<uint64_t>& missing) {
    m_checking = false;
    std::vector<int> gone;
    for (const uint64_t id : missing) {
        // The answer carries ids, not indexes, because entries may have come and gone during the
        // listing; an id no longer found is skipped.
        const int i = indexOf(id);
        // Looked at again here: it may have been saved anew meanwhile.
        if (i >= 0 && !QFileInfo::exists(m_folders[folder] + QLatin1Char('/') + m_entries[size_t(i)].name))
            gone.push_back(i);
    }
    removeRows(std::move(gone));
    // A folder removed and made again is watched again.
    if (exists && !m_watcher.directories().contains(m_folders[folder])) m_watcher.addPath(m_folders[folder]);
    if (!m_changedFolders.isEmpty()) m_checkSoon.start();
}

SessionStrip::SessionStrip(SessionPictures* pictures, LastPicture* shown, QWidget* parent)
    : QListView(parent), m_pictures(pictures), m_shown(shown) {
    setObjectName(QStringLiteral("sessionStrip"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // Only the thumbnails in view are asked for.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new ThumbnailDelegate(this));
    // Must come before the connections below: setModel gives the view the selection model they
    // attach to.
    setModel(pictures);
    const int item = kThumbnailHeight + fontMetrics().height() + 3 * kPad;
    // Room for the scroll bar is always included, so the strip keeps its height when the bar comes
    // or goes.
    setFixedHeight(item + horizontalScrollBar()->sizeHint().height() + 2 * frameWidth() + kPad);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &SessionStrip::showRow);
    // A click on the picture that is already current changes nothing in the selection model, so
    // currentChanged alone would miss it.
    connect(this, &QListView::clicked, this, &SessionStrip::showRow);
    connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        showRow(index);
        openCurrent();
    });
    // The newest picture is the one shown, as it comes in.
    connect(pictures, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int) {
        if (first != 0) return;
        // Keeps showRow from running for a picture that is shown already. The view misses the
        // change as well, so it is scrolled and repainted by hand.
        const QSignalBlocker quiet(selectionModel());
        setCurrentIndex(model()->index(0, 0));
        scrollTo(currentIndex());
        viewport()->update();
    });
    // The picture shown went from disk: the one now in its place is shown.
    connect(pictures, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (!m_shown || m_shown->isEmpty() || m_pictures->rowOf(m_shown->path()) >= 0) return;
        // This also covers a picture saved again: add removes its old entry before inserting the
        // new one, and its file is still there at that moment.
        if (QFileInfo::exists(m_shown->path())) return;  // not one of the strip's
        const QModelIndex now = currentIndex();
        // When the last picture has gone there is no current index, and an empty path is passed
        // on.
        m_shown->show(now.isValid() ? m_pictures->path(now.row()) : QString());
    });
    if (m_shown && !m_shown->isEmpty()) {
        const int row = m_pictures->rowOf(m_shown->path());
        if (row >= 0) {
            const QSignalBlocker quiet(selectionModel());
            setCurrentIndex(model()->index(row, 0));
        }
    }
}

void SessionStrip::showRow(const QModelIndex& index) {
    if (!index.isValid() || !m_shown) return;
    m_shown->show(m_pictures->path(index.row()));
}

bool SessionStrip::openCurrent() {
    // Without a current picture the row is -1, for which path gives an empty string.
    const QString path = m_pictures->path(currentIndex().row());
    if (path.isEmpty()) return false;
    const QByteArray shown = QFile::encodeName(path);
    if (!QFileInfo::exists(path)) {
        LogMsg(kLogError, "Picture %s is gone", shown.constData());
        // The entry is not removed here; it leaves the strip once the worker has listed the
        // folders.
        m_pictures->checkFolders();
        ShowNotice(window(), kErrorNoticeSeconds, "Picture %s is gone", shown.constData());
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
    LogMsg(kLogError, "No program to show the picture %s", shown.constData());
    ShowNotice(window(), kErrorNoticeSeconds, "No program to show the picture %s", shown.constData());
    return false;
}

void SessionStrip::keyPressEvent(QKeyEvent* event) {
    // Enter is used up here. The other keys go to QListView, where the arrows move the current
    // index and so reach showRow.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openCurrent();
        return;
    }
    QListView::keyPressEvent(event);
}
