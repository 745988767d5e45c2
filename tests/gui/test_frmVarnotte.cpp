// The window without a run: its controls, initial values, the quality field's
// correction, the dialogs, the options it hands to the pipeline and its own
// message box.
#include "windowFixture.h"

#include "qualityText.h"
#include "windowSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {


QString CaptionOf(const QWidget* widget)
{
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    return QString();
}

} // namespace

TEST(FreshWindow, StartsWithTheInitialValues)
{
    TestWindow window;
    EXPECT_EQ(window.windowTitle(), "Varnotte");
    EXPECT_EQ(window.size(), QSize(436, 325));
    EXPECT_EQ(window.minimumSize(), QSize(436, 325)); // not resizable
    EXPECT_EQ(window.maximumSize(), QSize(436, 325));

    for (const QCheckBox* box : {window.chkExif, window.chkQuality, window.chkComment, window.chkDir})
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(window.ediQuality->text(), "86");
    EXPECT_EQ(window.ediWasser->text(), U("© 2016 Mein Copyright"));
    EXPECT_EQ(window.ediFile->text(), "");
    EXPECT_EQ(window.pbProzent->minimum(), 0);
    EXPECT_EQ(window.pbProzent->maximum(), 100);
    EXPECT_EQ(window.pbProzent->value(), 0);
    EXPECT_FALSE(window.pbProzent->isTextVisible()); // an empty bar, no "0%"
    EXPECT_EQ(window.butStart->text(), "Start");
    EXPECT_TRUE(window.butStart->isEnabled());
    EXPECT_FALSE(window.Run().FBusy);
    EXPECT_FALSE(window.Run().FCancelRequested);
    EXPECT_EQ(window.AlphaBlendValue(), 255);

    // The bitmap holder lies left of the window, out of sight.
    EXPECT_EQ(window.Image1->geometry(), QRect(-115, 257, 105, 105));
    EXPECT_TRUE(window.Image1->Picture.bands.empty());

    ShowActive(window);
    EXPECT_EQ(QApplication::focusWidget(), window.chkExif);
    EXPECT_FALSE(window.geometry().intersects(window.Image1->geometry().translated(window.geometry().topLeft())));
}

TEST(FreshWindow, ControlsHaveTheirNamePlaceCaptionAndHint)
{
    struct Row {
        const char* name;
        const char* parent;
        QRect geometry;
        const char* caption;
        const char* hint;
    };
    const Row rows[] = {
        {"chkExif", "frmVarnotte", {32, 168, 97, 17}, "Entferne EXIF",
         "Informationen zum Bild, sowie Thumbnail werden entfernt um das Bild zusätzlich zu verkleinern"},
        {"chkQuality", "frmVarnotte", {32, 191, 97, 17}, "Neue Qualität",
         "Geben Sie hier die prozentuale Qualität des optimierten Bildes an"},
        {"chkComment", "frmVarnotte", {32, 218, 97, 17}, "Kommentar",
         "Geben Sie hier ein Kommentar an, das im Bild gespeichert werden soll."},
        {"ediQuality", "frmVarnotte", {141, 189, 44, 21}, "86", "Geben Sie eine Qualität von 1 bis 100 ein"},
        {"ediFile", "frmVarnotte", {32, 112, 377, 21}, "", ""},
        {"ediWasser", "frmVarnotte", {141, 216, 268, 21}, "© 2016 Mein Copyright",
         "Geben Sie einen Text ein, der im Bild gespeichert werden soll"},
        {"Button1", "frmVarnotte", {334, 139, 75, 25}, "Datei...",
         "Wählen Sie eine einzelne JPEG Datei aus, die Sie optimieren möchten"},
        {"Panel1", "frmVarnotte", {0, 0, 436, 73}, "", ""},
        {"Panel3", "frmVarnotte", {0, 275, 436, 50}, "", ""},
        {"pbProzent", "frmVarnotte", {24, 251, 385, 17}, "", ""},
        {"Button2", "frmVarnotte", {253, 139, 75, 25}, "Verzeichnis...",
         "Wählen Sie ein Verzeichnis mit Bildern, die Sie optimieren möchten"},
        {"chkDir", "frmVarnotte", {32, 145, 199, 17}, "Dateien in neues Verzeichnis kopieren",
         "Es wird ein neuer Ordner mit der Namenserweiterung _opt erstellt, in dem die optimierten Bilder "
         "gespeichert werden"},
        {"butStart", "Panel3", {171, 13, 75, 25}, "Start", ""},
        {"Label2", "Panel1", {24, 8, 91, 13}, "Varnotte", ""},
        {"Label3", "Panel1", {32, 27, 327, 26},
         "Verkleinern Sie ein JPEG Bild oder einen kompletten Ordner mit JPEG Bilder. Die neuen Bilder oder "
         "Ordner werden mit _opt markiert.",
         ""},
        {"Label1", "frmVarnotte", {32, 93, 110, 13}, "Datei oder Verzeichnis:", ""},
    };
    TestWindow window;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* widget = window.findChild<QWidget*>(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(widget->geometry(), row.geometry);
        EXPECT_EQ(CaptionOf(widget), U(row.caption));
        EXPECT_EQ(widget->toolTip(), U(row.hint));
        EXPECT_FALSE(CaptionOf(widget).contains('&')) << "no accelerator keys";
        if (auto* button = qobject_cast<const QPushButton*>(widget)) {
            EXPECT_FALSE(button->isDefault() || button->autoDefault()) << "no default button";
        }
    }
    // The pointers of the window are the named controls.
    EXPECT_EQ(window.findChild<QWidget*>("Image1"), window.Image1);
    EXPECT_EQ(window.findChild<QWidget*>("butStart"), window.butStart);
}

TEST(FreshWindow, TabOrderFollowsTheTabPositions)
{
    TestWindow window;
    const std::vector<QWidget*> expected = {window.chkExif,   window.chkQuality, window.chkComment, window.ediQuality,
                                            window.ediFile,   window.ediWasser,  window.Button1,    window.butStart,
                                            window.Button2,   window.chkDir};
    std::vector<QWidget*> chain;
    QWidget* at = window.chkExif;
    do {
        if ((at->focusPolicy() & Qt::TabFocus) && at->isEnabled())
            chain.push_back(at);
        at = at->nextInFocusChain();
    } while (at != window.chkExif && chain.size() <= expected.size());
    EXPECT_EQ(chain, expected);

    // And Tab really walks it, from the first stop round to the first again.
    ShowActive(window);
    for (size_t i = 1; i <= expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected[i % expected.size()]) << "after " << i << " tabs";
    }
}

// Every caption lies whole inside its control at its place, in text no smaller
// than the layout's 11 px or the system's small font.
TEST(FreshWindow, EveryCaptionFitsItsControlAtFullSize)
{
    TestWindow window;
    for (const QCheckBox* box : {window.chkExif, window.chkQuality, window.chkComment, window.chkDir})
        EXPECT_LE(box->sizeHint().width(), box->width()) << box->objectName().toStdString();
    EXPECT_LE(window.Label1->sizeHint().width(), window.Label1->width());
    EXPECT_LE(window.Label2->sizeHint().width(), window.Label2->width());
    EXPECT_LE(window.Label2->sizeHint().height(), window.Label2->height());
    EXPECT_TRUE(window.Label3->wordWrap());
    EXPECT_LE(window.Label3->heightForWidth(window.Label3->width()), window.Label3->height());
    EXPECT_GT(window.Label3->heightForWidth(window.Label3->width()), window.Label3->fontMetrics().height())
        << "the description wraps onto two lines";
    for (const auto& [button, caption] : {std::pair{window.Button1, "Datei..."}, {window.Button2, "Verzeichnis..."},
                                          {window.butStart, "Start"}, {window.butStart, "Abbruch"}}) {
        SCOPED_TRACE(caption);
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(caption), inside.width());
    }

    const int smallest = std::max(11, MinimumCaptionPixels());
    const QList<QWidget*> captioned = {window.chkExif, window.chkQuality, window.chkComment, window.chkDir,
                                       window.Label1,  window.Label2,     window.Label3,     window.Button1,
                                       window.Button2, window.butStart};
    for (const QWidget* widget : captioned)
        EXPECT_GE(QFontInfo(widget->font()).pixelSize(), smallest) << widget->objectName().toStdString();
    const int small = QFontInfo(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont)).pixelSize();
    if (small <= QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).pixelSize()) {
        EXPECT_GE(QFontInfo(window.font()).pixelSize(), small) << "the system's small font";
    }
    EXPECT_TRUE(window.Label2->font().bold());
    EXPECT_FALSE(window.Label3->font().bold());

    // The face the window was laid out for, or its metric twin, wherever one is installed.
    if (CaptionFamilies().contains("Tahoma")) {
        EXPECT_EQ(QFontInfo(window.font()).family(), "Tahoma");
    }
}

// Leaving the quality field for another control of the window corrects its text.
TEST(QualityField, LeavingItCorrectsTheText)
{
    struct Row {
        const char* typed;
        const char* after;
    };
    const Row rows[] = {
        {"0", "1"},      {"-5", "1"},     {"101", "100"},        {"1000", "100"}, {"abc", "86"},
        {"", "86"},      {"50 ", "86"},   {"12345678901", "86"}, {"86", "86"},    {" 7", " 7"},
        {"+20", "+20"},  {"$64", "$64"},  {"050", "050"},        {"$65", "100"},  {"0x0", "1"},
        {"1", "1"},      {"100", "100"},  {"2147483648", "86"},  {"-2147483648", "1"},
    };
    TestWindow window;
    ShowActive(window);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        window.ediQuality->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), window.ediQuality);
        window.ediQuality->setText(row.typed);
        window.ediFile->setFocus();
        EXPECT_EQ(window.ediQuality->text(), row.after);
    }
    // "$64" is kept as typed and counts as 100.
    EXPECT_EQ(ReadQualityText("$64"), 100);
}

TEST(QualityField, KeyboardAndMouseLeaveItToo)
{
    TestWindow window;
    ShowActive(window);
    window.ediQuality->setFocus();
    window.ediQuality->setText("abc");
    QTest::keyClick(window.ediQuality, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.ediFile);
    EXPECT_EQ(window.ediQuality->text(), "86");

    window.ediQuality->setFocus();
    window.ediQuality->setText("0");
    QTest::mouseClick(window.chkComment, Qt::LeftButton);
    EXPECT_EQ(window.ediQuality->text(), "1");
    EXPECT_FALSE(window.chkComment->isChecked()); // the click itself went through
}

// Another window taking the focus is not a control of this window: the text stays
// as typed, and the window stays opaque (it is not one of the program's boxes).
TEST(QualityField, AnotherWindowTakingTheFocusLeavesItAlone)
{
    TestWindow window;
    ShowActive(window);
    window.ediQuality->setFocus();
    window.ediQuality->setText("abc");

    QWidget other;
    other.setWindowTitle("andere Anwendung");
    auto* otherEdit = new QLineEdit(&other);
    otherEdit->setFocus();
    ShowActive(other);
    EXPECT_EQ(QApplication::focusWidget(), otherEdit);
    EXPECT_EQ(window.ediQuality->text(), "abc");
    EXPECT_EQ(window.AlphaBlendValue(), 255);

    // Back in the window, the field still has the focus; leaving it now corrects it.
    ShowActive(window);
    EXPECT_EQ(QApplication::focusWidget(), window.ediQuality);
    EXPECT_EQ(window.AlphaBlendValue(), 255);
    window.chkExif->setFocus();
    EXPECT_EQ(window.ediQuality->text(), "86");
}

TEST(PathButtons, ChosenPathFillsTheFieldCancelledKeepsIt)
{
    struct Row {
        bool folder;
        std::optional<QString> answer;
        QString expected;
    };
    const QString typed = "/getippt/bild.jpg";
    const Row rows[] = {
        {false, std::nullopt, typed},
        {false, QString("/bilder/urlaub.jpg"), "/bilder/urlaub.jpg"},
        {true, std::nullopt, typed},
        {true, QString(U("/bilder/Sommer ä")), U("/bilder/Sommer ä")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.folder ? "folder " : "file ") + row.expected.toStdString());
        TestWindow window;
        window.ediFile->setText(typed);
        window.openDialogAnswer = row.answer;
        window.folderAnswer = row.answer;
        (row.folder ? window.Button2 : window.Button1)->click();
        ASSERT_EQ(window.dialogs.size(), 1u);
        EXPECT_EQ(window.dialogs[0].kind, row.folder ? "folder" : "file");
        EXPECT_EQ(window.dialogs[0].alpha, 255) << "dialogs do not make the window translucent";
        EXPECT_EQ(window.ediFile->text(), row.expected);
        EXPECT_EQ(window.AlphaBlendValue(), 255);
        EXPECT_TRUE(window.boxes.empty());
    }
}

// Each option control feeds its own field; the comment goes out as Windows-1252.
TEST(Options, EachControlFeedsItsField)
{
    TestWindow window;
    const OptimizeOptions initial = window.TfrmVarnotte::ReadOptions();
    EXPECT_TRUE(initial.useOptDirectory);
    EXPECT_TRUE(initial.recompress);
    EXPECT_TRUE(initial.stripMetadata);
    EXPECT_TRUE(initial.writeComment);
    EXPECT_EQ(initial.qualityText, std::optional<std::string>("86"));
    EXPECT_EQ(initial.commentText, "\xA9 2016 Mein Copyright");

    struct Row {
        QCheckBox* box;
        bool OptimizeOptions::*field;
    };
    const Row rows[] = {
        {window.chkDir, &OptimizeOptions::useOptDirectory},
        {window.chkQuality, &OptimizeOptions::recompress},
        {window.chkExif, &OptimizeOptions::stripMetadata},
        {window.chkComment, &OptimizeOptions::writeComment},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box->objectName().toStdString());
        row.box->setChecked(false);
        const OptimizeOptions options = window.TfrmVarnotte::ReadOptions();
        for (const Row& other : rows)
            EXPECT_EQ(options.*other.field, other.box != row.box);
        row.box->setChecked(true);
    }

    // Texts are handed over as typed; the quality text is not corrected here.
    window.ediQuality->setText(" 150");
    window.ediWasser->setText(U("Grüße € — ✓"));
    const OptimizeOptions typed = window.TfrmVarnotte::ReadOptions();
    EXPECT_EQ(typed.qualityText, std::optional<std::string>(" 150"));
    EXPECT_EQ(typed.commentText, "Gr\xFC\xDF" "e \x80 \x97 ?");
    EXPECT_EQ(&window.ReencodeBands(), &window.Image1->Picture);
}

// The real message box: titled "Varnotte", one OK button, no icon; the window is
// translucent while it is up and opaque again after OK.
TEST(MessageBox, IsTheProgramsOwnBoxAndDimsTheWindow)
{
    TfrmVarnotte window;
    ShowActive(window);
    RealBoxWatch box;
    box.During(window, [&] { window.ShowMessage("fertig"); });
    EXPECT_EQ(box.title, "Varnotte");
    EXPECT_EQ(box.text, "fertig");
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.alphaMeanwhile, 50);
    EXPECT_EQ(window.AlphaBlendValue(), 255);
}
