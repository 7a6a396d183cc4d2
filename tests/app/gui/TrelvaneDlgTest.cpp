// SPDX-License-Identifier: MIT
// The Trelvane dialog on simulated devices: the panel in each state, file checks, drops and
// Browse, Upgrade and Verify with their boxes and status lines, the hot keys, the log file, the
// single-instance guard.

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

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
    CTrelvaneDlg& dlg = Open();
    EXPECT_EQ(dlg.DevicePicture(), IDB_NOT_FOUND);
    EXPECT_FALSE(dlg.Connected());
    EXPECT_EQ(dlg.StatusText(),
              "The VX441x device at " + sim::SimHidSystem::InterfacePath(LastPlugged(), 0) +
                  " is present but may not be opened: Permission denied (errno 13). Trelvane's "
                  "udev rule gives access: with lib/udev/rules.d/70-trelvane.rules and its probe "
                  "lib/udev/trelvane-udev-probe installed under /usr, plug the device in "
                  "again.");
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
    // the EEPROM recognisably incomplete, so the device no longer tells its size and the window
    // offers no operation on it (trelvane-cli upgrade brings it back).
    device->ClearFaults();
    hid.Replug(id);
    Settle();
    ASSERT_TRUE(dlg.Connected());
    EXPECT_EQ(Text(IDC_MEMORY_SIZE), "Unknown");
    EXPECT_TRUE(StartsWith(dlg.StatusText(), "Firmware file syntax is OK (")) << dlg.StatusText();
    EXPECT_FALSE(Enabled(IDC_UPGRADE));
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

    // A folder without a firmware file: Browse is cancelled and the file stays.
    prompts.chosenFile.reset();
    Drop(&dlg, {folder});
    EXPECT_EQ(dlg.StatusText(), "OK");
    EXPECT_EQ(dlg.FirmwareFilePath(), other->Path().string());
}

TEST_F(DialogTest, BrowseOffersTheFiltersOfTheDevice) {
    const QString all = "All Files (*)";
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
    EXPECT_NE(log.find("inside the window only"), std::string::npos);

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
