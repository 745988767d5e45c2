#include "fVarnotte.h"

#include "qualityText.h"
#include "textEncoding.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <exception>

namespace {

const char* const ProgramName = "Varnotte";

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// The window's texts are laid out for Tahoma at 11 px. Where Tahoma is missing a
// narrow family stands in; the size then shrinks until every caption fits the
// fixed box it was measured for, so no text is cut off.
QStringList PreferredFamilies()
{
    return {"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial Narrow"};
}

QFont BaseFont()
{
    QFont font = QApplication::font();
    const QStringList available = QFontDatabase::families();
    for (const QString& family : PreferredFamilies()) {
        if (available.contains(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(11);
    return font;
}

bool SingleLineFits(const QFont& font, const QString& text, int width)
{
    return QFontMetrics(font).horizontalAdvance(text) <= width;
}

bool CheckBoxFits(const QFont& font, const QCheckBox* box)
{
    const QStyle* style = box->style();
    const int decoration = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                           style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    return SingleLineFits(font, box->text(), box->width() - decoration);
}

bool WrappedLabelFits(const QFont& font, const QLabel* label)
{
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, label->width(), 10000),
                                                         Qt::TextWordWrap, label->text());
    return needed.height() <= label->height();
}

QCheckBox* NewCheckBox(QWidget* parent, const char* name, const char* caption, QRect geometry, const char* hint)
{
    auto* box = new QCheckBox(Text(caption), parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    box->setChecked(true);
    box->setToolTip(Text(hint));
    return box;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const char* text, QRect geometry, const char* hint)
{
    auto* edit = new QLineEdit(Text(text), parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    if (hint)
        edit->setToolTip(Text(hint));
    return edit;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, QRect geometry, const char* hint)
{
    auto* button = new QPushButton(Text(caption), parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setAutoDefault(false); // no default button: Enter starts nothing by itself
    button->setDefault(false);
    if (hint)
        button->setToolTip(Text(hint));
    return button;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* label = new QLabel(Text(caption), parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QFrame* NewPanel(QWidget* parent, const char* name, QRect geometry)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setGeometry(geometry);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setAutoFillBackground(true);
    return panel;
}

} // namespace

TfrmVarnotte::TfrmVarnotte(QWidget* parent) : QWidget(parent), FRun(*this)
{
    setObjectName("frmVarnotte");
    setWindowTitle(Text(ProgramName));
    setFixedSize(436, 325); // single border: the user cannot resize it

    // Created in the order of their tab positions, so the focus chain follows it.
    chkExif = NewCheckBox(this, "chkExif", "Entferne EXIF", {32, 168, 97, 17},
                          "Informationen zum Bild, sowie Thumbnail werden entfernt um das Bild zusätzlich zu verkleinern");
    chkQuality = NewCheckBox(this, "chkQuality", "Neue Qualität", {32, 191, 97, 17},
                             "Geben Sie hier die prozentuale Qualität des optimierten Bildes an");
    chkComment = NewCheckBox(this, "chkComment", "Kommentar", {32, 218, 97, 17},
                             "Geben Sie hier ein Kommentar an, das im Bild gespeichert werden soll.");
    ediQuality = NewEdit(this, "ediQuality", "86", {141, 189, 44, 21}, "Geben Sie eine Qualität von 1 bis 100 ein");
    ediFile = NewEdit(this, "ediFile", "", {32, 112, 377, 21}, nullptr);
    ediWasser = NewEdit(this, "ediWasser", "© 2016 Mein Copyright", {141, 216, 268, 21},
                        "Geben Sie einen Text ein, der im Bild gespeichert werden soll");
    Button1 = NewButton(this, "Button1", "Datei...", {334, 139, 75, 25},
                        "Wählen Sie eine einzelne JPEG Datei aus, die Sie optimieren möchten");

    Panel1 = NewPanel(this, "Panel1", {0, 0, 436, 73});
    QPalette banner = Panel1->palette();
    banner.setColor(QPalette::Window, Qt::white);
    banner.setColor(QPalette::WindowText, banner.color(QPalette::ToolTipText));
    Panel1->setPalette(banner);

    Panel3 = NewPanel(this, "Panel3", {0, 275, 436, 50});
    butStart = NewButton(Panel3, "butStart", "Start", {171, 13, 75, 25}, nullptr);

    pbProzent = new QProgressBar(this);
    pbProzent->setObjectName("pbProzent");
    pbProzent->setGeometry(24, 251, 385, 17);
    pbProzent->setRange(0, 100);
    pbProzent->setValue(0);
    pbProzent->setTextVisible(false);

    Button2 = NewButton(this, "Button2", "Verzeichnis...", {253, 139, 75, 25},
                        "Wählen Sie ein Verzeichnis mit Bildern, die Sie optimieren möchten");
    chkDir = NewCheckBox(this, "chkDir", "Dateien in neues Verzeichnis kopieren", {32, 145, 199, 17},
                         "Es wird ein neuer Ordner mit der Namenserweiterung _opt erstellt, in dem die optimierten "
                         "Bilder gespeichert werden");

    Label2 = NewLabel(Panel1, "Label2", "Varnotte", {24, 8, 91, 13});
    QPalette title = Label2->palette();
    title.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    Label2->setPalette(title);
    Label3 = NewLabel(Panel1, "Label3",
                      "Verkleinern Sie ein JPEG Bild oder einen kompletten Ordner mit JPEG Bilder. Die neuen Bilder "
                      "oder Ordner werden mit _opt markiert.",
                      {32, 27, 327, 26});
    Label3->setWordWrap(true);
    Label1 = NewLabel(this, "Label1", "Datei oder Verzeichnis:", {32, 93, 110, 13});

    Image1 = new TImage(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(383, 257, 105, 105);

    QWidget::setTabOrder(chkExif, chkQuality);
    QWidget::setTabOrder(chkQuality, chkComment);
    QWidget::setTabOrder(chkComment, ediQuality);
    QWidget::setTabOrder(ediQuality, ediFile);
    QWidget::setTabOrder(ediFile, ediWasser);
    QWidget::setTabOrder(ediWasser, Button1);
    QWidget::setTabOrder(Button1, butStart);
    QWidget::setTabOrder(butStart, Button2);
    QWidget::setTabOrder(Button2, chkDir);

    QFont font = BaseFont();
    auto fits = [&](const QFont& f) {
        QFont bold = f;
        bold.setBold(true);
        return CheckBoxFits(f, chkExif) && CheckBoxFits(f, chkQuality) && CheckBoxFits(f, chkComment) &&
               CheckBoxFits(f, chkDir) && SingleLineFits(f, Label1->text(), Label1->width()) &&
               SingleLineFits(bold, Label2->text(), Label2->width()) && WrappedLabelFits(f, Label3);
    };
    while (font.pixelSize() > 8 && !fits(font))
        font.setPixelSize(font.pixelSize() - 1);
    setFont(font);
    QFont bold = font;
    bold.setBold(true);
    Label2->setFont(bold);

    connect(Button1, &QPushButton::clicked, this, &TfrmVarnotte::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfrmVarnotte::Button2Click);
    connect(butStart, &QPushButton::clicked, this, &TfrmVarnotte::butStartClick);
    connect(qApp, &QApplication::focusChanged, this, &TfrmVarnotte::FocusChanged);

    // Centred on the screen when it is first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    chkExif->setFocus();
    setWindowOpacity(1.0);

    FormCreate();
}

TfrmVarnotte::~TfrmVarnotte()
{
    disconnect(qApp, &QApplication::focusChanged, this, &TfrmVarnotte::FocusChanged);
}

int TfrmVarnotte::AlphaBlendValue() const { return qRound(windowOpacity() * 255.0); }

void TfrmVarnotte::FormCreate()
{
    Image1->move(-Image1->width() - 10, Image1->y());
    FRun.FBusy = false;
}

void TfrmVarnotte::FormActivate() { setWindowOpacity(1.0); }

void TfrmVarnotte::FormDeactivate() { setWindowOpacity(50 / 255.0); }

void TfrmVarnotte::ediQualityExit()
{
    const std::string typed = ediQuality->text().toStdString();
    const std::string corrected = CorrectedQualityText(typed);
    if (corrected != typed) // a text that is kept keeps its cursor and undo too
        ediQuality->setText(QString::fromStdString(corrected));
}

void TfrmVarnotte::Button1Click()
{
    if (const auto chosen = ExecuteOpenDialog())
        ediFile->setText(*chosen);
}

void TfrmVarnotte::Button2Click()
{
    if (const auto chosen = ExecuteFolderBrowser())
        ediFile->setText(*chosen);
}

void TfrmVarnotte::butStartClick()
{
    // The top-level handler: a failure that leaves the run is shown, and the
    // window stays usable for the next run.
    try {
        FRun.butStartClick();
    } catch (const std::exception& failure) {
        ShowFailure(failure.what());
    } catch (...) {
        ShowFailure("Unbekannter Fehler");
    }
    if (FCloseRequested && !FRun.FBusy)
        close();
}

void TfrmVarnotte::ShowFailure(const std::string& text)
{
    ShowErrorBox(QString::fromStdString(ErrorBoxText(text)));
}

void TfrmVarnotte::FocusChanged(QWidget* old, QWidget* now)
{
    // Only a move to another control of this window leaves the field; the window
    // losing the focus (another program, a message box, a menu) does not.
    if (old == ediQuality && now && now != ediQuality && now->window() == this)
        ediQualityExit();
}

void TfrmVarnotte::closeEvent(QCloseEvent* event)
{
    if (FRun.FBusy) {
        FCloseRequested = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

std::string TfrmVarnotte::PathText() { return ediFile->text().toStdString(); }

void TfrmVarnotte::SetStartCaption(const std::string& text) { butStart->setText(QString::fromStdString(text)); }

void TfrmVarnotte::SetStartEnabled(bool enabled) { butStart->setEnabled(enabled); }

void TfrmVarnotte::SetProgressMax(int32_t max)
{
    pbProzent->setMaximum(max);
}

int32_t TfrmVarnotte::ProgressPosition() { return pbProzent->value(); }

void TfrmVarnotte::SetProgressPosition(int32_t position)
{
    // The bar holds its position within its range, as a progress bar does; the
    // walk may meet more files than were counted (hidden ones).
    pbProzent->setValue(qBound(pbProzent->minimum(), position, pbProzent->maximum()));
}

void TfrmVarnotte::ProcessPendingEvents() { QApplication::processEvents(QEventLoop::AllEvents); }

void TfrmVarnotte::ShowMessage(const std::string& text)
{
    if (FCloseRequested)
        return; // the program is ending: the box closes at once
    // The box takes the focus from the window, which turns translucent meanwhile.
    FormDeactivate();
    ShowMessageBox(QString::fromStdString(text));
    FormActivate();
}

OptimizeOptions TfrmVarnotte::ReadOptions()
{
    OptimizeOptions options;
    options.useOptDirectory = chkDir->isChecked();
    options.recompress = chkQuality->isChecked();
    options.qualityText = ediQuality->text().toStdString(); // read only when re-encoding
    options.stripMetadata = chkExif->isChecked();
    options.writeComment = chkComment->isChecked();
    options.commentText = Utf8ToWindows1252(ediWasser->text().toStdString());
    return options;
}

TBandRing& TfrmVarnotte::ReencodeBands() { return Image1->Picture; }

void TfrmVarnotte::ShowMessageBox(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, Text(ProgramName), text, QMessageBox::Ok, this);
    box.exec();
}

void TfrmVarnotte::ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, Text(ProgramName), text, QMessageBox::Ok, this);
    box.exec();
}

std::optional<QString> TfrmVarnotte::ExecuteOpenDialog()
{
    // No filter, no starting folder, no title of its own.
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(), QString());
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> TfrmVarnotte::ExecuteFolderBrowser()
{
    // Rooted at the file system's root, nothing preselected, no title of its own.
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), QStringLiteral("/"));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}
