// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/toolkit/remembered.h"

#include <QEvent>
#include <QHeaderView>
#include <QSettings>
#include <QWidget>

namespace toolkit {

namespace {

// Carries window geometry and list columns from one run to the next through the settings store.
// Each Remember function first restores what is stored, then creates a keeper that writes the
// state back on the window's Hide event. The keeper is a child of the window or header it serves
// and is destroyed with it. It comes after the restore, so restored column widths do not count as
// a change.
QSettings store() { return QSettings(kSettingsOrganisation, kSettingsApplication); }

class GeometryKeeper : public QObject {
public:
    GeometryKeeper(QWidget* window, QString key) : QObject(window), m_window(window), m_key(std::move(key)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) save();
        // False lets the event go on to the window; the keeper only watches.
        return false;
    }

private:
    void save() {
        if (m_window->isWindow()) store().setValue(m_key, m_window->saveGeometry());
    }
    QWidget* m_window;
    QString m_key;
};

class ColumnKeeper : public QObject {
public:
    ColumnKeeper(QHeaderView* header, QString key) : QObject(header), m_header(header), m_key(std::move(key)) {
        connect(header, &QHeaderView::sectionResized, this, [this] { m_changed = true; });
        // The window is looked up once, here, so the header must already sit in its final window.
        if (QWidget* window = header->window()) window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) save();
        return false;
    }

private:
    void save() {
        // Columns nobody resized are not written, which leaves the stored state as it was.
        if (m_changed) store().setValue(m_key, m_header->saveState());
        m_changed = false;
    }
    QHeaderView* m_header;
    QString m_key;
    bool m_changed = false;
};

}  // namespace

QString IdText(unsigned int id) {
    QString s;
    for (int shift = 24; shift >= 0; shift -= 8) s += QChar(char((id >> shift) & 0xff));
    return s;
}

void RememberGeometry(QWidget* window, unsigned int id) {
    const QString key = IdText(id) + QStringLiteral("/geometry");
    const QByteArray saved = store().value(key).toByteArray();
    if (!saved.isEmpty()) window->restoreGeometry(saved);
    new GeometryKeeper(window, key);
}

void RememberColumns(QHeaderView* header, unsigned int id) {
    const QString key = IdText(id) + QStringLiteral("/columns");
    const QByteArray saved = store().value(key).toByteArray();
    if (!saved.isEmpty()) header->restoreState(saved);
    new ColumnKeeper(header, key);
}

}  // namespace toolkit
