// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/props/props_model.h"

// Holds the listed properties and makes their texts when a view asks. A fill runs beginFill,
// append for each description, endFill, all inside one model reset, so the rows may change freely
// in between. Values stored later through entry() raise no signal; refresh() makes the views ask
// for the texts again.
int PropsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }
int PropsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant PropsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size())) return {};
    const PropDesc& d = m_entries[size_t(index.row())].desc();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case kCode: return QString::fromStdString(PropCatalog::nameText(d.code()));
        case kValue: return QString::fromStdString(PropCatalog::valueText(d));
        case kDataType: return QString::fromLatin1(PropCatalog::dataTypeName(d.dataType()));
        case kSettable: return d.settable() ? QStringLiteral("y") : QStringLiteral("n");
        }
    }
    if (role == Qt::TextAlignmentRole) {
        const bool centred = index.column() == kValue || index.column() == kSettable;
        return int((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return {};
}

QVariant PropsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case kCode: return QStringLiteral("Code");
        case kValue: return QStringLiteral("Current value");
        case kDataType: return QStringLiteral("Datatype");
        case kSettable: return QStringLiteral("Setable");
        }
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignHCenter | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags PropsModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void PropsModel::beginFill() {
    beginResetModel();
    // Cleared inside the reset, so the views don't look up rows that are gone.
    m_entries.clear();
}

void PropsModel::append(PropDesc& desc) { m_entries.emplace_back(desc); }

void PropsModel::endFill() { endResetModel(); }

// The pointer is good until the next beginFill or append, since the vector then clears or may move
// its entries. A row of -1, meaning nothing chosen, gives null too.
PropEntry* PropsModel::entry(int row) {
    return row >= 0 && row < int(m_entries.size()) ? &m_entries[size_t(row)] : nullptr;
}

void PropsModel::refresh() {
    // Without rows there is no valid first or last index to announce.
    if (m_entries.empty()) return;
    // Only the texts are announced; the alignment depends on the column, not on the value.
    emit dataChanged(index(0, 0), index(int(m_entries.size()) - 1, kColumns - 1), {Qt::DisplayRole});
}
