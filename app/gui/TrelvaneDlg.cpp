// SPDX-License-Identifier: MIT
// The dialog's construction, controls, initialisation and end.

#include "app/gui/TrelvaneDlg.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/gui/AboutDlg.h"
#include "app/gui/HotKeys.h"
#include "app/gui/Pictures.h"
#include "app/gui/RunningCopyChannel.h"
#include "platform/Version.h"

using namespace trelvane::gui;

namespace {

// Builds and runs the firmware window and takes it down again. The constructor only takes the
// locks and starts listening for other copies; DoModal then has InitDialog create the controls,
// open the log, register hot keys and device notifications and refresh the device before the event
// loop starts. Controls are kept in controls_ by numeric id, and SetText and SetPicture reach them
// through Control. The destructor cuts off the device library before it closes the log and gives
// up the locks.
constexpr int kPictureSize = 48;
constexpr int kValueWidth = 200;

// The labels of the panel's values, each with its control; all are set in the bold font.
struct LabelRow {
    int valueId;
    const char* label;
};

// Table order is screen order. These six entries fill grid rows 0 to 5, which is why the firmware
// info line is placed at row 6; a seventh entry would collide with it.
constexpr LabelRow kLeftColumn[] = {
    {IDC_MANUFACTURER, "Manufacturer:"},
    {IDC_PRODUCT, "Product:"},
    {IDC_SERIAL, "Serial #:"},
    {IDC_DEVICE, "Device:"},
    {IDC_FIRMWARE_VERSION, "Firmware version:"},
    {IDC_PATCH_VERSION, "Patch version:"},
};
constexpr LabelRow kRightColumn[] = {
    {IDC_VENDOR_ID, "USB Vendor ID:"}, {IDC_PRODUCT_ID, "USB Product ID:"},
    {IDC_REVISION, "USB Revision:"},   {IDC_CONFIGURATION, "Configuration:"},
    {IDC_MEMORY_SIZE, "EEPROM size:"},
};

QLabel* ValueLabel() {
    auto* label = new QLabel;
    // The fixed width also sets the maximum width, by which SetText recognises a label whose text
    // it must shorten.
    label->setFixedWidth(kValueWidth);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setEnabled(false);
    return label;
}

// A field the user reads but never types into: drawn on the window's own background, reached
// by the mouse only (never by Tab, so it neither takes the first focus nor ends up selected).
QLineEdit* ReadOnlyField() {
    auto* field = new QLineEdit;
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::ClickFocus);
    QPalette palette = field->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    }
    field->setPalette(palette);
    return field;
}

}  // namespace

CTrelvaneDlg::CTrelvaneDlg(UserPrompts& prompts, WindowActivator activate)
    : QDialog(nullptr), prompts_(prompts), guard_(std::make_unique<InstanceGuard>()) {
    const InstanceGuard::Verdict verdict = guard_->Check(activate);
    if (verdict != InstanceGuard::Verdict::kRun) {
        if (verdict != InstanceGuard::Verdict::kActivated) {
            prompts_.ShowMessage(nullptr, InstanceGuard::Message(verdict),
                                 UserPrompts::Icon::kError);
        }
        prompts_.EndProcess(1);
    }
    // Made only after the verdict, because the listener removes any socket already at its path and
    // would cut off a running copy.
    listener_ = std::make_unique<RunningCopyListener>(this);
}

CTrelvaneDlg::~CTrelvaneDlg() {
    // The library was given this dialog as its callback argument, so it must be told to stop
    // before members go away.
    if (notificationsRegistered_) {
        VxUnregisterDeviceNotification();
    }
    VxSetLogSink(nullptr, nullptr);
    MarkDisconnected(true, false);
    log_.Close();
    // The socket closes before the locks are released; otherwise a new copy could take the locks
    // and listen on the same path while this one is still removing its socket.
    listener_.reset();
    guard_.reset();
    hotKeys_.reset();
}

// Most widgets are created without a parent; the layouts on the group boxes and the dialog give
// them one, which then deletes them. controls_ holds plain pointers for lookup.
void CTrelvaneDlg::BuildControls() {
    setWindowTitle(QString::fromUtf8(kCaption));
    // A title bar without a window menu; its close button ends the run as Exit does.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setAcceptDrops(true);

    QLineEdit* file = ReadOnlyField();
    auto* status = new QLabel;
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for two lines is reserved now, because the window's size is fixed at the end and cannot
    // grow for a wrapped status.
    status->setMinimumHeight(2 * status->fontMetrics().lineSpacing());
    auto* progress = new QProgressBar;
    progress->setRange(0, 100);
    // The percentage on a trough of its own colour, so that the idle bar does not pass for an
    // empty text box.
    progress->setTextVisible(true);
    progress->setAlignment(Qt::AlignCenter);
    QPalette trough = progress->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        trough.setColor(group, QPalette::Base, trough.color(group, QPalette::Button));
    }
    progress->setPalette(trough);
    // This assignment replaces the whole map, so it must come before AddValueRow and the firmware
    // info field add their entries.
    controls_ = {{IDC_FILE, file},
                 {IDC_STATUS, status},
                 {IDC_PROGRESS, progress},
                 {IDC_BROWSE, new QPushButton(tr("Browse"))},
                 {IDC_UPGRADE, new QPushButton(tr("Upgrade"))},
                 {IDC_VERIFY, new QPushButton(tr("Verify"))},
                 {IDC_EXIT, new QPushButton(tr("Exit"))},
                 {IDC_DEVICE_PICTURE, new QLabel},
                 {IDC_MODE_PICTURE, new QLabel},
                 {IDC_VERSION, new QLabel}};
    for (int id : {IDC_DEVICE_PICTURE, IDC_MODE_PICTURE}) {
        controls_[id]->setFixedSize(kPictureSize, kPictureSize);
    }

    auto* firmware = new QGroupBox(tr("Firmware / Device"));
    auto* firmwareGrid = new QGridLayout(firmware);
    auto* pictures = new QVBoxLayout;
    pictures->addWidget(controls_[IDC_DEVICE_PICTURE]);
    pictures->addWidget(controls_[IDC_MODE_PICTURE]);
    pictures->addStretch();
    // The pictures span rows 0 to 3 of column 0, beside the file row, the progress row and the two
    // rows of the status text.
    firmwareGrid->addLayout(pictures, 0, 0, 4, 1);
    firmwareGrid->addWidget(new QLabel(tr("File:")), 0, 1);
    firmwareGrid->addWidget(file, 0, 2, 1, 3);
    firmwareGrid->addWidget(controls_[IDC_BROWSE], 0, 5);
    firmwareGrid->addWidget(progress, 1, 1, 1, 3);
    firmwareGrid->addWidget(controls_[IDC_UPGRADE], 1, 4);
    firmwareGrid->addWidget(controls_[IDC_VERIFY], 1, 5);
    auto* statusLabel = new QLabel(tr("Status:"));
    boldLabels_.push_back(statusLabel);
    firmwareGrid->addWidget(statusLabel, 2, 1, Qt::AlignTop);
    firmwareGrid->addWidget(status, 2, 2, 2, 4);

    auto* info = new QGroupBox(tr("Device Info"));
    auto* infoGrid = new QGridLayout(info);
    infoGrid->setHorizontalSpacing(14);
    int row = 0;
    for (const LabelRow& item : kLeftColumn) {
        AddValueRow(infoGrid, row++, 0, item.valueId, item.label);
    }
    row = 0;
    for (const LabelRow& item : kRightColumn) {
        // Each value takes two columns, label and text, so the right half starts at column 2.
        AddValueRow(infoGrid, row++, 2, item.valueId, item.label);
    }
    QLineEdit* firmwareInfo = ReadOnlyField();
    firmwareInfo->setEnabled(false);
    controls_[IDC_FIRMWARE_INFO] = firmwareInfo;
    auto* firmwareInfoLabel = new QLabel(tr("Firmware info:"));
    boldLabels_.push_back(firmwareInfoLabel);
    infoGrid->addWidget(firmwareInfoLabel, 6, 0);
    infoGrid->addWidget(firmwareInfo, 6, 1, 1, 3);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(tr("Version ")));
    bottom->addWidget(controls_[IDC_VERSION]);
    bottom->addStretch();
    bottom->addWidget(controls_[IDC_EXIT]);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(firmware);
    layout->addWidget(info);
    layout->addLayout(bottom);

    auto* exitButton = static_cast<QPushButton*>(controls_[IDC_EXIT]);
    exitButton->setDefault(true);
    exitButton->setAutoDefault(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // take the Enter key over from Exit.
    for (int id : {IDC_BROWSE, IDC_UPGRADE, IDC_VERIFY}) {
        static_cast<QPushButton*>(controls_[id])->setAutoDefault(false);
    }
    connect(exitButton, &QPushButton::clicked, this, [this] { OnExit(); });
    connect(static_cast<QPushButton*>(controls_[IDC_BROWSE]), &QPushButton::clicked, this,
            [this] { BrowseFirmwareFile(); });
    connect(static_cast<QPushButton*>(controls_[IDC_UPGRADE]), &QPushButton::clicked, this,
            [this] { OnUpgrade(); });
    connect(static_cast<QPushButton*>(controls_[IDC_VERIFY]), &QPushButton::clicked, this,
            [this] { OnVerify(); });
    // Runs after the last control has entered the map, so that each gets a name, "control"
    // followed by its id.
    for (const auto& [id, control] : controls_) {
        control->setObjectName(QStringLiteral("control%1").arg(id));
    }
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { ShowAbout(); });
    // The hint covers only what the layout holds by now, so new controls must be added above this
    // line.
    setFixedSize(sizeHint());
}

// Uses two neighbouring grid columns. The name goes into boldLabels_ for SetBoldLabels, the value
// into controls_ so that SetText can find it.
void CTrelvaneDlg::AddValueRow(QGridLayout* grid, int row, int column, int valueId,
                               const char* label) {
    auto* name = new QLabel(tr(label));
    boldLabels_.push_back(name);
    QLabel* value = ValueLabel();
    controls_[valueId] = value;
    grid->addWidget(name, row, column);
    grid->addWidget(value, row, column + 1);
}

// The labels take a bold copy of the status line's font.
void CTrelvaneDlg::SetBoldLabels() {
    QFont bold = controls_[IDC_STATUS]->font();
    bold.setWeight(QFont::Bold);
    for (QLabel* label : boldLabels_) {
        label->setFont(bold);
    }
}

// Gives null for an unknown id, and for every id before BuildControls has run. SetText and
// SetPicture accept that; code that uses the result directly needs the control to exist.
QWidget* CTrelvaneDlg::Control(int id) const {
    const auto found = controls_.find(id);
    return found != controls_.end() ? found->second : nullptr;
}

// A value too long for its fixed width (a long USB string) ends in an ellipsis, and the whole
// text is its tooltip.
void CTrelvaneDlg::SetText(int id, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(Control(id))) {
        // The status line wraps and the version label has no width limit, so both take the text
        // whole.
        if (label->wordWrap() || label->maximumWidth() == QWIDGETSIZE_MAX) {
            label->setText(text);
            return;
        }
        const QString shown =
            label->fontMetrics().elidedText(text, Qt::ElideRight, label->maximumWidth());
        label->setText(shown);
        // Text that fits clears the tooltip left by an earlier, longer value.
        label->setToolTip(shown != text ? text : QString());
    } else if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
        edit->setText(text);
        // setText leaves the cursor at the end, which would scroll a long path to its tail;
        // position 0 shows its beginning.
        edit->setCursorPosition(0);
        edit->setToolTip(text);
    }
}

void CTrelvaneDlg::SetStatusLine(const std::string& text) {
    // The member keeps the text as given; only the label gets the converted and trimmed form.
    statusText_ = text;
    SetText(IDC_STATUS, WindowText(QString::fromStdString(text)).trimmed());
}

// The picture's number is recorded before the label is looked up, so it is kept even when there is
// no label. Any control other than IDC_DEVICE_PICTURE counts as the mode picture, and number 0
// empties the label.
void CTrelvaneDlg::SetPicture(int controlId, int pictureId) {
    (controlId == IDC_DEVICE_PICTURE ? devicePicture_ : modePicture_) = pictureId;
    auto* label = qobject_cast<QLabel*>(Control(controlId));
    if (label == nullptr) {
        return;
    }
    if (pictureId == 0) {
        label->clear();
    } else {
        label->setPixmap(Picture(pictureId, kPictureSize));
    }
}

void CTrelvaneDlg::ShowVersion() {
    QString version = QStringLiteral("%1.%2.%3.0")
                          .arg(platform::kTrelvaneVersionMajor)
                          .arg(platform::kTrelvaneVersionMinor)
                          .arg(platform::kTrelvaneVersionPatch);
    if (reportLogging_) {
        version += QStringLiteral(" IO");
    }
    SetText(IDC_VERSION, version);
}

void CTrelvaneDlg::InitDialog() {
    // Comes first because the steps below look controls up by id or show messages over this
    // window.
    BuildControls();
    setWindowIcon(ApplicationIcon());
    SetBoldLabels();
    ShowVersion();
    OpenLog();
    log_.WriteLogLine("Application start");
    RegisterHotKeys();
    // Registered before the first RefreshDevice; in the other order a device arriving between the
    // two calls could go unnoticed.
    notificationsRegistered_ =
        VxRegisterDeviceNotification(this, DeviceChangeNotification) == VXSTATUS_OK;
    RefreshDevice();
    Control(IDC_BROWSE)->setFocus();
}

// The controls are built here and not in the constructor, so a copy that the guard refuses opens
// no log and builds no window. Call it once per dialog, since InitDialog would build everything a
// second time.
int CTrelvaneDlg::DoModal() {
    InitDialog();
    return exec();
}

void CTrelvaneDlg::OpenLog() {
    // A failure is only reported; start-up goes on without the log file.
    if (log_.Open() == trelvane::app::ApplicationLog::OpenResult::kFailed) {
        prompts_.ShowMessage(
            this,
            QString::fromUtf8(trelvane::app::kLogOpenFailure.data(),
                              static_cast<qsizetype>(trelvane::app::kLogOpenFailure.size())) +
                QString::fromStdString(log_.Path().string()),
            UserPrompts::Icon::kError);
    }
}

void CTrelvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(tr("&About Trelvane..."), this, [this] { ShowAbout(); });
    // This action lives only while the menu is open, so the key is set for display; F1 itself
    // works through the shortcut made in BuildControls.
    about->setShortcut(QKeySequence(Qt::Key_F1));
    menu.exec(event->globalPos());
}

void CTrelvaneDlg::ShowAbout() {
    AboutDlg about(this, hotKeys_ != nullptr ? hotKeys_->Description() : QString());
    about.exec();
}

void CTrelvaneDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!painted_) {
        // Set before the signal goes out, since a handler may close the dialog or cause another
        // paint, and the signal must be sent once.
        painted_ = true;
        emit firstPainted();
    }
}
