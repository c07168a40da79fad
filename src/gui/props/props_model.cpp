#include "gui/props/props_model.h"

#include <cstdlib>
#include <cstring>

#include "core/camera/camera_ops.h"

PropEntry::PropEntry(PropDesc& desc) : m_desc(desc) { std::memset(&desc, 0, sizeof desc); }

PropEntry::~PropEntry() { ReleasePropertyDesc(&m_desc); }

PropEntry::PropEntry(PropEntry&& other) noexcept : m_desc(other.m_desc) {
    std::memset(&other.m_desc, 0, sizeof other.m_desc);
}

PropEntry& PropEntry::operator=(PropEntry&& other) noexcept {
    if (this != &other) {
        ReleasePropertyDesc(&m_desc);
        m_desc = other.m_desc;
        std::memset(&other.m_desc, 0, sizeof other.m_desc);
    }
    return *this;
}

void PropEntry::storeValue(uint32_t value, size_t width) {
    if (width != 1 && width != 2 && width != 4) return;
    // The storage is the data type's width, which the caller has matched.
    if (!m_desc.CurrentValue) m_desc.CurrentValue = std::calloc(1, width);
    if (!m_desc.CurrentValue) return;
    if (width == 1) {
        const uint8_t v = uint8_t(value);
        std::memcpy(m_desc.CurrentValue, &v, 1);
    } else if (width == 2) {
        const uint16_t v = uint16_t(value);
        std::memcpy(m_desc.CurrentValue, &v, 2);
    } else {
        std::memcpy(m_desc.CurrentValue, &value, 4);
    }
}

void PropEntry::storeText(const std::string& text) {
    if (m_desc.DataType != PTP_DTC_STR) return;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::free(m_desc.CurrentValue);
    m_desc.CurrentValue = copy;
}

int PropsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }
int PropsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant PropsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size())) return {};
    const PropDesc& d = m_entries[size_t(index.row())].desc();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case kCode: return QString::fromStdString(PropCatalog::nameText(d.DevicePropertyCode));
        case kValue: return QString::fromStdString(PropCatalog::valueText(d));
        case kDataType: return QString::fromLatin1(PropCatalog::dataTypeName(d.DataType));
        case kSettable: return d.GetSet ? QStringLiteral("y") : QStringLiteral("n");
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
    m_entries.clear();
}

void PropsModel::append(PropDesc& desc) { m_entries.emplace_back(desc); }

void PropsModel::endFill() { endResetModel(); }

PropEntry* PropsModel::entry(int row) {
    return row >= 0 && row < int(m_entries.size()) ? &m_entries[size_t(row)] : nullptr;
}

void PropsModel::refresh() {
    if (m_entries.empty()) return;
    emit dataChanged(index(0, 0), index(int(m_entries.size()) - 1, kColumns - 1), {Qt::DisplayRole});
}
