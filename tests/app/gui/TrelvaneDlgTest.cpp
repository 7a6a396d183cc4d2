// SPDX-License-Identifier: MIT
// The Trelvane dialog on simulated devices: the panel in each state, file checks, drops and
// Browse, Upgrade and Verify with their boxes and status lines, the hot keys, the log file, the
// single-instance guard.

#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <future>

#include "app/gui/RunningCopyChannel.h"
#include "platform/NamedLock.h"
#include "sim/SfsBuilder.h"
#include "tests/app/gui/DialogFixture.h"
#include "tests/support/FirmwareFiles.h"

namespace {

using namespace trelvane::gui;
using sim::Family;
using Icon = trelvane::gui::UserPrompts::Icon;
using Answer = trelvane::gui::UserPrompts::Answer;

constexpr const char* kUpgradeWarning =
    "WARNING: DO NOT disconnect or power down the device during the Upgrade process.\r\n"
    "Doing so could result in a broken device!\n";
constexpr const char* kReminder = "Please, power cycle the USB device to see the change.";

std::unique_ptr<TempFile> PatchFor(std::string_view family) {
    return MakeFirmwareFile(Spec(family), ".ptc");
}

std::unique_ptr<TempFile> FlashImage() {
    auto image = sim::BuildSfsImage(sim::DefaultUpgradeSpec());
    EXPECT_TRUE(image.Ok());
    const std::vector<std::uint8_t>& bytes = image.Value();
    return std::make_unique<TempFile>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ".sfs");
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Drops the files (or folders) on the dialog as a file manager would.
void Drop(QWidget* target, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    QMimeData data;
    data.setUrls(urls);
    const QPoint where(20, 20);
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

void Click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

QString DialogTest::Text(int id) const {
    if (auto* label = qobject_cast<QLabel*>(Control(id))) {
        return label->text();
    }
    return static_cast<QLineEdit*>(Control(id))->text();
}

TEST_F(DialogTest, PanelShowsEachConnectionState) {
    struct Case {
        const char* what;
        std::optional<Family> family;
        sim::PresetOptions options;
        int modeKeyPresses;
        int picture;
        std::string status;
        QString device;
    };
    sim::PresetOptions noCodec;
    noCodec.noCodec = true;
    const std::vector<Case> cases = {
        {"a VX441x", Family::kVx441x, {}, 0, IDB_CONNECTED, "OK", "VX0441"},
        {"nothing attached", std::nullopt, {}, 0, IDB_NOT_FOUND, "Device not found", ""},
        {"only a VX441x while VX6620s are asked for",
         Family::kVx441x,
         {},
         1,
         IDB_NOT_FOUND,
         "Device not found",
         ""},
        {"the codec behind a VX6620",
         Family::kVx6620,
         {},
         2,
         IDB_BRIDGE_CONNECTED,
         "OK",
         "VX441x (I2C)"},
        {"a VX6620 without a codec in bridge mode", Family::kVx6620, noCodec, 2, IDB_DISCONNECTED,
         "Device disconnected", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.family) {
            AttachOnly(*c.family, c.options);
            VxDisconnect();
        }
        CTrelvaneDlg& dlg = Open();
        for (int i = 0; i < c.modeKeyPresses; ++i) {
            dlg.OnHotKey(kDeviceTypeHotKey);
        }
        EXPECT_EQ(dlg.DevicePicture(), c.picture);
        EXPECT_EQ(dlg.StatusText(), c.status);
        EXPECT_EQ(dlg.Connected(), c.picture == IDB_CONNECTED || c.picture == IDB_BRIDGE_CONNECTED);
        EXPECT_EQ(dlg.BridgeMode(), c.picture == IDB_BRIDGE_CONNECTED);
        if (dlg.Connected()) {
            EXPECT_TRUE(Text(IDC_DEVICE).startsWith(c.device)) << Text(IDC_DEVICE).toStdString();
            EXPECT_TRUE(Enabled(IDC_DEVICE));
            EXPECT_EQ(Enabled(IDC_MANUFACTURER), !dlg.BridgeMode());
        } else {
            EXPECT_FALSE(Enabled(IDC_DEVICE));
        }
        EXPECT_FALSE(Enabled(IDC_VERIFY));
        EXPECT_FALSE(Enabled(IDC_UPGRADE));
        EXPECT_TRUE(Enabled(IDC_BROWSE));
        dialog.reset();
        for (auto id : {LastPlugged()}) {
            hid.Unplug(id);
        }
    }
}

// A device that is present but may not be opened is named on the status line, with the
// system's error and the udev rule that gives access, instead of "Device not found".
TEST_F(DialogTest, ADeviceThatMayNotBeOpenedIsNamedOnTheStatusLine) {
    auto device = Plug(Family::kVx441x);
    device->FailQuery(sim::QueryFault::kOpenWrite);
    device->FailQuery(sim::QueryFault::kOpenRead);
    const std::string denied =
        "The VX441x device at " + sim::SimHidSystem::InterfacePath(LastPlugged(), 0) +
        " is present but may not be opened: Permission denied (errno 13). Trelvane's udev rule "
        "gives access: with lib/udev/rules.d/70-trelvane.rules and its probe "
        "lib/udev/trelvane-udev-probe installed under /usr, plug the device in again.";
    CTrelvaneDlg& dlg = Open();
    EXPECT_EQ(dlg.DevicePicture(), IDB_NOT_FOUND);
    EXPECT_FALSE(dlg.Connected());
    EXPECT_EQ(dlg.StatusText(), denied);
    dialog.reset();

    // With a firmware file the line says both, never "device not found".
    const auto patch = PatchFor("vx441x");
    CTrelvaneDlg& withFile = Open({patch->Path().string()});
    EXPECT_EQ(withFile.StatusText(), "Firmware file syntax is OK\r\n" + denied);
}

// A device that lost an answer while it was detected: the panel shows what it could read and
// the status line the transport's status, not "OK"; its EEPROM size is not known, so no
// operation is offered on it.
TEST_F(DialogTest, AConnectionThatLostAnAnswerShowsItOnTheStatusLine) {
    auto device = Plug(Family::kVx441x);
    device->DropAnswers(1);
    CTrelvaneDlg& dlg = Open();
    ASSERT_TRUE(dlg.Connected());
    EXPECT_EQ(dlg.StatusText(), "Device read error");
    EXPECT_EQ(Text(IDC_MEMORY_SIZE), "Unknown");
    EXPECT_FALSE(Enabled(IDC_UPGRADE));
}

TEST_F(DialogTest, RemovalGreysThePanelAndArrivalRefillsIt) {
    const auto patch = PatchFor("vx441x");
    Plug(Family::kVx441x);
    const auto connected = LastPlugged();
    Plug(Family::kVx3140);
    const auto other = LastPlugged();
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    const QString serial = Text(IDC_SERIAL);
    ASSERT_TRUE(dlg.Connected());
    ASSERT_TRUE(Enabled(IDC_UPGRADE));

    hid.Unplug(other);  // another device leaving changes nothing
    Settle();
    EXPECT_TRUE(dlg.Connected());

    hid.Unplug(connected);
    Settle();
    EXPECT_FALSE(dlg.Connected());
    EXPECT_EQ(dlg.StatusText(), "Device is disconnected");
    EXPECT_EQ(dlg.DevicePicture(), IDB_DISCONNECTED);
    EXPECT_EQ(Text(IDC_SERIAL), serial);  // greyed, not cleared
    EXPECT_FALSE(Enabled(IDC_SERIAL));
    EXPECT_FALSE(Enabled(IDC_VERIFY));
    EXPECT_FALSE(Enabled(IDC_UPGRADE));

    hid.Replug(connected);
    Settle();
    EXPECT_TRUE(dlg.Connected());
    EXPECT_TRUE(Enabled(IDC_SERIAL));
    EXPECT_EQ(dlg.DevicePicture(), IDB_CONNECTED);
    EXPECT_TRUE(StartsWith(dlg.StatusText(), "Firmware file syntax is OK (")) << dlg.StatusText();
    EXPECT_TRUE(Enabled(IDC_UPGRADE));
}

TEST_F(DialogTest, UpgradeAndVerifyShowProgressBoxesAndStatusLines) {
    const auto patch = PatchFor("vx441x");
    Plug(Family::kVx441x);
    CTrelvaneDlg& dlg = Open({"/patch", patch->Path().string()});
    ASSERT_TRUE(StartsWith(dlg.StatusText(), "Firmware file syntax is OK (4550 bytes in 144"));
    ASSERT_TRUE(Enabled(IDC_FILE));

    // While the operation runs: no button but Exit (not even that during an upgrade), no hot key.
    struct Seen {
        int value;
        bool busy, browse, verify, upgrade, exit;
        int mode;
    };
    std::vector<Seen> seen;
    QObject::connect(
        static_cast<QProgressBar*>(Control(IDC_PROGRESS)), &QProgressBar::valueChanged,
        [&](int value) {
            dlg.OnHotKey(kDeviceTypeHotKey);
            seen.push_back({value, dlg.Busy(), Enabled(IDC_BROWSE), Enabled(IDC_VERIFY),
                            Enabled(IDC_UPGRADE), Enabled(IDC_EXIT), dlg.DeviceTypeMode()});
        });
    Click(Control(IDC_UPGRADE));
    ASSERT_GT(seen.size(), 3U);
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.busy);
        EXPECT_FALSE(s.browse || s.verify || s.upgrade || s.exit);
        EXPECT_EQ(s.mode, 0);
    }
    EXPECT_EQ(seen.back().value, 100);
    EXPECT_LT(seen.front().value, 100);

    ASSERT_EQ(prompts.messages.size(), 3U);
    EXPECT_EQ(prompts.messages[0].text, kUpgradeWarning);
    EXPECT_TRUE(prompts.messages[0].withCancel);
    EXPECT_EQ(prompts.messages[1].text, "Patch upgrade succeeded.");
    EXPECT_EQ(prompts.messages[1].icon, Icon::kInformation);
    EXPECT_EQ(prompts.messages[2].text, kReminder);  // a VX441x is never reset by software
    EXPECT_TRUE(StartsWith(dlg.StatusText(), "Completed 100% ("));
    EXPECT_EQ(dlg.StatusText().substr(dlg.StatusText().size() - 3), " OK");
    EXPECT_TRUE(Enabled(IDC_BROWSE) && Enabled(IDC_VERIFY) && Enabled(IDC_EXIT));
    EXPECT_NE(LogText().find(" Upgrade firmware: OK\r\n"), std::string::npos);

    prompts.messages.clear();
    seen.clear();
    Click(Control(IDC_VERIFY));
    ASSERT_EQ(prompts.Texts(), std::vector<std::string>{"Patch verification succeeded"});
    EXPECT_TRUE(seen.front().exit);  // Exit stays available during a verification
    EXPECT_EQ(dlg.StatusText().substr(dlg.StatusText().size() - 3), " OK");
}

TEST_F(DialogTest, UpgradeCancelledAtTheWarningWritesNothing) {
    const auto patch = PatchFor("vx441x");
    auto device = Plug(Family::kVx441x);
    const auto before = Snapshot(*device);
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    const std::string status = dlg.StatusText();
    prompts.answers = {Answer::kCancel};
    Click(Control(IDC_UPGRADE));
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{kUpgradeWarning});
    EXPECT_EQ(dlg.StatusText(), status);
    EXPECT_EQ(Snapshot(*device), before);
}

TEST_F(DialogTest, FailuresShowOnTheStatusLineInABoxAndInTheLog) {
    const auto patch = PatchFor("vx441x");
    auto device = Plug(Family::kVx441x);
    const auto id = LastPlugged();
    CTrelvaneDlg& dlg = Open({patch->Path().string()});

    device->RemoveAfterReports(40);  // pulled out part-way through
    Click(Control(IDC_UPGRADE));
    ASSERT_GE(prompts.messages.size(), 2U);
    const std::string failure = prompts.messages[1].text;
    EXPECT_TRUE(StartsWith(failure, "FAILED to handle patch file (error: ")) << failure;
    EXPECT_EQ(prompts.messages[1].icon, Icon::kError);
    EXPECT_EQ(dlg.StatusText() == failure || dlg.StatusText() == "Device is disconnected", true);
    EXPECT_NE(LogText().find(" Upgrade firmware: FAILURE ("), std::string::npos);
    Settle();
    EXPECT_FALSE(dlg.Connected());
    EXPECT_FALSE(Enabled(IDC_UPGRADE));

    // Back on the bus: connected again and the file checked again. The stopped upgrade left
    // the EEPROM recognisably incomplete, so the device no longer tells its size: no Verify,
    // but the same upgrade run again finishes what it left, from the window too.
    device->ClearFaults();
    hid.Replug(id);
    Settle();
    ASSERT_TRUE(dlg.Connected());
    EXPECT_EQ(Text(IDC_MEMORY_SIZE), "Unknown");
    EXPECT_TRUE(StartsWith(dlg.StatusText(), "Firmware file syntax is OK (")) << dlg.StatusText();
    EXPECT_NE(dlg.StatusText().find("\r\nThe device's EEPROM is blank or incomplete: Upgrade "
                                    "writes this file to bring it back"),
              std::string::npos)
        << dlg.StatusText();
    EXPECT_FALSE(Enabled(IDC_VERIFY));
    EXPECT_TRUE(Enabled(IDC_UPGRADE));
}

// A blank EEPROM, or one an upgrade left incomplete, tells no size. Where the file can bring
// it back, Upgrade is offered with a word why, and afterwards the device verifies; where it
// cannot, the status line says why both buttons are off.
TEST_F(DialogTest, ABlankDeviceIsBroughtBackFromTheWindow) {
    sim::PresetOptions blank;
    blank.eepromState = sim::EepromState::kBlank;
    blank.revision = 2;  // an old-revision VX441x, which takes full firmware files
    const auto full = MakeFirmwareFile(Spec("vx441x", tools::FirmwareKind::kFull), ".s37");
    Plug(Family::kVx441x, blank);
    const auto oldRevision = LastPlugged();
    CTrelvaneDlg& dlg = Open({full->Path().string()});
    ASSERT_TRUE(dlg.Connected());
    EXPECT_EQ(Text(IDC_MEMORY_SIZE), "Unknown");
    EXPECT_TRUE(Enabled(IDC_UPGRADE));
    EXPECT_FALSE(Enabled(IDC_VERIFY));
    EXPECT_NE(dlg.StatusText().find("The device's EEPROM is blank or incomplete"),
              std::string::npos);

    Click(Control(IDC_UPGRADE));
    ASSERT_GE(prompts.messages.size(), 2U);
    EXPECT_TRUE(
        StartsWith(prompts.messages[0].text, "The device's EEPROM is blank or incomplete."));
    EXPECT_NE(prompts.messages[0].text.find(kUpgradeWarning), std::string::npos);
    EXPECT_EQ(prompts.messages[1].text, "Patch upgrade succeeded.");
    // Connected anew: the EEPROM now tells its size, and the outcome stays on the status line.
    ASSERT_TRUE(dlg.Connected());
    EXPECT_NE(Text(IDC_MEMORY_SIZE), "Unknown");
    EXPECT_TRUE(StartsWith(dlg.StatusText(), "Completed 100% (")) << dlg.StatusText();
    ASSERT_TRUE(Enabled(IDC_VERIFY));

    prompts.messages.clear();
    Click(Control(IDC_VERIFY));
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Patch verification succeeded"});
    dialog.reset();

    // A current VX441x takes patches only: the full file cannot bring its EEPROM back.
    blank.revision.reset();
    hid.Unplug(oldRevision);
    Plug(Family::kVx441x, blank);
    CTrelvaneDlg& other = Open({full->Path().string()});
    ASSERT_TRUE(other.Connected());
    EXPECT_FALSE(Enabled(IDC_UPGRADE));
    EXPECT_FALSE(Enabled(IDC_VERIFY));
    EXPECT_NE(other.StatusText().find(
                  "\r\nUpgrade and Verify are off: the device's EEPROM is blank or incomplete, "
                  "and this file cannot bring it back (Incompatible patch file (wrong device))"),
              std::string::npos)
        << other.StatusText();
}

// The VX3140 is reset by software after an operation: it leaves the bus and comes back. The
// refilled panel shows what the device reports, and the outcome comes back on the status line.
TEST_F(DialogTest, AfterASoftwareResetTheOutcomeStays) {
    const auto patch = PatchFor("vx3140");
    Plug(Family::kVx3140);
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    const QString patchVersion = Text(IDC_PATCH_VERSION);
    ASSERT_TRUE(Enabled(IDC_UPGRADE));
    Click(Control(IDC_UPGRADE));
    ASSERT_EQ(prompts.Texts(),
              (std::vector<std::string>{kUpgradeWarning, "Patch upgrade succeeded."}));
    EXPECT_EQ(dlg.StatusText(), "Performing software reset of the device");
    Settle();
    ASSERT_TRUE(dlg.Connected());
    EXPECT_EQ(Text(IDC_PATCH_VERSION), patchVersion);
    EXPECT_TRUE(StartsWith(dlg.StatusText(), "Completed 100% (")) << dlg.StatusText();
    EXPECT_EQ(dlg.StatusText().substr(dlg.StatusText().size() - 3), " OK");

    // The user's next step replaces it.
    prompts.chosenFile = QString::fromStdString(patch->Path().string());
    Click(Control(IDC_BROWSE));
    EXPECT_TRUE(StartsWith(dlg.StatusText(), "Firmware file syntax is OK (")) << dlg.StatusText();
}

// The device leaves and comes back while an upgrade runs: the arrival waits until the operation
// has ended (its device object stays alive until then), and the window then connects again.
TEST_F(DialogTest, AnArrivalDuringAnOperationWaitsForItsEnd) {
    const auto patch = PatchFor("vx441x");
    Plug(Family::kVx441x);
    const auto id = LastPlugged();
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    bool replugged = false;
    bool connectedDuringOperation = false;
    QObject::connect(static_cast<QProgressBar*>(Control(IDC_PROGRESS)), &QProgressBar::valueChanged,
                     [&](int value) {
                         if (!replugged && value > 0 && value < 100) {
                             replugged = true;
                             hid.Unplug(id);
                             hid.Replug(id);
                             Settle();
                             connectedDuringOperation = dlg.Connected();
                         }
                     });
    Click(Control(IDC_UPGRADE));
    ASSERT_TRUE(replugged);
    EXPECT_FALSE(connectedDuringOperation);
    ASSERT_GE(prompts.messages.size(), 2U);
    EXPECT_TRUE(StartsWith(prompts.messages[1].text, "FAILED to handle patch file (error: "));
    Settle();
    EXPECT_TRUE(dlg.Connected());
    EXPECT_EQ(dlg.DevicePicture(), IDB_CONNECTED);
}

TEST_F(DialogTest, AnImageThatCannotBeReadFailsToStart) {
    const TempFile image(std::string(5000, 'x'), ".sfs");
    Plug(Family::kVx6620);
    CTrelvaneDlg& dlg = Open({image.Path().string()});
    ASSERT_EQ(dlg.StatusText(), "Firmware file syntax is OK (5000 bytes in 2 blocks)");
    Click(Control(IDC_VERIFY));
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_TRUE(StartsWith(prompts.messages[0].text, "FAILED to start upgrade (error: "));
    EXPECT_EQ(dlg.StatusText().rfind("FAILED to start upgrade (error: ", 0), 0U);
    EXPECT_EQ(LogText().find("FAILURE"), std::string::npos);
}

TEST_F(DialogTest, AFlashImageVerifiesOnAVx6620) {
    const auto image = FlashImage();
    Plug(Family::kVx6620);
    CTrelvaneDlg& dlg = Open({image->Path().string()});
    ASSERT_TRUE(StartsWith(dlg.StatusText(), "Firmware file syntax is OK (")) << dlg.StatusText();
    prompts.answers = {Answer::kOk};
    Click(Control(IDC_UPGRADE));
    ASSERT_GE(prompts.messages.size(), 2U);
    EXPECT_EQ(prompts.messages[1].text, "Patch upgrade succeeded.");
    Settle();
    prompts.messages.clear();
    Click(Control(IDC_VERIFY));
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_EQ(prompts.messages[0].text, "Patch verification succeeded");
    EXPECT_NE(dlg.StatusText().find(" block"), std::string::npos) << dlg.StatusText();
}

TEST_F(DialogTest, FileChecksSayWhatIsWrong) {
    const TempFile broken("S3FF\n", ".ptc");
    const TempFile image(std::string(5000, 'x'), ".sfs");
    const auto vanished = std::make_unique<TempFile>("", ".ptc");
    const std::string vanishedPath = vanished->Path().string();
    std::filesystem::remove(vanished->Path());
    Plug(Family::kVx441x);
    CTrelvaneDlg& dlg = Open();
    struct Case {
        std::string path;
        std::string status;
    };
    const Case cases[] = {
        {broken.Path().string(), "Invalid firmware file (error: Invalid patch file)\r\n"},
        {image.Path().string(), "Firmware file is incompatible to the device\r\n"},
        {vanishedPath, "Invalid firmware file (error: "},
    };
    for (const Case& c : cases) {
        dlg.CheckFirmwareFile(c.path);
        EXPECT_TRUE(StartsWith(dlg.StatusText(), c.status)) << dlg.StatusText();
        EXPECT_FALSE(Enabled(IDC_FILE));
        EXPECT_FALSE(Enabled(IDC_VERIFY));
        EXPECT_FALSE(Enabled(IDC_UPGRADE));
        EXPECT_EQ(Text(IDC_FILE), QString::fromStdString(c.path));
    }
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(DialogTest, DropsTakeOneFileOrBrowseAFolder) {
    const auto patch = PatchFor("vx441x");
    const auto other = PatchFor("vx441x");
    Plug(Family::kVx441x);
    CTrelvaneDlg& dlg = Open();

    Drop(&dlg, {QString::fromStdString(patch->Path().string())});
    EXPECT_EQ(dlg.FirmwareFilePath(), patch->Path().string());
    EXPECT_TRUE(Enabled(IDC_UPGRADE));

    Drop(&dlg, {QString::fromStdString(other->Path().string()),
                QString::fromStdString(patch->Path().string())});
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Only one file name can be selected"});
    EXPECT_EQ(prompts.messages[0].icon, Icon::kWarning);
    EXPECT_EQ(dlg.FirmwareFilePath(), patch->Path().string());

    // A folder opens Browse in it; a file chosen there is checked.
    const QString folder = QString::fromStdString(WorkDirectory().string());
    prompts.chosenFile = QString::fromStdString(other->Path().string());
    Drop(&dlg, {folder});
    ASSERT_EQ(prompts.browsedFolders.size(), 1U);
    EXPECT_EQ(prompts.browsedFolders[0], folder);
    EXPECT_EQ(dlg.FirmwareFilePath(), other->Path().string());

    // A folder without a firmware file: Browse is cancelled. "File:" showed the folder and the
    // status line "OK" only while it was open; the file Upgrade and Verify act on shows again.
    const std::string line = dlg.StatusText();
    const QString file = QString::fromStdString(other->Path().string());
    std::vector<std::pair<QString, std::string>> whileOpen;
    prompts.onOpenFile = [&] { whileOpen.emplace_back(Text(IDC_FILE), dlg.StatusText()); };
    prompts.chosenFile.reset();
    Drop(&dlg, {folder});
    EXPECT_EQ(dlg.FirmwareFilePath(), other->Path().string());
    EXPECT_EQ(Text(IDC_FILE), file);
    EXPECT_EQ(dlg.StatusText(), line);
    // The next Browse starts in that folder and shows it only while it is open.
    Click(Control(IDC_BROWSE));
    EXPECT_EQ(prompts.browsedFolders.back(), folder);
    EXPECT_EQ(Text(IDC_FILE), file);
    ASSERT_EQ(whileOpen.size(), 2U);
    EXPECT_EQ(whileOpen[0], std::make_pair(folder, std::string("OK")));
    EXPECT_EQ(whileOpen[1].first, folder);
}

TEST_F(DialogTest, BrowseOffersTheFiltersOfTheDevice) {
    const QString all = "All Files (*.*)";
    const QString patch = "Firmware Patch File (*.ptc)";
    const QString image = "VESK Firmware Image File (*.sfs)";
    struct Case {
        const char* what;
        std::optional<Family> family;
        int mode;
        QStringList filters;
    };
    const std::vector<Case> cases = {
        {"no device", std::nullopt, 0, {all}},
        {"no device, VX6620s asked for", std::nullopt, 1, {image, all}},
        {"no device, VX441x asked for", std::nullopt, 2, {patch, all}},
        {"a VX6620", Family::kVx6620, 0, {image, all}},
        {"a VX3140", Family::kVx3140, 0, {patch, all}},
        {"the codec behind a VX6620", Family::kVx6620, 2, {patch, all}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.family) {
            AttachOnly(*c.family);
            VxDisconnect();
        }
        CTrelvaneDlg& dlg = Open();
        for (int i = 0; i < c.mode; ++i) {
            dlg.OnHotKey(kDeviceTypeHotKey);
        }
        prompts.offeredFilters.clear();
        Click(Control(IDC_BROWSE));
        ASSERT_EQ(prompts.offeredFilters.size(), 1U);
        EXPECT_EQ(prompts.offeredFilters[0], c.filters);
        dialog.reset();
        if (c.family) {
            hid.Unplug(LastPlugged());
        }
    }
}

TEST_F(DialogTest, HotKeysCycleTheModeAndSwitchReportLogging) {
    const auto patch = PatchFor("vx441x");
    Plug(Family::kVx441x);
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    QApplication::setActiveWindow(&dlg);
    const auto keys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const int pictures[] = {IDB_VX6620_MODE, IDB_BRIDGE_MODE, 0};
    const int states[] = {IDB_NOT_FOUND, IDB_CONNECTED, IDB_CONNECTED};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&dlg, Qt::Key_C, keys);
        EXPECT_EQ(dlg.DeviceTypeMode(), (i + 1) % 3);
        EXPECT_EQ(dlg.ModePicture(), pictures[i]);
        EXPECT_EQ(dlg.DevicePicture(), states[i]);
    }
    EXPECT_EQ(Text(IDC_VERSION), "1.0.0.0");
    QTest::keyClick(&dlg, Qt::Key_L, keys);
    EXPECT_TRUE(dlg.ReportLogging());
    EXPECT_EQ(Text(IDC_VERSION), "1.0.0.0 IO");

    Click(Control(IDC_UPGRADE));
    const std::string log = LogText();
    EXPECT_NE(log.find(" W E 0x"), std::string::npos);
    EXPECT_NE(log.find(" V E 0x"), std::string::npos);
    EXPECT_NE(log.find(std::string(93, '-') + "\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\n\r\n"), std::string::npos);  // library lines bring their own end
    // Hot keys that work inside the window only are no business of the log.
    EXPECT_EQ(log.find("inside the window only"), std::string::npos);

    QTest::keyClick(&dlg, Qt::Key_L, keys);
    EXPECT_FALSE(dlg.ReportLogging());
    EXPECT_EQ(Text(IDC_VERSION), "1.0.0.0");
    const std::size_t length = LogText().size();
    Click(Control(IDC_VERIFY));
    EXPECT_EQ(LogText().size(), length);  // a verification result is not logged
}

TEST_F(DialogTest, ExitDuringAVerificationStopsItAndCloses) {
    const auto patch = PatchFor("vx441x");
    Plug(Family::kVx441x);
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    bool clicked = false;
    QObject::connect(static_cast<QProgressBar*>(Control(IDC_PROGRESS)), &QProgressBar::valueChanged,
                     [&](int) {
                         if (!clicked) {
                             clicked = true;
                             Click(Control(IDC_EXIT));
                         }
                     });
    Click(Control(IDC_VERIFY));
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_EQ(prompts.messages[0].text,
              "FAILED to handle patch file (error: Operation aborted by user)\r\n");
    EXPECT_FALSE(dlg.isVisible());
    // Exit writes the end lines at once; the stopped operation's outcome follows them.
    const std::string log = LogText();
    const auto end = log.find(" Application end\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(log.find(" Upgrade firmware: FAILURE (Operation aborted by user)\r\n", end),
              std::string::npos);
}

TEST_F(DialogTest, TheLogRecordsEachRunsStartAndEnd) {
    Open();
    Click(Control(IDC_EXIT));
    EXPECT_FALSE(dialog->isVisible());
    dialog.reset();
    Open();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);  // closes without an end line
    EXPECT_FALSE(dialog->isVisible());
    dialog.reset();
    const std::string log = LogText();
    const auto start = log.find(" Application start\r\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_NE(log.find(" Application start\r\n", start + 1), std::string::npos);
    const auto end = log.find(" Application end\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(log.find(" Application start\r\n", start + 1), end);
    EXPECT_EQ(log.rfind(" Application end\r\n\r\n"), end);  // Esc writes no end line
}

TEST_F(DialogTest, ALogThatCannotBeOpenedIsSaidOnceAndTheWindowWorks) {
    const auto patch = PatchFor("vx441x");
    Plug(Family::kVx441x);
    std::filesystem::create_directory(WorkDirectory() / "Trelvane.log");
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    ASSERT_EQ(prompts.messages.size(), 1U);
    EXPECT_EQ(prompts.messages[0].text,
              "Failed to open log file " + (WorkDirectory() / "Trelvane.log").string());
    EXPECT_EQ(prompts.messages[0].icon, Icon::kError);
    EXPECT_TRUE(dlg.Connected());
    Click(Control(IDC_VERIFY));
    EXPECT_TRUE(StartsWith(prompts.messages.back().text, "Patch verification "));
}

TEST_F(DialogTest, TheGuardLetsOneCopyRun) {
    struct Case {
        const char* what;
        const char* heldLock;  // by another process of the same user
        ActivationResult running;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"a running copy brought forward", "VlstTrelvane", ActivationResult::kActivated, {}},
        {"a running copy that cannot be brought forward",
         "VlstTrelvane",
         ActivationResult::kFailed,
         {"Failed to activate the 2nd instance of 'Trelvane' application"}},
        {"another program of the library",
         "VxAudioHidLib",
         ActivationResult::kNoWindow,
         {"USB Audio device is in use by another application"}},
        {"a window captioned Trelvane of any program",
         "VxAudioHidLib",
         ActivationResult::kActivated,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::NamedLock held(c.heldLock);
        ASSERT_TRUE(held.Held());
        prompts.messages.clear();
        try {
            Open({"/patch", "firmware.ptc"}, c.running);
            ADD_FAILURE() << "the second copy runs";
        } catch (const ScriptedPrompts::ProcessEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
        EXPECT_EQ(prompts.Texts(), c.messages);
        EXPECT_FALSE(std::filesystem::exists(WorkDirectory() / "Trelvane.log"));
    }

    // A lock that cannot be made at all.
    std::filesystem::permissions(WorkDirectory(), std::filesystem::perms::all);
    ::setenv("XDG_RUNTIME_DIR", WorkDirectory().c_str(), 1);
    prompts.messages.clear();
    EXPECT_THROW(Open(), ScriptedPrompts::ProcessEnded);
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Failed to lock the USB Audio device"});
}

// A second copy asks the running one, through its socket, to come forward: the running copy
// answers, whatever display server it runs on.
TEST_F(DialogTest, ASecondCopyAsksTheRunningOneToComeForward) {
    EXPECT_EQ(AskRunningCopyToComeForward(std::chrono::milliseconds(500)),
              ActivationResult::kNoWindow);
    CTrelvaneDlg& dlg = Open();
    ASSERT_NE(dlg.Listener(), nullptr);
    ASSERT_TRUE(dlg.Listener()->Listening());
    int broughtForward = 0;
    QObject::connect(dlg.Listener(), &RunningCopyListener::broughtForward,
                     [&broughtForward] { ++broughtForward; });
    dlg.showMinimized();
    auto asked = std::async(std::launch::async, [] {
        return AskRunningCopyToComeForward(std::chrono::milliseconds(5000));
    });
    while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        QApplication::processEvents();
    }
    EXPECT_EQ(asked.get(), ActivationResult::kActivated);
    EXPECT_EQ(broughtForward, 1);
    EXPECT_FALSE(dlg.isMinimized());

    // Anything else on the socket is dropped unanswered.
    QLocalSocket stranger;
    stranger.connectToServer(RunningCopySocketPath());
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("format-the-disk\n");
    stranger.flush();
    for (int i = 0; i < 100 && stranger.state() == QLocalSocket::ConnectedState; ++i) {
        QApplication::processEvents();
        stranger.waitForDisconnected(10);
    }
    EXPECT_EQ(stranger.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(broughtForward, 1);
}

// The window as a user meets it: the focus starts on Browse and Tab never lands in a field
// that cannot be typed into; after an operation no field is left selected; a long USB string
// is cut short with the whole text as its tooltip; F1 opens the about box, which names the hot
// keys; the title bar offers no minimise button, and its close button ends the run as Exit
// does.
TEST_F(DialogTest, TheWindowBehavesAsItLooks) {
    const auto patch = PatchFor("vx441x");
    sim::PresetOptions longName;
    const std::u16string manufacturer =
        u"A manufacturer whose name runs far past the width of the field that shows it";
    longName.manufacturer = manufacturer;
    Plug(Family::kVx441x, longName);
    CTrelvaneDlg& dlg = Open({patch->Path().string()});
    QApplication::setActiveWindow(&dlg);
    EXPECT_EQ(dlg.focusWidget(), Control(IDC_BROWSE));
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(dlg.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(qobject_cast<QLineEdit*>(dlg.focusWidget()), nullptr)
            << dlg.focusWidget()->objectName().toStdString();
    }

    Click(Control(IDC_VERIFY));
    for (int id : {IDC_FILE, IDC_FIRMWARE_INFO}) {
        EXPECT_FALSE(static_cast<QLineEdit*>(Control(id))->hasSelectedText()) << id;
    }
    EXPECT_EQ(dlg.focusWidget(), Control(IDC_VERIFY));

    const QString fullName = QString::fromStdU16String(manufacturer);
    EXPECT_NE(Text(IDC_MANUFACTURER), fullName);
    EXPECT_TRUE(Text(IDC_MANUFACTURER).endsWith(QChar(0x2026)));
    EXPECT_EQ(Control(IDC_MANUFACTURER)->toolTip(), fullName);
    EXPECT_TRUE(Control(IDC_PRODUCT)->toolTip().isEmpty());  // short enough to show whole

    QString about;
    QTimer::singleShot(0, [&about] {
        QWidget* box = QApplication::activeModalWidget();
        if (auto* keys = box != nullptr ? box->findChild<QLabel*>("hotKeys") : nullptr) {
            about = keys->text();
        }
        if (auto* shown = qobject_cast<QDialog*>(box)) {
            shown->accept();
        }
    });
    QTest::keyClick(&dlg, Qt::Key_F1);
    EXPECT_NE(about.indexOf("Ctrl+Alt+Super+C cycles the device type"), -1) << about.toStdString();
    EXPECT_NE(about.indexOf("Ctrl+Alt+Super+L switches the logging"), -1);

    EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_NE(LogText().find(" Application end\r\n\r\n"), std::string::npos);
}

// The open-file dialog's "All Files (*.*)" shows every file of the folder, also one without a
// dot in its name, as it does on Windows.
TEST(OpenFileDialog, AllFilesShowsEveryFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("trelvane-browse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* name : {"fw.ptc", "FIRMWARE"}) {
        std::ofstream(folder / name) << "S7\n";
    }
    QStringList shown;
    QTimer::singleShot(0, [&shown, &folder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* model = dialog != nullptr ? dialog->findChild<QFileSystemModel*>() : nullptr;
        if (model != nullptr) {
            const QModelIndex root = model->index(QString::fromStdString(folder.string()));
            static_cast<void>(QTest::qWaitFor([&] { return model->rowCount(root) >= 1; }, 5000));
            QTest::qWait(100);  // the folder's other entries
            for (int row = 0; row < model->rowCount(root); ++row) {
                shown << model->index(row, 0, root).data().toString();
            }
        }
        if (dialog != nullptr) {
            dialog->reject();
        }
    });
    trelvane::gui::WindowPrompts prompts;
    EXPECT_EQ(prompts.OpenFile(nullptr, QString::fromStdString(folder.string()),
                               {QStringLiteral("All Files (*.*)")}),
              std::nullopt);
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"FIRMWARE", "fw.ptc"}));
    std::filesystem::remove_all(folder);
}
