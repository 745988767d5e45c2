// The program's message box: a text, one OK button and, when there are details,
// a button that shows them below in a resizable area of at least 15 lines.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class ReportBox : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Message, Error };

    // Titled with the program's name, and at least as wide as that title needs
    // beside the title bar's buttons.
    ReportBox(Kind kind, const QString& text, const QString& details, QWidget* parent);

    Kind kind() const { return kind_; }
    QString text() const;
    QString details() const;
    QPushButton* okButton() const { return okButton_; }
    QPushButton* detailsButton() const { return detailsButton_; } // null without details
    QPlainTextEdit* detailsView() const { return detailsView_; }  // null without details

    static constexpr int DetailLines = 15; // shown at least, once the details are open

private:
    Kind kind_;
    QLabel* text_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* detailsButton_ = nullptr;
    QPlainTextEdit* detailsView_ = nullptr;

    void ToggleDetails();
};
