// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/log/log_model.h"

#include <algorithm>
#include <cstring>

#include "gui/toolkit/style_codes.h"

// Presents the log list to Qt's views and turns the list's observer calls into model signals.
// m_rows is the number of entries the views have been told of; it may lag behind the list until
// flushAppends announces the difference in one insert. Clearing and dropping arrive as pairs of
// calls, because Qt's begin and end calls have to bracket the change. The list must outlive the
// model, whose destructor still calls it.
LogModel::LogModel(LogList* list, QObject* parent) : QAbstractTableModel(parent), m_list(list) {
    m_rows = int(list->size());
    m_flush.setSingleShot(true);
    connect(&m_flush, &QTimer::timeout, this, &LogModel::flushAppends);
    list->addObserver(this);
}

LogModel::~LogModel() { m_list->removeObserver(this); }

int LogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int LogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

int LogModel::EntryLevel(const LogEntry& entry) {
    // The type field holds the level's name, padded and with style codes.
    const char* t = entry.type;
    // A substring search, so padding and style codes around the name do no harm. A type with none
    // of the three names counts as standard.
    if (std::strstr(t, "warn")) return kLogWarn;
    if (std::strstr(t, "error")) return kLogError;
    if (std::strstr(t, "debug")) return kLogDebug;
    return kLogStd;
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows) return {};
    // While a clear or a drop is under way the list may already be shorter than m_rows.
    if (size_t(index.row()) >= m_list->size()) return {};
    const LogEntry& e = m_list->at(size_t(index.row()));
    if (role == Qt::UserRole) return EntryLevel(e);
    if (role == Qt::ToolTipRole && index.column() == kText) {
        QString plain;
        for (const toolkit::StyledRun& run : toolkit::ParseStyleCodes(QString::fromUtf8(e.text))) plain += run.text;
        return plain.trimmed();
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case kTime: return QString::fromUtf8(e.time);
    case kType: return QString::fromUtf8(e.type);
    case kText: return QString::fromUtf8(e.text);
    }
    return {};
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case kTime: return QStringLiteral("Time");
        case kType: return QStringLiteral("Type");
        case kText: return QStringLiteral("Text");
        }
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == kType ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags LogModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void LogModel::logAppended(size_t index) {
    if (int(index) < m_rows || m_flush.isActive()) return;
    // Waits only for the rest of the interval: 20 ms after the last flush the timer gets 30 ms,
    // after 50 ms or more it gets 0. Before the first flush a full interval counts as passed.
    const qint64 since = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kAnnounceMs;
    m_flush.start(int(std::max<qint64>(0, kAnnounceMs - since)));
}

void LogModel::flushAppends() {
    m_flush.stop();
    m_sinceFlush.start();
    // The rows shown are always the list's first m_rows entries.
    const int size = int(m_list->size());
    if (size <= m_rows) return;
    beginInsertRows(QModelIndex(), m_rows, size - 1);
    m_rows = size;
    endInsertRows();
    emit appended();
}

void LogModel::logClearing() { beginResetModel(); }

void LogModel::logCleared() {
    // Set before endResetModel, which makes the views ask for the row count again.
    m_rows = 0;
    endResetModel();
}

void LogModel::logDroppingFront(size_t count) {
    // Entries not yet announced are unknown to the views: with 10 rows announced and 12 dropped,
    // 10 rows are removed. With none, no removal is begun, and logDroppedFront ends none.
    m_dropping = int(std::min(count, size_t(m_rows)));
    if (m_dropping > 0) beginRemoveRows(QModelIndex(), 0, m_dropping - 1);
}

void LogModel::logDroppedFront(size_t) {
    if (m_dropping <= 0) return;
    m_rows -= m_dropping;
    m_dropping = 0;
    endRemoveRows();
}
