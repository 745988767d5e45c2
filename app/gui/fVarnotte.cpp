#include "fVarnotte.h"

#include "qualityText.h"
#include "textEncoding.h"
#include "windowSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionButton>

#include <exception>

namespace {

const char* const ProgramName = "Varnotte";

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Room beside a box's title for the window menu and the title bar's buttons,
// which the window manager draws in a font of its own.
constexpr int TitleBarExtra = 160;

// A message box at least wide enough for its title in the title bar.
void WidenForTitle(QMessageBox& box)
{
    const int width = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont))
                          .horizontalAdvance(box.windowTitle()) + TitleBarExtra;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

bool ButtonCaptionFits(const QPushButton* button, const QString& caption)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = caption;
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return button->fontMetrics().horizontalAdvance(caption) <= contents.width();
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
    // The banner keeps its dark text on white under every theme: its colours are
    // fixed together, so a dark theme cannot put light text on the white.
    QPalette banner = Panel1->palette();
    banner.setColor(QPalette::Window, Qt::white);
    banner.setColor(QPalette::WindowText, Qt::black);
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

    ApplyCaptionFont();

    setAcceptDrops(true);
    for (QLineEdit* edit : {ediQuality, ediFile, ediWasser})
        edit->installEventFilter(this); // a dropped file goes to the path field, not into the text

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
    if (const auto chosen = ExecuteOpenDialog(DialogStart())) {
        ediFile->setText(*chosen);
        RememberFolder(QFileInfo(*chosen).absolutePath());
    }
}

void TfrmVarnotte::Button2Click()
{
    if (const auto chosen = ExecuteFolderBrowser(DialogStart())) {
        ediFile->setText(*chosen);
        RememberFolder(*chosen);
    }
}

QString TfrmVarnotte::DialogStart() const
{
    return DialogStartFolder(ediFile->text(), LastChosenFolder(*OpenSettings()));
}

void TfrmVarnotte::RememberFolder(const QString& folder) { RememberChosenFolder(*OpenSettings(), folder); }

void TfrmVarnotte::ApplyCaptionFont()
{
    const int pixels = MinimumCaptionPixels();
    QStringList families = CaptionFamilies();
    if (families.isEmpty())
        families << QApplication::font().family();
    auto apply = [&](const QString& family, int spacing) {
        QFont font = QApplication::font();
        font.setFamily(family);
        font.setPixelSize(pixels);
        font.setLetterSpacing(QFont::PercentageSpacing, spacing);
        setFont(font);
        font.setBold(true);
        Label2->setFont(font);
    };
    // The captions keep their size: letters a little closer together are the
    // price of a caption that would not fit its box, never a smaller text.
    constexpr int TightestSpacing = 90;
    for (int spacing = 100; spacing >= TightestSpacing; --spacing)
        for (const QString& family : families) {
            apply(family, spacing);
            if (CaptionsFit())
                return;
        }
    apply(families.front(), TightestSpacing);
}

bool TfrmVarnotte::CaptionsFit() const
{
    for (const QCheckBox* box : {chkExif, chkQuality, chkComment, chkDir})
        if (box->sizeHint().width() > box->width())
            return false;
    for (const QLabel* label : {Label1, Label2})
        if (label->sizeHint().width() > label->width())
            return false;
    if (Label3->heightForWidth(Label3->width()) > Label3->height())
        return false;
    return ButtonCaptionFits(Button1, Button1->text()) && ButtonCaptionFits(Button2, Button2->text()) &&
           ButtonCaptionFits(butStart, Text("Start")) && ButtonCaptionFits(butStart, Text("Abbruch"));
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

void TfrmVarnotte::dragEnterEvent(QDragEnterEvent* event) { PathDrag(event); }

void TfrmVarnotte::dragMoveEvent(QDragMoveEvent* event) { PathDrag(event); }

void TfrmVarnotte::dropEvent(QDropEvent* event) { PathDrag(event); }

void TfrmVarnotte::PathDrag(QDropEvent* event)
{
    const auto path = DroppedLocalPath(event->mimeData());
    if (!path) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction); // the dropped file stays where it is
    event->accept();
    if (event->type() == QEvent::Drop)
        ediFile->setText(*path);
}

bool TfrmVarnotte::eventFilter(QObject* watched, QEvent* event)
{
    // Over an edit field, a drag that carries URLs is the window's: the field
    // would insert the URL as text. Other drags (plain text) stay the field's.
    const QEvent::Type type = event->type();
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData() && drop->mimeData()->hasUrls()) {
            PathDrag(drop);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmVarnotte::keyPressEvent(QKeyEvent* event)
{
    // A button ignores Enter unless it is a default button, and the window has
    // none: Enter reaches the window, which presses the focused button as Space does.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain && !event->isAutoRepeat())
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->window() == this) {
            button->click();
            return;
        }
    QWidget::keyPressEvent(event);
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

void TfrmVarnotte::ShowMessage(const std::string& text) { ShowProgramMessage(QString::fromStdString(text), QString()); }

void TfrmVarnotte::ShowDone(const std::string& text, const std::vector<TRunFile>& files)
{
    ShowProgramMessage(QString::fromStdString(text), RunDetailsText(files));
}

void TfrmVarnotte::ShowProgramMessage(const QString& text, const QString& details)
{
    if (FCloseRequested)
        return; // the program is ending: the box closes at once
    // The box takes the focus from the window, which turns translucent meanwhile.
    FormDeactivate();
    ShowMessageBox(text, details);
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
    options.lowColorDisplay = screen() && screen()->depth() <= 8; // quantised output on 256 colours or fewer
    return options;
}

TBandRing& TfrmVarnotte::ReencodeBands() { return Image1->Picture; }

void TfrmVarnotte::ShowMessageBox(const QString& text, const QString& details)
{
    QMessageBox box(QMessageBox::NoIcon, Text(ProgramName), text, QMessageBox::Ok, this);
    if (!details.isEmpty())
        box.setDetailedText(details);
    WidenForTitle(box);
    box.exec();
}

void TfrmVarnotte::ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, Text(ProgramName), text, QMessageBox::Ok, this);
    WidenForTitle(box);
    box.exec();
}

std::optional<QString> TfrmVarnotte::ExecuteOpenDialog(const QString& startFolder)
{
    // No filter and no title of its own.
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), startFolder, QString());
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> TfrmVarnotte::ExecuteFolderBrowser(const QString& startFolder)
{
    // Nothing preselected, no title of its own.
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), startFolder);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}
