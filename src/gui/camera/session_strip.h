// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session strip: every picture saved in this session (from the window,
// a script, an interval run or a bracket), newest first, as thumbnails
// below the remote window's pages. A click or a key shows the picture on
// the Picture page; a double click or Enter opens it in the desktop's
// viewer; a picture deleted from disk leaves the strip.
//
// Memory stays bounded over a long run: an entry keeps only its folder
// number and file name; at most kThumbnailCap thumbnails are kept, the
// least recently drawn going first, and are made again (on a worker
// thread) when they are next scrolled into view.

#include <QAbstractListModel>
#include <QCache>
#include <QMultiHash>
#include <QFileSystemWatcher>
#include <QImage>
#include <QListView>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <vector>

class LastPicture;

inline constexpr int kThumbnailCap = 200;
inline constexpr int kThumbnailWidth = 96;
inline constexpr int kThumbnailHeight = 72;

class SessionPictures final : public QAbstractListModel {
    Q_OBJECT
public:
    // Follows the pictures last saves (none when last is null).
    explicit SessionPictures(LastPicture* last, QObject* parent = nullptr);
    ~SessionPictures() override;

    // A picture saved: it goes to the front; saved again under the same
    // name, it moves there and its thumbnail is made anew.
    void add(const QString& path);

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the file name; ToolTipRole, PathRole: the whole path;
    // DecorationRole: the thumbnail, asked for when missing (a null image
    // until it is made).
    QVariant data(const QModelIndex& index, int role) const override;
    static constexpr int PathRole = Qt::UserRole + 1;

    QString path(int row) const;
    int rowOf(const QString& path) const;
    int thumbnailsKept() const { return m_thumbnails.size(); }
    // Looks for pictures gone from every folder (also done by itself when a
    // folder changes): each folder is listed once on a worker thread, and
    // what is missing there leaves the strip when the answer comes back.
    void checkFolders();

private:
    struct Entry {
        uint64_t id;
        uint32_t folder;
        QString name;
        bool noPreview = false;
    };
    int indexOf(uint64_t id) const;
    int find(uint32_t folder, const QString& name) const;
    int rowOfIndex(int i) const { return int(m_entries.size()) - 1 - i; }
    void requestThumbnail(const Entry& entry) const;
    void startNext();
    void thumbnailMade(uint64_t id, QImage image);
    void removeAt(int i);
    void removeRows(std::vector<int> indexes);
    void checkFolder(uint32_t folder);
    void checkNext();
    void folderChecked(uint32_t folder, bool exists, const std::vector<uint64_t>& missing);

    std::vector<Entry> m_entries;  // oldest first; rows count from the back
    QStringList m_folders;
    QMultiHash<QString, uint64_t> m_byName;  // shares the entries' names
    uint64_t m_nextId = 1;
    mutable QCache<uint64_t, QImage> m_thumbnails{kThumbnailCap};
    mutable std::vector<uint64_t> m_wanted;  // newest request last
    bool m_making = false;
    QThreadPool m_pool;
    QFileSystemWatcher m_watcher;
    QTimer m_checkSoon;
    QList<uint32_t> m_changedFolders;  // to be checked, in turn
    QThreadPool m_checkPool;
    bool m_checking = false;
};

class SessionStrip final : public QListView {
    Q_OBJECT
public:
    // Shows the pictures; the one chosen goes to shown (may be null).
    SessionStrip(SessionPictures* pictures, LastPicture* shown, QWidget* parent = nullptr);

    // Opens the current picture in the desktop's viewer; false (logged)
    // when there is none or it cannot be.
    bool openCurrent();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showRow(const QModelIndex& index);

    SessionPictures* m_pictures;
    LastPicture* m_shown;
};
