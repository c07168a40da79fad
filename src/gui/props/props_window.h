// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The properties window: the camera's device properties that the catalogue
// knows, in the camera's order, with their current values; and the editor
// that writes one settable property. The remote window creates it, fills it
// with mInitProps and destroys it; its own close requests go to the remote
// window through the deferred queue. It owns the editor, which never
// outlives it.

#include <QMainWindow>
#include <cstdint>

#include "gui/toolkit/toolkit.h"

class PropsModel;
class QLabel;
class QPushButton;
class QTreeView;
struct RemoteWindowRecord;

// The window's state. Fields 7 to 12 point at the editor's controls while
// an editor exists and are null otherwise.
struct PropsWindowRecord {
    QMainWindow* self = nullptr;
    QObject* owner = nullptr;                       // the remote window
    toolkit::MethodObject* ownerMethods = nullptr;  // the same, asked to close this window
    QWidget* editor = nullptr;
    QTreeView* list = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* codeText = nullptr;
    QLabel* dataTypeText = nullptr;
    QLabel* valueText = nullptr;
    QWidget* editControl = nullptr;
    QPushButton* setButton = nullptr;
    QPushButton* editorCloseButton = nullptr;
    RemoteWindowRecord* remote = nullptr;
    // The list row the editor was built for; "Set value" writes that
    // property even if the list's selection has moved since.
    int editRow = -1;
};

class PropsWindow final : public QMainWindow, public toolkit::MethodObject {
    Q_OBJECT
public:
    static constexpr unsigned int kWindowId = 0x5770726F;  // "Wpro"
    static constexpr unsigned int kListId = 0x4C70726F;    // "Lpro"
    static constexpr unsigned int kEditorId = 0x57656469;  // "Wedi"

    // owner: the remote window (ownerMethods, the same object), asked to
    // close this window; remote: its record (aRemoteRecord), through which
    // the session is reached.
    PropsWindow(QObject* owner, toolkit::MethodObject* ownerMethods, RemoteWindowRecord* remote);
    ~PropsWindow() override;

    uint32_t doMethod(uint32_t method, intptr_t arg) override;

    // Reads the device information (asked twice before giving up) and the
    // description of every supported property; lists the known ones in
    // the camera's order. Blocks, asleep, for those transactions. 1 when
    // the list was filled, 0 when the device information could not be had
    // (logged; the list keeps what it held).
    uint32_t mInitProps();
    // Nothing to do; 0.
    uint32_t mExitProps();
    // Enables "Edit" only for a current entry that can be set; 0.
    uint32_t mCheckEditProp();
    // Opens the editor for the current entry, or brings an open one to the
    // front. 1 when an editor is open afterwards.
    uint32_t mOpenEditProp();
    // Closes the editor; safe inside the editor's own events (it is
    // destroyed once they are handled); 0.
    uint32_t mCloseEditProp();
    // Writes the editor's value to the camera, pausing the viewfinder where
    // the property needs it, drains the camera's events after a success,
    // closes the editor and redraws the list. Blocks, asleep; 0.
    uint32_t mSetProp();

    PropsWindowRecord& record() { return m_record; }
    PropsModel* model() const { return m_model; }

signals:
    // The camera took a value from the editor. Its change event went to the
    // write's own event poll, so whoever shows the property reads it anew.
    void propertyWritten(uint16_t code);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestClose();
    int currentRow() const;
    QWidget* buildEditor(int row);
    void forgetEditor();

    PropsWindowRecord m_record;
    PropsModel* m_model;
};
