// A window for tests: its message boxes and dialogs answer at once and record
// what the window looked like while they were up; the run's event processing and
// option reading can be watched and steered.
#pragma once

#include "fVarnotte.h"

#include <QMessageBox>
#include <QString>

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

// The window's texts are UTF-8 in the sources.
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class TestWindow : public TfrmVarnotte {
public:
    struct Box {
        std::string kind; // "message" or "error"
        QString text;
        QString details;  // the box's hidden details
        int alpha;        // the window's alpha while the box was up
        bool busy;        // FBusy while the box was up
        QString startCaption;
    };
    std::vector<Box> boxes;

    std::optional<QString> openDialogAnswer; // empty: the dialog is cancelled
    std::optional<QString> folderAnswer;
    struct DialogCall {
        std::string kind; // "file" or "folder"
        int alpha;
        QString startFolder;
    };
    std::vector<DialogCall> dialogs;

    // Called at every processing of pending events by a run, before the events
    // are processed; the argument counts the calls from 1.
    std::function<void(int)> onProcessEvents;
    int processEventCalls = 0;
    // Called whenever the run reads the options, before they are read.
    std::function<void()> onReadOptions;
    std::vector<OptimizeOptions> optionsRead;

    void ProcessPendingEvents() override;
    OptimizeOptions ReadOptions() override;

    std::vector<QString> BoxTexts() const;

protected:
    void ShowMessageBox(const QString& text, const QString& details) override;
    void ShowErrorBox(const QString& text) override;
    std::optional<QString> ExecuteOpenDialog(const QString& startFolder) override;
    std::optional<QString> ExecuteFolderBrowser(const QString& startFolder) override;

private:
    void Record(const char* kind, const QString& text, const QString& details);
};

// Watches for the program's real modal message box while an action runs, records
// what it shows and the window's alpha meanwhile, and presses its OK.
struct RealBoxWatch {
    QString title, text, details;
    int width = 0;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int alphaMeanwhile = -1;
    bool seen = false;

    // Runs action (which opens the box) with the watch armed.
    void During(TfrmVarnotte& window, const std::function<void()>& action);
};

// Readable failure messages for texts of the window.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Shows the window and waits until it is the active window, so that focus moves
// between its controls as it does for a user.
void ShowActive(QWidget& window);

// Writes a small, valid baseline JPEG file.
void WriteSampleJpeg(const std::string& path, int width = 24, int height = 16, int quality = 90);

// The payload of the first comment segment in the header of a JPEG file.
std::optional<std::string> JpegComment(const std::string& bytes);
