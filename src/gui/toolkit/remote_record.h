#pragma once
// What the remote window shares with the windows it holds (the viewfinder
// display, the properties window): its record and the viewfinder switch.
// Below all three, so that none includes another's header for it.

#include <cstdint>

class CameraWindow;
class PropsWindow;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;
class RemoteWindow;
class ViewfinderDisplay;
struct CameraSession;

namespace toolkit {
class FileField;
class WindowHost;
}  // namespace toolkit

inline constexpr int32_t kPictureMode = 0;
inline constexpr int32_t kVideoMode = 1;

// The live viewfinder as the property editor pauses it: aViewfinder read
// and set. The viewfinder display puts itself in the record while it
// exists; with none there, nothing is paused.
class ViewfinderSwitch {
public:
    virtual ~ViewfinderSwitch() = default;
    virtual bool viewfinder() const = 0;
    virtual void setViewfinder(bool on) = 0;
};

// The remote window's record. The fields of a page point at that page's
// controls while it is shown and are null otherwise; the viewfinder display
// and the properties window reach the session, the application and the
// Video page's controls through it.
struct RemoteWindowRecord {
    RemoteWindow* self = nullptr;
    CameraWindow* owner = nullptr;
    QComboBox* modeChooser = nullptr;
    QWidget* pageHolder = nullptr;
    QWidget* currentPage = nullptr;
    PropsWindow* propsWindow = nullptr;
    QPushButton* propsButton = nullptr;
    QPushButton* closeButton = nullptr;
    ViewfinderDisplay* viewfinderDisplay = nullptr;
    ViewfinderSwitch* viewfinderSwitch = nullptr;
    toolkit::FileField* videoFileField = nullptr;
    QLabel* statusText = nullptr;
    QPushButton* recordButton = nullptr;
    QCheckBox* cameraButtonCheck = nullptr;
    QPushButton* shootButton = nullptr;
    QPushButton* videoShootButton = nullptr;  // the Video page's "Take shoot!"
    toolkit::FileField* pictureFileField = nullptr;
    QLabel* buttonWaitHint = nullptr;  // empty but while the camera-button wait runs
    CameraSession* session = nullptr;  // the camera window's, from aSession
    toolkit::WindowHost* application = nullptr;
    int32_t mode = kPictureMode;
};
