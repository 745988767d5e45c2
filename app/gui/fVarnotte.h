// The one window of Varnotte: a path, four options, a progress bar and the start
// button that starts or stops a run over a file or a directory.
#pragma once

#include "batchRun.h"

#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

class QCheckBox;
class QCloseEvent;
class QDropEvent;
class QFrame;
class QLineEdit;
class QProgressBar;
class QPushButton;

// A picture control nobody sees: it lies off the window and holds the bands of
// rows that pass between decoding and encoding when a file is re-encoded.
class TImage : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    TBandRing Picture;
};

class TfrmVarnotte : public QWidget, public TRunFrontEnd {
    Q_OBJECT
public:
    explicit TfrmVarnotte(QWidget* parent = nullptr);
    ~TfrmVarnotte() override;

    // The controls, owned by the window; each carries its name as objectName.
    QCheckBox* chkExif;
    QCheckBox* chkQuality;
    QCheckBox* chkComment;
    QLineEdit* ediQuality;
    QLineEdit* ediFile;
    QLineEdit* ediWasser;
    QLabel* Label1;
    QPushButton* Button1;
    TImage* Image1;
    QFrame* Panel1;
    QFrame* Panel3;
    QPushButton* butStart;
    QProgressBar* pbProzent;
    QPushButton* Button2;
    QLabel* Label2;
    QLabel* Label3;
    QCheckBox* chkDir;

    // The run of the start button; it carries FBusy and FCancelRequested.
    TBatchRun& Run() { return FRun; }
    const TBatchRun& Run() const { return FRun; }

    // The window's alpha value, 0 (invisible) to 255 (opaque).
    int AlphaBlendValue() const;

    // Event handlers.
    void FormCreate();
    void FormActivate();
    void FormDeactivate();
    void ediQualityExit();
    void Button1Click();
    void Button2Click();
    void butStartClick();

    // What the run needs of the window.
    std::string PathText() override;
    void SetStartCaption(const std::string& text) override;
    void SetStartEnabled(bool enabled) override;
    void SetProgressMax(int32_t max) override;
    int32_t ProgressPosition() override;
    void SetProgressPosition(int32_t position) override;
    void ProcessPendingEvents() override;
    void ShowMessage(const std::string& text) override;
    void ShowDone(const std::string& text, const std::vector<TRunFile>& files) override;
    OptimizeOptions ReadOptions() override;
    TBandRing& ReencodeBands() override;

protected:
    // The modal boxes and dialogs. Each returns when the user has answered; the
    // dialogs answer nothing when cancelled. Tests put their own in place.
    // details, when not empty, are the box's hidden details.
    virtual void ShowMessageBox(const QString& text, const QString& details);
    virtual void ShowErrorBox(const QString& text);
    virtual std::optional<QString> ExecuteOpenDialog(const QString& startFolder);
    virtual std::optional<QString> ExecuteFolderBrowser(const QString& startFolder);

    void closeEvent(QCloseEvent* event) override;
    // A local file or folder dropped anywhere on the window fills the path field.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Enter on a focused button presses it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    TBatchRun FRun;
    // A close request met while a run processed events: the run finishes
    // without waiting for "fertig", then the window closes.
    bool FCloseRequested = false;

    void FocusChanged(QWidget* old, QWidget* now);
    void ShowFailure(const std::string& text);
    void ShowProgramMessage(const QString& text, const QString& details);
    void PathDrag(QDropEvent* event);
    QString DialogStart() const;
    static void RememberFolder(const QString& folder);
    void ApplyCaptionFont();
    bool CaptionsFit() const;
};
