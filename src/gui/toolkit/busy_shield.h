// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The busy cursor of a sleeping application: a transparent child over each
// window that shows the wait cursor. It paints nothing, so the window keeps
// drawing beneath it, and a child field's own cursor (a text beam) cannot
// show through.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class BusyShields : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BusyShields() override { removeAll(); }

    void cover(QWidget* window);
    void removeAll();
    bool covers(const QWidget* window) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QPointer<QWidget>> m_shields;
};
