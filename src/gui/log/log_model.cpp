#include "gui/log/log_model.h"

#include <algorithm>

LogModel::LogModel(LogList* list, QObject* parent) : QAbstractTableModel(parent), m_list(list) {
    m_rows = int(list->size());
    list->addObserver(this);
}

LogModel::~LogModel() { m_list->removeObserver(this); }

int LogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int LogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows) return {};
    if (size_t(index.row()) >= m_list->size()) return {};
    const LogEntry& e = m_list->at(size_t(index.row()));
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
    if (role == Qt::TextAlignmentRole) return int((section == kType ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags LogModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void LogModel::logAppended(size_t index) {
    if (int(index) < m_rows) return;
    beginInsertRows(QModelIndex(), m_rows, int(index));
    m_rows = int(index) + 1;
    endInsertRows();
    emit appended();
}

void LogModel::logClearing() { beginResetModel(); }

void LogModel::logCleared() {
    m_rows = 0;
    endResetModel();
}

void LogModel::logDroppingFront(size_t count) {
    m_dropping = int(std::min(count, size_t(m_rows)));
    if (m_dropping > 0) beginRemoveRows(QModelIndex(), 0, m_dropping - 1);
}

void LogModel::logDroppedFront(size_t) {
    if (m_dropping <= 0) return;
    m_rows -= m_dropping;
    m_dropping = 0;
    endRemoveRows();
}
