// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live viewfinder on the remote window's Video page. While it is shown
// a timer fetches frames as fast as the camera delivers them; each one is
// painted with the measured frame rate over it and appended to an open
// recording. It switches the camera's viewfinder on and off and carries the
// recording started and stopped by the page's record button.

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/viewfinder/frame_rate_meter.h"
#include "gui/toolkit/remote_record.h"
#include "gui/toolkit/toolkit.h"
#include "gui/toolkit/window_host.h"
#include "gui/viewfinder/framing_aids.h"

class QTimer;
class ViewfinderFeed;
struct CameraSession;

class ViewfinderDisplay final : public QWidget, public toolkit::MethodObject, public ViewfinderSwitch {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 1280;
    static constexpr int kMaxHeight = 960;

    explicit ViewfinderDisplay(QWidget* parent = nullptr);
    ~ViewfinderDisplay() override;

    uint32_t doMethod(uint32_t method, intptr_t arg) override;

    // Set by the remote window before mInitDisplay.
    void setRemote(RemoteWindowRecord* remote);  // aRemote

    // Switches the camera's viewfinder on when it is off; always 1.
    uint32_t mInitDisplay();
    // Ends an open recording (no rate, no status) and switches the camera's
    // viewfinder off; 0.
    uint32_t mExitDisplay();
    // One tick: fetches a frame and redraws when there is something new.
    uint32_t mNextFrame();
    // The record button: start (true) or stop a recording; 0.
    uint32_t mRecord(bool start);

    // aViewfinder.
    bool viewfinder() const override { return m_wanted; }
    void setViewfinder(bool on) override;

    bool cameraViewfinderOn() const { return m_stateFlags & kViewfinderOnFlag; }
    // The camera has turned its viewfinder off behind the display's back
    // (it left shooting mode): switch it on again when it is wanted, and
    // fetch again.
    void restartCamera();
    // True once the display has stopped asking a camera that refuses or
    // does not answer; switching VF off and on starts it again.
    bool stalled() const { return m_stalled; }
    bool recording() const;
    double rateSum() const;
    // The picture as painted: 320 x 240 RGB.
    QImage picture() const;
    // The rate label as it would be drawn now (while Show FPS is on): the
    // frames fetched lately, or why none come.
    QString rateText() const;
    // The histogram of the picture as last drawn with Show histogram on.
    const LumaHistogram& histogram() const { return m_aids.histogram().luma; }
    const ColourHistogram& colourHistogram() const { return m_aids.histogram(); }

    // Where the picture is painted: the frame's own shape, as large as
    // fits and centred.
    QRect pictureArea() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr uint32_t kViewfinderOnFlag = 4;

    CameraSession* session() const;
    toolkit::FramingOptions framing() const;
    bool showFps() const;
    bool showGrid() const;
    bool showHistogram() const;
    // ViewfinderOn or Off, logged; the state bit follows the camera.
    bool switchCamera(bool on);
    void resumeFetching();
    void measureRate();
    ViewfinderState state() const;
    // Repaints when the label has changed by the clock alone.
    void refreshLabel();
    void setStatus(const std::string& text);
    void setRecordButton(bool recording);
    // The reason on screen and in the log.
    void recordingFailed();

    RemoteWindowRecord* m_remote = nullptr;
    toolkit::GatedTimer* m_tick;
    std::unique_ptr<ViewfinderFeed> m_feed;
    uint32_t m_stateFlags = 0;
    bool m_wanted = true;
    int m_silentFetches = 0;
    int m_refusedFetches = 0;
    bool m_stalled = false;  // stopped asking a camera that refuses or does not answer
    QTimer* m_labelTimer;
    FrameRateMeter m_meter;
    QString m_paintedLabel;
    // The previous frame-rate measurement; zero at start, so the first rate
    // shown is 0.00.
    std::chrono::steady_clock::time_point m_previousMeasure{};
    FramingAids m_aids;
};
