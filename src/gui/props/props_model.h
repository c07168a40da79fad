// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The properties list as a four-column model (code, current value, data
// type, settable). It owns its entries, each a property description. Row texts are made
// when the view draws them, so a stored new value shows at the next redraw.

#include <QAbstractTableModel>
#include <string>
#include <utility>
#include <vector>

#include "core/props/prop_catalog.h"

// One listed property.
class PropEntry {
public:
    // Takes over desc and leaves it empty.
    explicit PropEntry(PropDesc& desc) : m_desc(std::move(desc)) {}

    const PropDesc& desc() const { return m_desc; }
    bool settable() const { return m_desc.settable(); }
    // Replaces the current value with an unsigned number of width bytes
    // (1, 2 or 4), which must be the data type's width.
    void storeValue(uint32_t value, size_t width) { m_desc.storeValue(value, width); }
    // Replaces the current value of a text property.
    void storeText(const std::string& text) { m_desc.storeText(text); }

private:
    PropDesc m_desc;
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
