// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/props/props_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "gui/toolkit/window_host.h"
#include "gui/toolkit/method_ids.h"
#include "core/camera/camera_ops.h"
#include "core/camera/shooting_mode.h"
#include "core/log/log.h"
#include "gui/props/props_model.h"
#include "gui/toolkit/control_keys.h"
#include "gui/toolkit/notice_window.h"
#include "gui/toolkit/remembered.h"
#include "gui/toolkit/remote_record.h"

namespace {
// Lists the camera's properties and writes new values to the settable ones. mInitProps fills the
// model from the camera, choosing a row enables Edit, and mOpenEditProp builds the one editor
// window for that row, with its widgets noted in m_record. mSetProp reads the editor's control,
// writes to the camera, closes the editor and refreshes the list. The editor knows its property by
// row number, so m_record.editor and m_record.editRow are set and cleared together. Camera
// exchanges run inside a SleepGuard's block; errors are reported after it.
constexpr int kGap = 4;
constexpr int kErrorNoticeSeconds = 2;
constexpr int kEditGap = 2;
constexpr int kCellPadding = 8;
constexpr int kOwnerTextMax = 128;
constexpr int kShownRows = 21;
constexpr int kRowPadding = 2;

// Null when there is no remote window; mSetProp sends nothing then.
CameraSession* SessionOf(const RemoteWindowRecord* remote) { return remote ? remote->session : nullptr; }

// A read-only text of the editor, framed like the remote window's status.
QLabel* MakeText(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The editor's control for the property: a choice of its table, a text
// field, the "Set from Computer" toggle or the "- unknown -" label. A byte
// array shows its bytes as text, whatever the property.
QWidget* MakeEditControl(const PropDesc& desc, QWidget* parent) {
    const uint16_t code = desc.code();
    QWidget* control = nullptr;
    // The property code alone picks the control. The data type the camera reports counts only for
    // the byte array text below and, before a write, in mSetProp.
    switch (PropCatalog::editControl(code)) {
    case PropCatalog::EditControl::Choice: {
        auto* choice = new QComboBox(parent);
        for (const char* label : PropCatalog::choiceLabels(code)) choice->addItem(QString::fromUtf8(label));
        choice->setFont(QApplication::font("QPushButton"));
        // Without a current choice the box stays on its first entry, which Qt selects when an item
        // is added to an empty box, and that is the entry Set then takes.
        if (const std::optional<int> current = PropCatalog::currentChoice(desc)) choice->setCurrentIndex(*current);
        control = choice;
        break;
    }
    case PropCatalog::EditControl::TextField: {
        auto* text = new QLineEdit(parent);
        text->setMaxLength(kOwnerTextMax);
        // The field starts empty when the description holds no text.
        if (const std::optional<std::string> current = desc.textValue())
            text->setText(QString::fromStdString(*current));
        control = text;
        break;
    }
    case PropCatalog::EditControl::SetFromComputer: {
        auto* toggle = new QPushButton(QStringLiteral("Set &from Computer"), parent);
        // Pressing the toggle writes nothing by itself: mSetProp looks at its state when Set is
        // clicked, and sends the time only if it is down.
        toggle->setCheckable(true);
        toolkit::SetControlKey(toggle, QKeySequence(Qt::Key_F));
        control = toggle;
        break;
    }
    case PropCatalog::EditControl::None:
        // A plain label has nothing for mSetProp to read, so its defaults stand.
        control = new QLabel(QString::fromLatin1(PropCatalog::kUnknownName), parent);
        break;
    }
    control->setObjectName(QStringLiteral("editControl"));
    if (desc.isByteArray()) {
        // Code 0: the bytes as text, whatever the property.
        const QString text = QString::fromStdString(PropCatalog::valueText(0, desc.dataType(), desc.value()));
        // Only a label or a button takes the bytes as its caption; a choice or a text field keeps
        // what it was given above.
        if (auto* label = qobject_cast<QLabel*>(control)) label->setText(text);
        if (auto* button = qobject_cast<QPushButton*>(control)) button->setText(text);
    }
    return control;
}

// The editor's framed group: code, data type and value texts over the edit
// control. Its widgets are noted in the record.
QFrame* MakeEditGroup(const PropDesc& desc, QWidget* editor, PropsWindowRecord* record) {
    const uint16_t code = desc.code();
    auto* group = new QFrame(editor);
    group->setObjectName(QStringLiteral("editGroup"));
    group->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* grid = new QGridLayout(group);
    QLabel* codeText = MakeText(QString::fromStdString(PropCatalog::nameText(code)), QStringLiteral("codeText"), group);
    QLabel* typeText = MakeText(QString::fromLatin1(PropCatalog::dataTypeName(desc.dataType())),
                                QStringLiteral("dataTypeText"), group);
    QLabel* valueText =
        MakeText(QString::fromStdString(PropCatalog::valueText(desc)), QStringLiteral("valueText"), group);
    QWidget* control = MakeEditControl(desc, group);

    grid->addWidget(new QLabel(QStringLiteral("Code"), group), 0, 0);
    grid->addWidget(codeText, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Datatype"), group), 1, 0);
    grid->addWidget(typeText, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Value"), group), 2, 0);
    grid->addWidget(valueText, 2, 1);
    // Row 3 stays empty and sets the read-only texts apart from the Edit row, which is row 4.
    grid->setRowMinimumHeight(3, kEditGap);
    auto* editLabel = new QLabel(QStringLiteral("Edit"), group);
    editLabel->setBuddy(control);
    grid->addWidget(editLabel, 4, 0);
    grid->addWidget(control, 4, 1);
    grid->setColumnStretch(1, 1);

    // The record only points at these widgets, which belong to the group. forgetEditor clears the
    // pointers before the editor goes.
    record->codeText = codeText;
    record->dataTypeText = typeText;
    record->valueText = valueText;
    record->editControl = control;
    return group;
}

// The properties list: one row per property, its columns wide enough for
// the longest texts the catalogue makes.
QTreeView* MakePropsList(PropsModel* model, QWidget* parent) {
    auto* list = new QTreeView(parent);
    list->setObjectName(QStringLiteral("propsList"));
    list->setModel(model);
    list->setRootIsDecorated(false);
    // Spares the view measuring each row by itself; all rows are one line of text.
    list->setUniformRowHeights(true);
    list->setItemsExpandable(false);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Values are not edited in place: a double click opens the editor window instead.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setAlternatingRowColors(true);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = list->header();
    header->setSectionsMovable(false);
    header->setStretchLastSection(true);
    {
        // Room for the longest texts the catalogue makes.
        const QFontMetrics fm(list->font());
        const auto fit = [&](int column, const char* text) {
            // A text 200 pixels wide gives a column of 216, with 8 to spare on either side.
            header->resizeSection(column, fm.horizontalAdvance(QString::fromUtf8(text)) + 2 * kCellPadding);
        };
        fit(PropsModel::kCode, "0xD01F - Exp Compensation");
        fit(PropsModel::kValue, "Black & white (affects White balance)");
        fit(PropsModel::kDataType, "Datatype");
        fit(PropsModel::kSettable, "Setable");
    }
    return list;
}

// The editor's log line for a write, in each width's own words.
void LogWrite(PropCatalog::WriteWidth width, uint16_t rc) {
    // These lines carry the raw return code; the words for the user come from CameraFailureWords
    // and are reported by mSetProp.
    const bool ok = rc == kCameraOk;
    switch (width) {
    case PropCatalog::WriteWidth::Bits8:
        if (ok)
            LogMsg(kLogDebug, "SET8 ok\n");
        else
            LogMsg(kLogDebug, "SET8 fail (0x%X)\n", unsigned(rc));
        break;
    case PropCatalog::WriteWidth::Bits16:
        if (ok)
            LogMsg(kLogDebug, "SET16 ok\n");
        else
            LogMsg(kLogDebug, "SET16 fail (0x%lx)\n", static_cast<unsigned long>(rc));
        break;
    case PropCatalog::WriteWidth::Time32:
        if (ok)
            LogMsg(kLogDebug, "SETtime ok");
        else
            LogMsg(kLogError, "SETtime fail (0x%lx)", static_cast<unsigned long>(rc));
        break;
    // mSetProp sends no number for this width, so there is no result to log.
    case PropCatalog::WriteWidth::None: break;
    }
}

// Meant for the widths 1, 2 and 4; anything but 1 and 2 reads as 32-bit. mSetProp asks only for a
// width it is about to send.
const char* WidthWords(size_t bytes) { return bytes == 1 ? "an 8-bit" : bytes == 2 ? "a 16-bit" : "a 32-bit"; }
}  // namespace

// Building the window reads nothing from the camera; the list stays empty until mInitProps runs.
// remote may be null, and the window then has no menus and no session. The record is filled before
// the signals are connected, since their slots reach the list and the button through it.
PropsWindow::PropsWindow(QObject* owner, toolkit::MethodObject* ownerMethods, RemoteWindowRecord* remote)
    : m_model(new PropsModel(this)) {
    setObjectName(QStringLiteral("PropsWindow"));
    setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 Properties"));
    if (remote && remote->application) remote->application->installMenus(this);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    QTreeView* list = MakePropsList(m_model, central);
    QHeaderView* header = list->header();
    column->addWidget(list, 1);
    column->addSpacing(kGap);

    auto* row = new QHBoxLayout;
    auto* edit = new QPushButton(QStringLiteral("&Edit"), central);
    edit->setObjectName(QStringLiteral("editButton"));
    auto* close = new QPushButton(QStringLiteral("&Close"), central);
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(edit, 1);
    row->addWidget(close, 1);
    column->addLayout(row);
    setCentralWidget(central);

    m_record.self = this;
    m_record.owner = owner;
    m_record.ownerMethods = ownerMethods;
    m_record.list = list;
    m_record.editButton = edit;
    m_record.closeButton = close;
    m_record.remote = remote;

    toolkit::SetControlKey(edit, QKeySequence(Qt::Key_E));
    toolkit::SetControlKey(close, QKeySequence(Qt::Key_C));
    // Each click on an entry, also on the one already chosen; and a change
    // of the chosen entry by key (a click changes it on the press and is
    // counted on the release).
    connect(list, &QTreeView::clicked, this, [this] { mCheckEditProp(); });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (QApplication::mouseButtons() == Qt::NoButton) mCheckEditProp();
    });
    connect(list, &QTreeView::doubleClicked, this, [this] { mOpenEditProp(); });
    connect(edit, &QPushButton::clicked, this, [this] { mOpenEditProp(); });
    connect(close, &QPushButton::clicked, this, &PropsWindow::requestClose);

    {
        // Wide enough for the columns and a scroll bar, tall enough for a
        // camera's usual twenty-odd properties.
        const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        const int margins = column->contentsMargins().left() + column->contentsMargins().right();
        const int rows = QFontMetrics(list->font()).height() + kRowPadding;
        // With a font 16 pixels high a row counts 18, so 21 rows take 378. Three button heights on
        // top, 90 if a button is 30 high, leave room for the header and the button row: 468 in
        // all.
        resize(header->length() + scrollBar + margins + 2 * list->frameWidth() + kCellPadding,
               kShownRows * rows + 3 * edit->sizeHint().height());
    }
    toolkit::RememberGeometry(this, kWindowId);
    toolkit::RememberColumns(header, kListId);
}

PropsWindow::~PropsWindow() {
    // The editor's actions address this window: it goes first.
    if (QWidget* editor = m_record.editor) {
        // This takes the event filter off first, so hiding and deleting the editor send nothing
        // back to a window that is being destroyed.
        forgetEditor();
        editor->hide();
        // The editor has no parent, so Qt would not delete it along with this window. It can go at
        // once here, while mCloseEditProp has to put it off.
        delete editor;
    }
    hide();
}

// mInitProps gives 1 when the whole list was read and mOpenEditProp gives 1 when an editor is
// open. The other methods, and an id not listed here, give 0.
uint32_t PropsWindow::doMethod(uint32_t method, intptr_t) {
    switch (method) {
    case ids::mInitProps: return mInitProps();
    case ids::mExitProps: return mExitProps();
    case ids::mCheckEditProp: return mCheckEditProp();
    case ids::mOpenEditProp: return mOpenEditProp();
    case ids::mCloseEditProp: return mCloseEditProp();
    case ids::mSetProp: return mSetProp();
    }
    return 0;
}

void PropsWindow::closeEvent(QCloseEvent* event) {
    // The remote window destroys this window; not inside its own event.
    event->ignore();
    requestClose();
}

bool PropsWindow::eventFilter(QObject* watched, QEvent* event) {
    // The editor is a plain QWidget, so its close request is caught from outside. A normal close
    // would only hide it and leave the record pointing at it; mCloseEditProp clears the record and
    // disposes of the widget.
    if (watched == m_record.editor && event->type() == QEvent::Close) {
        event->ignore();
        mCloseEditProp();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void PropsWindow::requestClose() {
    toolkit::Toolkit* tk = toolkit::Toolkit::current();
    // The Close button and the title bar both end here. Without an owner, its methods or a current
    // toolkit the request is dropped and the window stays open.
    if (m_record.owner && m_record.ownerMethods && tk)
        tk->pushMethod(m_record.owner, m_record.ownerMethods, ids::mCloseProps);
}

int PropsWindow::currentRow() const {
    // The selected entry, not Qt's focus row: a view that gets the focus
    // marks its first row current without showing it as chosen.
    const QModelIndexList rows = m_record.list->selectionModel()->selectedRows();
    // The model's entry() answers null for -1, so callers can pass the result straight on.
    return rows.isEmpty() ? -1 : rows.first().row();
}

uint32_t PropsWindow::mInitProps() {
    LogMsg(kLogDebug, "[bgn] mInitProps()");
    CameraSession* session = SessionOf(m_record.remote);
    bool listed = false;
    // Holds the reason when the camera falls silent partway. It is declared outside the block
    // because it is logged after the SleepGuard is gone.
    std::string silent;
    {
        toolkit::SleepGuard asleep;
        std::vector<uint16_t> codes;
        listed = ReadSupportedProperties(session, &codes);
        if (listed) {
            // The old rows are dropped only once the codes have been read, so a failure before
            // that leaves the former list standing.
            m_model->beginFill();
            for (uint16_t code : codes) {
                PropDesc desc;
                const uint16_t rc = ReadPropertyDesc(session, code, &desc);
                // A camera that stopped answering would cost a time-out for
                // each property left.
                if (CameraGaveNoAnswer(rc)) {
                    silent = CameraFailureWords(session, rc);
                    // Leaves the loop and not the method, because endFill still has to close the
                    // model reset. The properties read so far stay listed, although the result is
                    // 0.
                    break;
                }
                // A property the camera answers with some other error is left out by itself and
                // the reading goes on; so is one the catalogue doesn't know. append takes desc
                // over, hence a fresh one each round.
                if (rc == kCameraOk && PropCatalog::isKnown(desc.code())) m_model->append(desc);
            }
            m_model->endFill();
        }
    }
    if (!silent.empty()) {
        LogMsg(kLogError, "Can't read the camera's properties: %s", silent.c_str());
        return 0;
    }
    // Logged awake, so the error shows with the normal pointer.
    if (!listed) {
        // Here the model was not touched at all.
        LogMsg(kLogError, "Can't get device info (ptp_getdeviceinfo())");
        return 0;
    }
    LogMsg(kLogDebug, "[end] mInitProps()");
    return 1;
}

// Accepts the message and does nothing: the entries stay until the next fill or until the model
// goes with the window.
uint32_t PropsWindow::mExitProps() { return 0; }

uint32_t PropsWindow::mCheckEditProp() {
    LogMsg(kLogDebug, "[bgn] mCheckEditProp()");
    const PropEntry* entry = m_model->entry(currentRow());
    // Without a chosen row entry is null, which disables the button just as a read-only property
    // does.
    m_record.editButton->setEnabled(entry && entry->settable());
    LogMsg(kLogDebug, "[end] mCheckEditProp()");
    return 0;
}

uint32_t PropsWindow::mOpenEditProp() {
    LogMsg(kLogDebug, "[bgn] mOpenEditProp()");
    // There is one editor at a time. While it is open a further request brings it to the front
    // with the property it was opened for, even if another row is chosen by now.
    if (QWidget* editor = m_record.editor) {
        LogMsg(kLogDebug, "Edit Proporties already open...");
        editor->show();
        editor->raise();
        editor->activateWindow();
        LogMsg(kLogDebug, "[end] mOpenEditProp()");
        return 1;
    }
    uint32_t result = 0;
    {
        toolkit::SleepGuard asleep;
        const int row = currentRow();
        const PropEntry* entry = m_model->entry(row);
        // Checked again here because a double click on a row comes straight to this method, past
        // the Edit button and its disabled state.
        if (entry && entry->settable()) {
            if (QWidget* editor = buildEditor(row)) {
                editor->show();
                result = 1;
            }
        }
    }
    LogMsg(kLogDebug, "[end] mOpenEditProp()");
    return result;
}

uint32_t PropsWindow::mCloseEditProp() {
    LogMsg(kLogDebug, "[bgn] mCloseEditProp()");
    if (QWidget* editor = m_record.editor) {
        toolkit::SleepGuard asleep;
        // Forgotten before it is hidden, so the record doesn't point at an editor on its way out.
        // A second call finds none and does nothing, which lets mSetProp close without asking
        // first.
        forgetEditor();
        editor->hide();
        // Its own button or close request may have brought us here.
        editor->deleteLater();
    }
    LogMsg(kLogDebug, "[end] mCloseEditProp()");
    return 0;
}

// Clears the editor's half of the record and leaves the widget itself to the caller, which must
// have copied the pointer beforehand. The fields for the list and its buttons stay.
void PropsWindow::forgetEditor() {
    if (m_record.editor) m_record.editor->removeEventFilter(this);
    m_record.editor = nullptr;
    m_record.codeText = nullptr;
    m_record.dataTypeText = nullptr;
    m_record.valueText = nullptr;
    m_record.editControl = nullptr;
    m_record.setButton = nullptr;
    m_record.editorCloseButton = nullptr;
    // No row: the model's entry() gives null for it.
    m_record.editRow = -1;
}

// Returns the editor still hidden, for mOpenEditProp to show, or null when the row does not exist.
// By then the record already names the editor and its widgets.
QWidget* PropsWindow::buildEditor(int row) {
    const PropEntry* entry = m_model->entry(row);
    if (!entry) return nullptr;
    const PropDesc& desc = entry->desc();

    // Without a parent it is a window of its own, and this class has to delete it: in
    // mCloseEditProp or in the destructor.
    auto* editor = new QWidget(nullptr, Qt::Window);
    editor->setObjectName(QStringLiteral("EditPropWindow"));
    editor->setWindowTitle(QString::fromUtf8("Snapdeck \u00b7 Edit Propertie"));
    auto* column = new QVBoxLayout(editor);
    // With the same stretch below, the group stays in the middle when the window is made taller.
    column->addStretch(1);
    column->addWidget(MakeEditGroup(desc, editor, &m_record));
    column->addStretch(1);
    column->addSpacing(kGap);

    auto* buttons = new QHBoxLayout;
    auto* set = new QPushButton(QStringLiteral("&Set value"), editor);
    set->setObjectName(QStringLiteral("setButton"));
    auto* close = new QPushButton(QStringLiteral("&Close"), editor);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(set, 1);
    buttons->addWidget(close, 1);
    column->addLayout(buttons);

    toolkit::SetControlKey(set, QKeySequence(Qt::Key_S));
    toolkit::SetControlKey(close, QKeySequence(Qt::Key_C));
    // mSetProp closes the editor, and with it this button, while the click is still being
    // delivered; that works because the deletion is put off.
    connect(set, &QPushButton::clicked, this, [this] { mSetProp(); });
    connect(close, &QPushButton::clicked, this, [this] { mCloseEditProp(); });

    m_record.editor = editor;
    m_record.setButton = set;
    m_record.editorCloseButton = close;
    // The row and not a pointer to the entry, since a refill of the model would leave such a
    // pointer dangling.
    m_record.editRow = row;
    // Without the filter the window's close request would not reach mCloseEditProp.
    editor->installEventFilter(this);

    // At least 420 pixels wide, at the height the layout asks for: a hint of 300 by 180 becomes
    // 420 by 180, one of 500 by 180 stays.
    editor->resize(editor->sizeHint().expandedTo(QSize(420, 0)));
    toolkit::RememberGeometry(editor, kEditorId);
    return editor;
}

namespace {

// Writes the text field's value; true when the camera took it, else *why
// says what went wrong.
bool SetTextProp(CameraSession* session, PropEntry* entry, QWidget* control, std::string* why) {
    const PropDesc& desc = entry->desc();
    const uint16_t code = desc.code();
    auto* field = qobject_cast<QLineEdit*>(control);
    // Checked before anything is sent, so a property of another type is not written as text.
    if (!desc.isText()) {
        *why = std::string("the camera reports it as ") + PropCatalog::dataTypeName(desc.dataType()) + ", not as text";
        return false;
    }
    if (!field) return false;
    const std::string text = field->text().toStdString();
    const uint16_t rc = WriteTextProperty(session, code, text);
    if (rc != kCameraOk) {
        LogMsg(kLogDebug, "SETstring fail (0x%X)\n", unsigned(rc));
        *why = CameraFailureWords(session, rc);
        return false;
    }
    LogMsg(kLogDebug, "SETstring ok\n");
    // The listed copy is changed only after the camera took the text. The description is not read
    // again, so this is what the list shows from now on.
    entry->storeText(text);
    CheckEvent2(session);
    return true;
}

// Writes the chosen value, or the computer's clock, with the viewfinder
// paused where the property needs it; true when the camera took it, else
// *why says what went wrong.
bool SetValueProp(CameraSession* session, PropEntry* entry, ViewfinderSwitch* vf, PropCatalog::WriteWidth width,
                  int choice, std::string* why) {
    const PropDesc& desc = entry->desc();
    const uint16_t code = desc.code();
    // Remembers that the viewfinder was switched off here, so one that was off already is not
    // turned on at the end.
    bool restart = false;
    if (PropCatalog::pausesViewfinder(code) && vf && vf->viewfinder()) {
        LogMsg(kLogDebug, "Turning VF off...");
        vf->setViewfinder(false);
        restart = true;
    }
    // For the time, choice is ignored and the clock is taken as an unsigned 32-bit number, which
    // lasts until the year 2106. Otherwise choice, the index in the box, picks the value from the
    // table of the write's width, so the choice labels and that table must stand in the same
    // order.
    const uint32_t value =
        width == PropCatalog::WriteWidth::Time32
            // time() counts UTC seconds already; the local
            // offset is the desktop's business when shown.
            ? uint32_t(std::time(nullptr))
            : PropCatalog::valueAt(PropCatalog::valueTable(code, width == PropCatalog::WriteWidth::Bits8
                                                                     ? PropCatalog::TableKind::Bits8
                                                                     : PropCatalog::TableKind::Bits16),
                                   choice);
    const uint16_t rc = WriteProperty(session, code, value, desc.dataType());
    LogWrite(width, rc);
    bool success = false;
    if (rc == kCameraOk) {
        // The width has to match the data type, which mSetProp made sure of before it called.
        entry->storeValue(value, PropCatalog::writeBytes(width));
        CheckEvent2(session);
        success = true;
    } else {
        *why = CameraFailureWords(session, rc);
    }
    // Reached after a failed write too, so the viewfinder comes back either way; a return added
    // further up would leave it off.
    if (restart) {
        LogMsg(kLogDebug, "Turning VF on...");
        vf->setViewfinder(true);
    }
    return success;
}

}  // namespace

uint32_t PropsWindow::mSetProp() {
    LogMsg(kLogDebug, "[bgn] mSetProp()");
    bool success = false;
    // Declared outside the block because they are used after the editor is closed and the
    // SleepGuard has ended.
    std::string why, name;
    uint16_t code = 0;
    {
        toolkit::SleepGuard asleep;
        // With no editor open, or a row that is gone, entry is null and nothing is sent.
        PropEntry* entry = m_record.editor ? m_model->entry(m_record.editRow) : nullptr;
        CameraSession* session = SessionOf(m_record.remote);
        if (entry && session) {
            const PropDesc& desc = entry->desc();
            code = desc.code();
            const PropCatalog::WriteWidth width = PropCatalog::writeWidth(code);
            const size_t bytes = PropCatalog::writeBytes(width);
            // bytes is the width the catalogue writes, reported the width of the type this camera
            // gives. The two come from different sources and need not agree.
            const size_t reported = PropCatalog::scalarWidth(desc.dataType());
            name = PropCatalog::nameText(code);

            int choice = 0;
            bool timeWanted = false;
            // At most one of these two casts succeeds. For another control choice stays 0 and
            // timeWanted stays false.
            if (auto* box = qobject_cast<QComboBox*>(m_record.editControl)) choice = box->currentIndex();
            if (auto* toggle = qobject_cast<QPushButton*>(m_record.editControl)) timeWanted = toggle->isChecked();

            // An 8-bit or 16-bit property is sent on each click of Set, even when the choice was
            // not changed. The time goes only with the toggle down.
            const bool sends = width == PropCatalog::WriteWidth::Bits8 || width == PropCatalog::WriteWidth::Bits16 ||
                               (width == PropCatalog::WriteWidth::Time32 && timeWanted);
            // If the catalogue writes 2 bytes and the camera reports a type of 1 byte, nothing is
            // sent and the message ends in "not as a 16-bit value".
            if (sends && reported != bytes) {
                // Packing the catalogue's value at another width would send
                // the camera a value nobody chose.
                why = std::string("the camera reports it as ") + PropCatalog::dataTypeName(desc.dataType()) +
                      ", not as " + WidthWords(bytes) + " value";
            } else if (PropCatalog::editControl(code) == PropCatalog::EditControl::TextField) {
                // Text goes by the kind of control, since it has no number to send; SetTextProp
                // checks the reported type itself.
                success = SetTextProp(session, entry, m_record.editControl, &why);
            } else if (sends) {
                ViewfinderSwitch* vf = m_record.remote ? m_record.remote->viewfinderSwitch : nullptr;
                success = SetValueProp(session, entry, vf, width, choice, &why);
            }
        }
    }
    // Closed whatever the outcome, and before the notice comes up. This clears the record, so
    // editControl and editRow must not be used below.
    mCloseEditProp();
    // An empty reason without success means that there was nothing to send, for example with the
    // time toggle left up; the editor then closes without a message.
    if (!why.empty()) {
        LogMsg(kLogError, "Can't set %s: %s", name.c_str(), why.c_str());
        ShowNotice(this, kErrorNoticeSeconds, "Can't set %s: %s", name.c_str(), why.c_str());
    }
    if (success) {
        // The entry already holds the new value and only has to be drawn again. Listeners to the
        // signal therefore find the model up to date.
        m_model->refresh();
        emit propertyWritten(code);
    }
    LogMsg(kLogDebug, "[end] mSetProp()");
    return 0;
}
