// SPDX-License-Identifier: MIT
// The Trelvane window on a real X server (run under xvfb-run): started as the program starts it
// on a simulated VX441x with a firmware file on its command line, driven through its real
// message boxes; the device unplugged and plugged back; a second copy refused while the first is
// brought forward. Leaves a screenshot of the window where TRELVANE_SCREENSHOT names.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/gui/TrelvaneApp.h"
#include "app/gui/X11WindowActivation.h"
#include "sim/Simulation.h"
#include "tools/FirmwareImage.h"

namespace {

using namespace trelvane::gui;

constexpr int kWaitMs = 20000;
const std::filesystem::path kFirmwareFile = "firmware/VX4410-patch-02-00-00.ptc";

// Answers every message box the window opens with its default button, noting its text.
class MessageBoxAnswerer {
  public:
    MessageBoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(20);
    }
    std::vector<std::string> texts;

  private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box == answered_) {
            return;
        }
        answered_ = box;
        texts.push_back(box->text().toStdString());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
    QTimer timer_;
    QMessageBox* answered_ = nullptr;
};

std::uint32_t InputFocus() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::uint32_t focus = 0;
    if (auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
        focus = reply->focus;
        free(reply);
    }
    xcb_disconnect(c);
    return focus;
}

class WindowEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("trelvane-window-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "run");
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        std::filesystem::current_path(root_);
        tools::FirmwareSpec spec;
        spec.family = tools::FindImageFamily("vx441x");
        std::filesystem::create_directories(root_ / kFirmwareFile.parent_path());
        std::ofstream out(root_ / kFirmwareFile, std::ios::binary);
        ASSERT_TRUE(tools::WriteFirmwareFile(out, spec));
    }
    void TearDown() override {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

TEST_F(WindowEndToEnd, UpgradeReplugAndASecondCopy) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    sim::Simulation simulation;
    std::string error;
    ASSERT_TRUE(simulation.Start("vx441x", false, error)) << error;

    WindowPrompts prompts;
    // Named as a user names it from the folder the program starts in, which the screenshot
    // shows.
    const std::string file = kFirmwareFile.string();
    const char* arguments[] = {file.c_str()};
    std::unique_ptr<CTrelvaneDlg> dialog =
        CTrelvaneApp::CreateDialog(arguments, prompts, ActivateWindowByCaption);
    dialog->InitDialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    auto* status = static_cast<QLabel*>(dialog->Control(IDC_STATUS));
    EXPECT_TRUE(dialog->Connected());
    EXPECT_TRUE(status->text().startsWith("Firmware file syntax is OK (")) << dialog->StatusText();

    // Upgrade, confirmed in the real warning box; the bar moves; the success box follows.
    MessageBoxAnswerer answerer;
    std::vector<int> progress;
    QObject::connect(static_cast<QProgressBar*>(dialog->Control(IDC_PROGRESS)),
                     &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });
    QTest::mouseClick(dialog->Control(IDC_UPGRADE), Qt::LeftButton);
    ASSERT_GE(answerer.texts.size(), 2U);
    EXPECT_TRUE(answerer.texts[0].starts_with("WARNING: DO NOT disconnect"));
    EXPECT_EQ(answerer.texts[1], "Patch upgrade succeeded.");
    ASSERT_GT(progress.size(), 3U);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);
    EXPECT_TRUE(dialog->StatusText().ends_with(" OK")) << dialog->StatusText();

    QApplication::processEvents();
    const QPixmap shot = dialog->screen()->grabWindow(dialog->winId());
    EXPECT_FALSE(shot.isNull());
    if (!qEnvironmentVariableIsEmpty("TRELVANE_SCREENSHOT")) {
        EXPECT_TRUE(shot.save(qEnvironmentVariable("TRELVANE_SCREENSHOT")));
    }

    // Unplugged: the panel greys; plugged back: it refills.
    sim::SimHidSystem& hid = *simulation.System();
    ASSERT_TRUE(hid.Unplug(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->Connected(); }, kWaitMs));
    EXPECT_EQ(dialog->StatusText(), "Device is disconnected");
    EXPECT_FALSE(dialog->Control(IDC_SERIAL)->isEnabled());
    EXPECT_FALSE(dialog->Control(IDC_UPGRADE)->isEnabled());
    ASSERT_TRUE(hid.Replug(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->Connected(); }, kWaitMs));
    EXPECT_TRUE(dialog->Control(IDC_SERIAL)->isEnabled());
    EXPECT_TRUE(dialog->Control(IDC_UPGRADE)->isEnabled());

    // A second copy, while another window covers the first: refused, and the first comes up.
    QWidget cover;
    cover.setWindowTitle("Cover");
    cover.setGeometry(dialog->geometry());
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return InputFocus() == cover.winId(); }, kWaitMs));
    QProcess second;
    second.start(QString::fromLocal8Bit(qgetenv("TRELVANE_PROGRAM")), {file.c_str()});
    ASSERT_TRUE(second.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return InputFocus() == dialog->winId(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isActiveWindow(); }, kWaitMs));

    QTest::mouseClick(dialog->Control(IDC_EXIT), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
