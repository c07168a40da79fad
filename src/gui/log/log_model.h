// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log list as a three-column model (time, type, text). Texts are made
// when the view draws them; the model follows the list's appends and clears.
// Appends are announced together, in one insert, at the next turn of the
// event loop and at most every kAnnounceMs: each insert costs the view work
// that grows with the list, and a capture logs a line per camera exchange.

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

#include "core/log/log.h"

class LogModel : public QAbstractTableModel, public LogObserver {
    Q_OBJECT
public:
    enum Column { kTime = 0, kType = 1, kText = 2, kColumns = 3 };

    static constexpr int kAnnounceMs = 50;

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

    // Announces the entries appended since the last announcement now.
    void flushAppends();
    // The entry's level (kLogStd ... kLogDebug) read from its type text.
    static int EntryLevel(const LogEntry& entry);

signals:
    void appended();

private:
    LogList* m_list;
    QTimer m_flush;
    QElapsedTimer m_sinceFlush;
    int m_rows = 0;
    int m_dropping = 0;  // rows announced by logDroppingFront, not yet gone
};
