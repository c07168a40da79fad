#pragma once
// The properties list as a four-column model (code, current value, data
// type, settable). It owns its entries: each is a property description as
// the PTP library unpacked it, released with the entry. Row texts are made
// when the view draws them, so a stored new value shows at the next redraw.

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "core/props/prop_catalog.h"

// One listed property; owns the description's value storage.
class PropEntry {
public:
    // Takes over desc's storage and leaves desc cleared.
    explicit PropEntry(PropDesc& desc);
    ~PropEntry();
    PropEntry(PropEntry&& other) noexcept;
    PropEntry& operator=(PropEntry&& other) noexcept;
    PropEntry(const PropEntry&) = delete;
    PropEntry& operator=(const PropEntry&) = delete;

    const PropDesc& desc() const { return m_desc; }
    bool settable() const { return m_desc.GetSet == PTP_DPGS_GetSet; }
    // Replaces the current value with an unsigned number of width bytes
    // (1, 2 or 4), which must be the data type's width.
    void storeValue(uint32_t value, size_t width);
    // Replaces the current value of a text property.
    void storeText(const std::string& text);

private:
    PropDesc m_desc{};
};

class PropsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kCode = 0, kValue = 1, kDataType = 2, kSettable = 3, kColumns = 4 };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Filling: begin, append each description (taken over), end. The view
    // is reset once, at the end.
    void beginFill();
    void append(PropDesc& desc);
    void endFill();

    size_t size() const { return m_entries.size(); }
    // Null for a row that does not exist.
    PropEntry* entry(int row);
    // Redraws every row.
    void refresh();

private:
    std::vector<PropEntry> m_entries;
};
