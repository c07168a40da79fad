// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log window: the log list that LogMsg fills, with Clear, Save and
// Close. It owns the list and registers it with LogMsg for its whole life;
// closing only hides it, and entries are collected while it is hidden.

#include <QMainWindow>

#include "core/log/log.h"
#include "gui/toolkit/toolkit.h"

namespace toolkit {
class WindowHost;
}
class LogModel;
class QComboBox;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

class LogWindow : public QMainWindow, public toolkit::MethodObject {
    Q_OBJECT
public:
    static constexpr unsigned int kWindowId = 0x576C6F67;  // "Wlog"
    static constexpr unsigned int kListId = 0x4C6C6F67;    // "Llog"

    // aLogApp: the application as a window needs it; null builds the window
    // without menus. pool: where the list keeps its entries (the program's
    // memory pool; null: the default resource).
    explicit LogWindow(toolkit::WindowHost* host, std::pmr::memory_resource* pool = nullptr);
    ~LogWindow() override;

    uint32_t doMethod(uint32_t method, intptr_t arg) override;
    // Asks for a file and saves the log to it; returns 0.
    uint32_t mSaveLog();
    // Hides the window; returns 0.
    uint32_t mCloseLog();

    // Writes the log file, replacing the file as a picture is replaced
    // (platform/files/file_write.h); false when it cannot be written.
    bool saveTo(const QString& path) const;

    LogList& list() { return m_list; }
    QTableView* view() const { return m_view; }

    // The lowest level the list shows: kLogDebug shows every entry (the
    // default), kLogStd information and above, then warnings and errors.
    enum class Shown { All, Information, Warnings, Errors };
    void setShown(Shown shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followNewest();

    toolkit::WindowHost* m_host;
    LogList m_list;
    LogModel* m_model;
    QSortFilterProxyModel* m_filter = nullptr;  // only while a level is picked
    QTableView* m_view;
    QComboBox* m_shown;
    QPushButton* m_clear;
    QPushButton* m_save;
    QPushButton* m_close;
};
