// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QProgressBar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/gui/TrelvaneApp.h"
#include "app/gui/TrelvaneDlg.h"
#include "tests/support/SimulatedBus.h"

// What a test's dialog asked of the user, answered from a script.
class ScriptedPrompts : public trelvane::gui::UserPrompts {
  public:
    struct Message {
        std::string text;
        Icon icon;
        bool withCancel;
    };
    // Thrown where the program would end the process.
    struct ProcessEnded {
        int status;
    };

    // The message is recorded first, then the hook runs, and the answer is picked last, so a hook
    // can still add one. Answers are used up in order, and kOk stands in once they run out: with
    // only kCancel scripted, the first box is cancelled and later ones are accepted.
    Answer ShowMessage(QWidget*, const QString& text, Icon icon, bool withCancel) override {
        messages.push_back({text.toStdString(), icon, withCancel});
        if (onMessage) {
            // The hook gets a reference into the messages vector, which holds only until that
            // vector next grows or is cleared.
            onMessage(messages.back());
        }
        if (answers.empty()) {
            return Answer::kOk;
        }
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> OpenFile(QWidget*, const QString& folder,
                                    const QStringList& filters) override {
        browsedFolders.push_back(folder);
        offeredFilters.push_back(filters);
        // Runs before chosenFile is read, so the hook can look at the dialog's state while the
        // user would be choosing, or set the choice.
        if (onOpenFile) {
            onOpenFile();
        }
        return chosenFile;
    }
    // Throwing keeps the promise that the call does not return, without ending the test program;
    // the test catches ProcessEnded around Open.
    void EndProcess(int status) override { throw ProcessEnded{status}; }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Message& m : messages) {
            texts.push_back(m.text);
        }
        return texts;
    }

    std::vector<Message> messages;
    std::deque<Answer> answers;
    std::function<void(const Message&)> onMessage;
    std::function<void()> onOpenFile;  // while the open-file dialog is up
    // Not used up by a call: every OpenFile returns it until a test changes it. Empty means that
    // the user cancelled.
    std::optional<QString> chosenFile;
    std::vector<QString> browsedFolders;
    std::vector<QStringList> offeredFilters;
};

// A dialog on simulated devices, in a working directory and a runtime directory of its own (its
// log file and its locks stay inside the test).
class DialogTest : public SimulatedBus {
  protected:
    void SetUp() override {
        SimulatedBus::SetUp();
        // The process ID and the test's name keep test programs running side by side out of each
        // other's directories.
        root_ = std::filesystem::temp_directory_path() /
                ("trelvane-dialog-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "run");
        std::filesystem::create_directories(root_ / "work");
        // A runtime directory has to belong to its owner alone; the guard test opens up the
        // directory on purpose to make locking fail.
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        previousDirectory_ = std::filesystem::current_path();
        // The log file is created in the current directory, so this has to happen before a dialog
        // is opened.
        std::filesystem::current_path(root_ / "work");
    }

    void TearDown() override {
        // The dialog goes first, while its directories and the simulated bus still exist. The
        // working directory is then left before it is deleted.
        dialog.reset();
        std::filesystem::current_path(previousDirectory_);
        std::filesystem::remove_all(root_);
        SimulatedBus::TearDown();
    }

    // Start-up with the command line's arguments, up to a shown, initialised dialog.
    CTrelvaneDlg& Open(
        std::vector<std::string> arguments = {},
        trelvane::gui::ActivationResult running = trelvane::gui::ActivationResult::kNoWindow) {
        // These pointers refer to the strings in arguments and are valid only until Open returns.
        std::vector<const char*> argv;
        for (const std::string& a : arguments) {
            argv.push_back(a.c_str());
        }
        // The old dialog is destroyed only after the new one has been created, so a test that
        // opens a second one resets dialog first. The lambda replaces the search for a running
        // copy with the result the test chose.
        dialog = CTrelvaneApp::CreateDialog(argv, prompts, [running](auto) { return running; });
        dialog->InitDialog();
        dialog->show();
        return *dialog;
    }

    // Lets queued device changes reach the dialog.
    static void Settle() { QApplication::processEvents(); }

    // Binary mode keeps each "\r\n" as written, so tests can search for it. A log that does not
    // exist reads as empty text.
    std::string LogText() const {
        std::ifstream in(root_ / "work" / "Trelvane.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path WorkDirectory() const { return root_ / "work"; }

    QWidget* Control(int id) const { return dialog->Control(id); }
    bool Enabled(int id) const { return Control(id)->isEnabled(); }
    // Reads a label's text and treats any other control as a line edit, so the id must belong to
    // one of the two.
    QString Text(int id) const;
    int Progress() const { return static_cast<QProgressBar*>(Control(1000))->value(); }

    // Declared before dialog and so destroyed after it, because the dialog keeps using these
    // prompts for as long as it lives.
    ScriptedPrompts prompts;
    std::unique_ptr<CTrelvaneDlg> dialog;

  private:
    std::filesystem::path root_;
    std::filesystem::path previousDirectory_;
};
