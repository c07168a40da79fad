#pragma once
// The log list as a three-column model (time, type, text). Texts are made
// when the view draws them; the model follows the list's appends and clears.

#include <QAbstractTableModel>

#include "core/log/log.h"

class LogModel : public QAbstractTableModel, public LogObserver {
    Q_OBJECT
public:
    enum Column { kTime = 0, kType = 1, kText = 2, kColumns = 3 };

    explicit LogModel(LogList* list, QObject* parent = nullptr);
    ~LogModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void logAppended(size_t index) override;
    void logClearing() override;
    void logCleared() override;
    void logDroppingFront(size_t count) override;
    void logDroppedFront(size_t count) override;

signals:
    void appended();

private:
    LogList* m_list;
    int m_rows = 0;
    int m_dropping = 0;  // rows announced by logDroppingFront, not yet gone
};
