#pragma once
// What the camera window needs of the remote window: it is created with the
// camera window and its record (aSession), switched to a mode, started and
// stopped. The window itself is built elsewhere and handed in through a
// factory; without one, "Open Remote" opens nothing.

#include <QMainWindow>
#include <cstdint>
#include <functional>

class CameraWindow;
struct CameraWindowRecord;

class RemoteWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    // mInitRemote: enters shooting mode; 1 on success, 0 otherwise.
    virtual uint32_t mInitRemote() = 0;
    // mExitRemote: leaves shooting mode; 0.
    virtual uint32_t mExitRemote() = 0;
    // mChangeMode: 0 the Picture page, 1 the Video page; 0.
    virtual uint32_t mChangeMode(int mode) = 0;
};

// Creates the remote window for the camera window, or null.
using RemoteWindowFactory = std::function<RemoteWindow*(CameraWindow* window, CameraWindowRecord* session)>;
