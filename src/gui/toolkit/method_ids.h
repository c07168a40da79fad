// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's method and attribute identifiers: 0x85eb0000 + 16 x the
// class's number in the registry + a running index. Methods are member
// functions; the identifiers name them where a method is sent by number
// (the deferred queue, connections, tests).

#include <cstdint>

namespace ids {

// Builds the 32-bit numbers that stand for methods and attributes wherever one is passed as data.
// The class enum picks a block of sixteen numbers, Id() adds the position within it, and the
// assertions at the end pin a sample of the results, so that a renumbering there stops the build.
// Everything is a compile-time constant: nothing runs, and the names can be used as case labels or
// in further assertions.
inline constexpr uint32_t kBase = 0x85eb0000;
// Index must stay within 0 to 15. One more runs into the next class's block: Id(1, 16) and Id(2,
// 0) are both 0x85eb0020.
constexpr uint32_t Id(uint32_t classNumber, uint32_t index) { return kBase + 16 * classNumber + index; }

// Registry numbers.
enum ClassNumber : uint32_t {
    // Each value places a whole block, so changing one moves every identifier of that class by 16
    // per step, and two classes with the same value would share their identifiers.
    kAboutWindowClass = 0,
    kAppClass = 1,
    kCameraWindowClass = 2,
    kViewfinderDisplayClass = 3,
    kLogWindowClass = 4,
    kNoticeWindowClass = 5,
    kPropsWindowClass = 6,
    kRemoteWindowClass = 7,
};

// AboutWindow
inline constexpr uint32_t mShowAbout = Id(kAboutWindowClass, 0);

// App
inline constexpr uint32_t mInitApp = Id(kAppClass, 0);
inline constexpr uint32_t mExitApp = Id(kAppClass, 1);
inline constexpr uint32_t mLoadSettings = Id(kAppClass, 2);
// Indexes 3 and 4 are not assigned, so this is 0x85eb0015 and not 0x85eb0013; closing the gap
// would renumber the entries below.
inline constexpr uint32_t mAbout = Id(kAppClass, 5);
inline constexpr uint32_t mAboutMui = Id(kAppClass, 6);
inline constexpr uint32_t mIconify = Id(kAppClass, 7);
inline constexpr uint32_t mShowLog = Id(kAppClass, 8);
inline constexpr uint32_t mSetShowFps = Id(kAppClass, 9);

// CameraWindow
inline constexpr uint32_t mInitCamera = Id(kCameraWindowClass, 0);
inline constexpr uint32_t mExitCamera = Id(kCameraWindowClass, 1);
inline constexpr uint32_t mOpenRemote = Id(kCameraWindowClass, 2);
inline constexpr uint32_t mCloseRemote = Id(kCameraWindowClass, 3);
// Attributes draw on the same index as methods: this one is 0x85eb0024, right after mCloseRemote
// at 0x85eb0023.
inline constexpr uint32_t aCameraRecord = Id(kCameraWindowClass, 4);
inline constexpr uint32_t aAppRecord = Id(kCameraWindowClass, 5);

// ViewfinderDisplay
inline constexpr uint32_t mInitDisplay = Id(kViewfinderDisplayClass, 0);
inline constexpr uint32_t mExitDisplay = Id(kViewfinderDisplayClass, 1);
inline constexpr uint32_t mNextFrame = Id(kViewfinderDisplayClass, 2);
inline constexpr uint32_t mRecord = Id(kViewfinderDisplayClass, 3);
inline constexpr uint32_t aRemote = Id(kViewfinderDisplayClass, 4);
inline constexpr uint32_t aViewfinder = Id(kViewfinderDisplayClass, 5);

// LogWindow
inline constexpr uint32_t mSaveLog = Id(kLogWindowClass, 0);
inline constexpr uint32_t mCloseLog = Id(kLogWindowClass, 1);
inline constexpr uint32_t aLogApp = Id(kLogWindowClass, 2);

// NoticeWindow
inline constexpr uint32_t aNoticeText = Id(kNoticeWindowClass, 0);
inline constexpr uint32_t mShowNotice = Id(kNoticeWindowClass, 1);

// PropsWindow
inline constexpr uint32_t mInitProps = Id(kPropsWindowClass, 0);
inline constexpr uint32_t mExitProps = Id(kPropsWindowClass, 1);
inline constexpr uint32_t mCheckEditProp = Id(kPropsWindowClass, 2);
inline constexpr uint32_t mOpenEditProp = Id(kPropsWindowClass, 3);
inline constexpr uint32_t mCloseEditProp = Id(kPropsWindowClass, 4);
inline constexpr uint32_t mSetProp = Id(kPropsWindowClass, 5);
inline constexpr uint32_t aRemoteRecord = Id(kPropsWindowClass, 6);

// RemoteWindow
inline constexpr uint32_t mInitRemote = Id(kRemoteWindowClass, 0);
inline constexpr uint32_t mExitRemote = Id(kRemoteWindowClass, 1);
inline constexpr uint32_t mOpenProps = Id(kRemoteWindowClass, 2);
inline constexpr uint32_t mCloseProps = Id(kRemoteWindowClass, 3);
inline constexpr uint32_t mChangeMode = Id(kRemoteWindowClass, 4);
inline constexpr uint32_t mTakeShoot = Id(kRemoteWindowClass, 5);
inline constexpr uint32_t aSession = Id(kRemoteWindowClass, 6);

// Worked through for mShowNotice: class 5 gives 16 x 5 = 0x50, and index 1 makes it 0x51.
static_assert(mShowNotice == 0x85eb0051 && mCloseRemote == 0x85eb0023 && mSetShowFps == 0x85eb0019);
static_assert(mInitDisplay == 0x85eb0030 && aViewfinder == 0x85eb0035);
static_assert(mInitProps == 0x85eb0060 && mSetProp == 0x85eb0065 && aRemoteRecord == 0x85eb0066);
static_assert(mInitRemote == 0x85eb0070 && mTakeShoot == 0x85eb0075 && aSession == 0x85eb0076);

}  // namespace ids
