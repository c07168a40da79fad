// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a window needs of the application, and no more: the shared menu
// strip and the viewfinder's framing options. The application implements
// it and hands it to the windows it opens, so no window includes the
// application.

class QAction;
class QMainWindow;
class QWidget;

namespace toolkit {

struct FramingOptions {
    bool fps = true;  // the frame rate over the picture
    bool grid = false;
    bool histogram = false;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Gives a window the menu strip.
    virtual void installMenus(QMainWindow* window) = 0;
    virtual FramingOptions framing() const = 0;
    // The widget is repainted whenever a framing aid is switched.
    virtual void repaintOnFramingChange(QWidget* widget) = 0;
    // The menu item that takes a picture (Remote, Take shoot), or null: the
    // remote window adds it to itself and switches it on while it is open.
    virtual QAction* takeShootAction() const { return nullptr; }
};

}  // namespace toolkit
