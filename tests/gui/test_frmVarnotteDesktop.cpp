// The window among other desktop programs: a dark theme, files dropped from a file
// manager, where its dialogs open and what they remember, Qt's German texts, Enter
// on its buttons and the details of the end of a run.
#include "windowFixture.h"

#include "testSupport.h"
#include "windowSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTranslator>
#include <QUrl>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The relative luminance of a colour and the contrast of two, as WCAG defines them.
double Luminance(QColor colour)
{
    // Linearises one channel given as 0 to 1: values up to 0.03928 are divided by 12.92, larger
    // ones go through the 2.4 power curve, so 0 stays 0 and 1.0 stays 1.0.
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // Green weighs most, so pure white gives 1.0 and black 0.0.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(QColor a, QColor b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The brighter luminance always goes on top, so the ratio is never below 1: black on white
    // gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between the background and any pixel inside area: the
// core of a glyph, not its smoothed edge.
double TextContrast(const QImage& image, const QRect& area, QColor background)
{
    // Starts at 1, the contrast of the background with itself, so an empty area or one holding
    // only background pixels yields 1 and fails any threshold above it.
    double best = 1.0;
    // Both bounds are inclusive and area must lie in the image's own coordinates, since every
    // pixel in it is read.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, Contrast(image.pixelColor(x, y), background));
    return best;
}

QPalette DarkPalette()
{
    // Only the listed roles are set; the rest keep the default palette's colours.
    QPalette dark;
    const QColor window(0x2d, 0x2d, 0x2d), text(0xee, 0xee, 0xee), base(0x1e, 0x1e, 0x1e);
    // All three colour groups get the same colours, so an inactive or disabled widget is as dark
    // as an active one.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::ToolTipBase, window);
        dark.setColor(group, QPalette::ToolTipText, text);
        dark.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
        dark.setColor(group, QPalette::Dark, QColor(0x10, 0x10, 0x10));
    }
    return dark;
}

// The application's palette for the lifetime of this object.
struct ThemeScope {
    // The member initialiser runs before the constructor body, so the palette in force is saved
    // before it is replaced.
    QPalette saved = QApplication::palette();
    explicit ThemeScope(const QPalette& theme) { QApplication::setPalette(theme); }
    // Restoring in the destructor also runs when an ASSERT leaves the test early, so later tests
    // see the saved palette.
    ~ThemeScope() { QApplication::setPalette(saved); }
};

// The caller owns the mime data and passes only .get() to the events, which borrow it.
std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

// A drag from a file manager over target, entering and then dropped; whether the
// target (or the widget the drag passed on to) took it.
bool DragAndDrop(QWidget* target, const QMimeData* mime)
{
    // Enter and drop both use the centre, so the drop lands where the enter was accepted.
    const QPoint at = target->rect().center();
    // Copy, move and link are all offered, as a file manager offers them; the target picks one.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter means the drop would never be delivered, so false is returned without
    // sending it.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, mime, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // Checked on every delivered drop, accepted or not, since a chosen Move would let the source
    // remove the file.
    EXPECT_NE(drop.dropAction(), Qt::MoveAction) << "the dropped file is not taken away from its folder";
    return drop.isAccepted();
}

void ClearSettings()
{
    // clear removes every key and sync writes that to disk, so the next window or settings object
    // starts from an empty store.
    auto settings = OpenSettings();
    settings->clear();
    settings->sync();
}

} // namespace

// Under a dark theme the banner keeps dark text on its white background, as it
// has under a light one.
TEST(Banner, KeepsItsContrastUnderADarkTheme)
{
    struct Row {
        const char* theme;
        QPalette palette;
    };
    // "light" is whatever palette is in force when the test starts, taken before any ThemeScope
    // replaces it.
    const Row rows[] = {{"light", QApplication::palette()}, {"dark", DarkPalette()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.theme);
        // The scope is built before the window and destroyed after it, so the window is built and
        // grabbed under the row's theme.
        ThemeScope theme(row.palette);
        TestWindow window;
        const QImage banner = window.Panel1->grab().toImage();
        // One pixel 30 pixels in from the panel's right edge and 40 down stands for the banner's
        // background; it must be exactly white under both themes.
        const QColor background = banner.pixelColor(window.Panel1->width() - 30, 40);
        EXPECT_EQ(background, QColor(Qt::white)) << "the banner's look stays as it is";
        // 7.0 is the WCAG ratio for enhanced contrast; the label's geometry is taken in the
        // panel's coordinates, matching the grabbed image.
        EXPECT_GE(TextContrast(banner, window.Label2->geometry(), background), 7.0) << "the title";
        EXPECT_GE(TextContrast(banner, window.Label3->geometry(), background), 7.0) << "the description";
    }
}

TEST(DragAndDrop, OneLocalFileOrFolderFillsThePathField)
{
    TempDir temp;
    // The blank in the name tests that the percent-encoded URL turns back into the plain path.
    const fs::path file = temp.path() / "a b.jpg";
    WriteFileBytes(file.string(), "x");
    const fs::path folder = temp.path() / "bilder";
    fs::create_directory(folder);

    TestWindow window;
    struct Row {
        const char* what;
        // A function rather than a pointer, so each row picks its widget from the live window.
        std::function<QWidget*()> target;
        QList<QUrl> urls;
        QString expected; // empty: refused, the path field keeps its text
    };
    // Marks the field's text, which must survive any refused drop.
    const QString typed = "/getippt";
    const Row rows[] = {
        {"a file onto the window", [&] { return &window; }, {QUrl::fromLocalFile(Q(file))}, Q(file)},
        {"a folder onto the path field", [&] { return window.ediFile; }, {QUrl::fromLocalFile(Q(folder) + "/")},
         Q(folder) + "/"},
        {"onto the comment field", [&] { return window.ediWasser; }, {QUrl::fromLocalFile(Q(file))}, Q(file)},
        {"onto the banner's text", [&] { return window.Label3; }, {QUrl::fromLocalFile(Q(file))}, Q(file)},
        {"onto a check box", [&] { return window.chkExif; }, {QUrl::fromLocalFile(Q(folder))}, Q(folder)},
        {"blanks around the path", [&] { return &window; }, {QUrl::fromLocalFile(" " + Q(file) + "  ")}, Q(file)},
        {"a web address", [&] { return window.ediFile; }, {QUrl("https://example.org/a.jpg")}, QString()},
        {"two files", [&] { return &window; }, {QUrl::fromLocalFile(Q(file)), QUrl::fromLocalFile(Q(folder))},
         QString()},
    };
    // Rows share one window, so the path field is reset before each drop.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        window.ediFile->setText(typed);
        // Taken before the drop, to show the dropped path never lands in the comment field,
        // whichever widget received it.
        const QString comment = window.ediWasser->text();
        const auto mime = Urls(row.urls);
        const bool taken = DragAndDrop(row.target(), mime.get());
        // A drop is accepted exactly when a path is expected: URLs that are not local files and
        // drops of two items are refused.
        EXPECT_EQ(taken, !row.expected.isEmpty());
        // Trailing blanks are trimmed and a folder keeps its trailing delimiter, as the rows
        // expect.
        EXPECT_EQ(window.ediFile->text(), row.expected.isEmpty() ? typed : row.expected);
        EXPECT_EQ(window.ediWasser->text(), comment) << "no URL is typed into a field";
    }

    // Plain text still drops into an edit field, and does not count as a path.
    window.ediFile->setText(typed);
    // Cleared so the text below can only come from the drop.
    window.ediWasser->clear();
    QMimeData text;
    text.setText("Urlaub");
    EXPECT_TRUE(DragAndDrop(window.ediWasser, &text));
    EXPECT_EQ(window.ediWasser->text(), "Urlaub");
    // Plain text dropped on the window itself is refused and leaves the path field as typed.
    EXPECT_FALSE(DragAndDrop(&window, &text));
    EXPECT_EQ(window.ediFile->text(), typed);
    // No message box was recorded for any drop above.
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_FALSE(window.Run().FBusy) << "a drop starts nothing";
}

TEST(Dialogs, StartAtThePathsFolderElseTheLastChosenElseHome)
{
    TempDir temp;
    const fs::path pictures = temp.path() / "bilder";
    const fs::path last = temp.path() / "zuletzt";
    fs::create_directories(pictures);
    fs::create_directories(last);
    WriteFileBytes((pictures / "a.jpg").string(), "x");
    // The last resort when neither the path field nor the remembered folder names an existing
    // folder.
    const QString home = QDir::homePath();
    struct Row {
        const char* what;
        QString pathText;
        QString lastChosen;
        QString expected;
    };
    // Precedence by row: an existing folder taken from the field wins, even when the named file
    // does not exist; a missing folder or blank field falls back to the remembered folder; if that
    // is empty or gone, home.
    const Row rows[] = {
        {"a file", Q(pictures / "a.jpg"), Q(last), Q(pictures)},
        {"a folder", Q(pictures), Q(last), Q(pictures)},
        {"a folder with a trailing delimiter", Q(pictures) + "/", Q(last), Q(pictures)},
        {"a new name in a folder", Q(pictures / "neu.jpg"), Q(last), Q(pictures)},
        {"a folder that does not exist", Q(temp.path() / "fehlt" / "a.jpg"), Q(last), Q(last)},
        {"an empty field", "", Q(last), Q(last)},
        {"blanks only", "   ", Q(last), Q(last)},
        {"nothing remembered", "", "", home},
        {"the remembered folder is gone", "", Q(temp.path() / "weg"), home},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // cleanPath drops a trailing delimiter, so a folder compares the same with or without one.
        EXPECT_EQ(QDir::cleanPath(DialogStartFolder(row.pathText, row.lastChosen)), row.expected);
    }

    // Both buttons open their dialog there.
    ClearSettings();
    TestWindow window;
    window.ediFile->setText(Q(pictures / "a.jpg"));
    window.Button1->click();
    window.Button2->click();
    // ASSERT, so the indexing below stays in range.
    ASSERT_EQ(window.dialogs.size(), 2u);
    EXPECT_EQ(window.dialogs[0].startFolder, Q(pictures));
    EXPECT_EQ(window.dialogs[1].startFolder, Q(pictures));
}

// The folder last chosen is kept in the settings file and read again by the next
// window; cancelled dialogs keep nothing. Tests keep their settings apart.
TEST(Dialogs, TheLastChosenFolderIsKeptBetweenStarts)
{
    // The settings file must not lie under the home folder's .config, so test runs never touch the
    // user's own settings.
    const QString settingsFile = OpenSettings()->fileName();
    ASSERT_FALSE(settingsFile.startsWith(QDir::homePath() + "/.config/")) << settingsFile.toStdString();
    TempDir temp;
    const fs::path folder = temp.path() / "ordner";
    const fs::path other = temp.path() / "andere";
    fs::create_directories(folder);
    fs::create_directories(other);
    ClearSettings();

    {
        TestWindow first;
        // With no answer set the dialog counts as cancelled, so nothing is stored.
        first.Button2->click(); // cancelled: nothing to remember
        first.folderAnswer = Q(folder);
        first.Button2->click();
        ASSERT_EQ(first.dialogs.size(), 2u);
        // The first dialog starts at home: settings were cleared and the path field is empty.
        EXPECT_EQ(first.dialogs[0].startFolder, QDir::homePath());
    }
    // Written to the file, read back by a fresh settings object.
    EXPECT_EQ(LastChosenFolder(*std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)), Q(folder));
    {
        TestWindow second;
        // The file dialog's answer lies in another folder; the third window's start folder shows
        // that a chosen file stores its folder.
        second.openDialogAnswer = Q(other / "bild.jpg");
        second.Button1->click();
        ASSERT_EQ(second.dialogs.size(), 1u);
        // The second window, newly built, starts where the first one's folder dialog ended.
        EXPECT_EQ(second.dialogs[0].startFolder, Q(folder));
    }
    {
        TestWindow third; // a chosen file keeps its folder
        third.Button2->click();
        ASSERT_EQ(third.dialogs.size(), 1u);
        EXPECT_EQ(third.dialogs[0].startFolder, Q(other));
    }
    // Cleared again so later tests start with nothing remembered.
    ClearSettings();
}

TEST(Translations, DialogsAndStandardButtonsSpeakGerman)
{
    // Returns null when Qt's German translation files cannot be loaded.
    QTranslator* german = InstallQtGermanTranslations();
    ASSERT_NE(german, nullptr) << "Qt's German translations (qt6-translations-l10n) are missing";
    QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    // The '&' marking the mnemonic is removed so the text compares with the plain word.
    const QString open = buttons.button(QDialogButtonBox::Open)->text().remove('&');
    const QString cancel = buttons.button(QDialogButtonBox::Cancel)->text().remove('&');
    // Removed and freed before the comparisons, so the texts of later tests are not German through
    // this translator.
    QCoreApplication::removeTranslator(german);
    delete german;
    EXPECT_EQ(open, U("Öffnen"));
    EXPECT_EQ(cancel, "Abbrechen");
}

// Enter and the keypad's Enter press the focused button, as Space does; elsewhere
// Enter does nothing, for there is no default button.
TEST(Keyboard, EnterPressesTheFocusedButton)
{
    struct Row {
        const char* what;
        std::function<QWidget*(TestWindow&)> focus;
        Qt::Key key;
        bool autoRepeat;
        // An empty string means no dialog was opened.
        const char* dialog; // the dialog opened, or ""
        // The number of message boxes the key press must lead to.
        size_t boxes;
    };
    const Row rows[] = {
        {"Return on Datei...", [](TestWindow& w) { return w.Button1; }, Qt::Key_Return, false, "file", 0},
        {"Enter on Verzeichnis...", [](TestWindow& w) { return w.Button2; }, Qt::Key_Enter, false, "folder", 0},
        {"Return on Start", [](TestWindow& w) { return w.butStart; }, Qt::Key_Return, false, "", 1},
        {"Return held down", [](TestWindow& w) { return w.Button1; }, Qt::Key_Return, true, "", 0},
        {"Return in the path field", [](TestWindow& w) { return w.ediFile; }, Qt::Key_Return, false, "", 0},
        {"Return on a check box", [](TestWindow& w) { return w.chkExif; }, Qt::Key_Return, false, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestWindow window;
        // Shown and active, so setFocus takes effect; the ASSERT below checks that it did.
        ShowActive(window);
        QWidget* focus = row.focus(window);
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        // The keypad's Enter carries KeypadModifier; both keys send the text "\r".
        QKeyEvent press(QEvent::KeyPress, row.key, row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                        "\r", row.autoRepeat);
        // Sent straight to the focused widget, as the application would route the key.
        QApplication::sendEvent(focus, &press);

        // The kind of the first dialog, or "" when none opened; at most one may open.
        const std::string dialog = window.dialogs.empty() ? "" : window.dialogs[0].kind;
        EXPECT_EQ(dialog, row.dialog);
        EXPECT_LE(window.dialogs.size(), 1u);
        ASSERT_EQ(window.boxes.size(), row.boxes);
        if (row.boxes) {
            // The path field is empty, so a started run ends in this box, showing that Return
            // reached Start.
            EXPECT_EQ(window.boxes[0].text, "Datei oder Verzeichnis existiert nicht"); // the run started
        }
        // The check box starts checked and no row may toggle it, not even Return while it has
        // focus.
        EXPECT_TRUE(window.chkExif->isChecked());
    }
}

TEST(RunDetails, OneLinePerFileTheTotalAndTheFilesThatGrew)
{
    // Builds a written file whose output name is the input path plus "_opt.jpg", with the given
    // input and output sizes and no message.
    auto written = [](const char* path, uint64_t in, uint64_t out) {
        return TRunFile{path, {OptimizeResult::Written, std::string(path) + "_opt.jpg", in, out, "", {}}};
    };
    const std::vector<TRunFile> files = {
        written("/bilder/a.jpg", 245310, 180221),
        {"/bilder/notiz.txt", {OptimizeResult::Skipped, "/bilder/notiz.txt_opt.jpg", 13, 0, "not a JPEG file", {}}},
        written("/bilder/b.jpg", 10000, 12000),
        written("/bilder/c.jpg", 2000, 2000),
    };
    // Traced: a.jpg (180221 − 245310) / 245310 = −26.53 % shows "-26,5 %"; an unchanged size shows
    // "0,0 %" without a sign; the total counts only written files, 257310 in and 194221 out,
    // saving 63089, 24.5 %; the skipped file's 13 bytes do not count.
    EXPECT_EQ(RunDetailsText(files), U("a.jpg: 245.310 → 180.221 Bytes (-26,5 %)\n"
                                       "notiz.txt: übersprungen, keine lesbare JPEG-Datei\n"
                                       "b.jpg: 10.000 → 12.000 Bytes (+20,0 %)\n"
                                       "c.jpg: 2.000 → 2.000 Bytes (0,0 %)\n"
                                       "\n"
                                       "Gespart: 63.089 von 257.310 Bytes (24,5 %)\n"
                                       "Größer geworden: b.jpg"));

    // A file that grew makes the saving negative: 100 − 150 = −50, −50,0 %.
    EXPECT_EQ(RunDetailsText({written("/x/c.jpg", 100, 150)}),
              U("c.jpg: 100 → 150 Bytes (+50,0 %)\n\nGespart: -50 von 100 Bytes (-50,0 %)\nGrößer geworden: c.jpg"));
    // With zero input bytes no percentage is shown at all, and "keine" stands for no file grown.
    EXPECT_EQ(RunDetailsText({written("/x/d.jpg", 0, 0)}),
              U("d.jpg: 0 → 0 Bytes\n\nGespart: 0 von 0 Bytes\nGrößer geworden: keine"));
    EXPECT_EQ(RunDetailsText({}), "") << "a run that treated nothing shows no details";
}

// A real directory run: "fertig" carries the sizes on disk of every file, the
// total and the file that grew.
TEST(RunDetails, FertigOfADirectoryRunCarriesThem)
{
    TempDir temp;
    const fs::path dir = temp.path() / "bilder";
    fs::create_directories(dir);
    WriteSampleJpeg((dir / "fein.jpg").string(), 64, 48, 100); // re-encoded at 86: smaller
    WriteSampleJpeg((dir / "grob.jpg").string(), 64, 48, 10);  // re-encoded at 86: larger
    WriteFileBytes((dir / "notiz.txt").string(), "kein Bild");
    TestWindow window;
    window.ediFile->setText(Q(dir));
    // The run completes within the click, so the box is recorded when the click returns.
    window.butStart->click();

    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "fertig");
    // Output goes to a sibling folder named after the input folder with "_opt" added.
    const fs::path out = temp.path() / "bilder_opt";
    // German grouping puts dots between thousands, as the details text does.
    const QLocale german(QLocale::German);
    auto sizes = [&](const char* name) {
        return german.toString(static_cast<qulonglong>(fs::file_size(dir / name))) + U(" → ") +
               german.toString(static_cast<qulonglong>(fs::file_size(out / name))) + " Bytes";
    };
    // The premise of the sign checks below: fein shrank and grob grew.
    ASSERT_LT(fs::file_size(out / "fein.jpg"), fs::file_size(dir / "fein.jpg"));
    ASSERT_GT(fs::file_size(out / "grob.jpg"), fs::file_size(dir / "grob.jpg"));
    const QStringList lines = window.boxes[0].details.split('\n');
    // Three files, a blank line, the total and the list of files that grew.
    ASSERT_EQ(lines.size(), 6) << window.boxes[0].details.toStdString();
    // The order of file lines is not fixed, so each is found by filter; the sizes are escaped
    // because the German thousands dot would otherwise match any character.
    EXPECT_EQ(lines.filter(QRegularExpression("^fein\\.jpg: " + QRegularExpression::escape(sizes("fein.jpg")) +
                                              " \\(-\\d+,\\d %\\)$"))
                  .size(),
              1);
    EXPECT_EQ(lines.filter(QRegularExpression("^grob\\.jpg: " + QRegularExpression::escape(sizes("grob.jpg")) +
                                              " \\(\\+\\d+,\\d %\\)$"))
                  .size(),
              1);
    EXPECT_TRUE(lines.contains(U("notiz.txt: übersprungen, keine lesbare JPEG-Datei")));
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(lines[4].startsWith("Gespart: ")) << lines[4].toStdString();
    EXPECT_EQ(lines[5], U("Größer geworden: grob.jpg"));
}

// The real box: "fertig" as before, the details behind Qt's details button, and
// wide enough for the title bar to show "Varnotte".
TEST(RunDetails, TheRealBoxShowsThemAndItsTitle)
{
    TempDir temp;
    const fs::path file = temp.path() / "foto.jpg";
    WriteSampleJpeg(file.string());
    // The real window rather than TestWindow, so a real message box is shown and watched.
    TfrmVarnotte window;
    ShowActive(window);
    window.ediFile->setText(Q(file));

    RealBoxWatch box;
    // The watch records the box's title, text, buttons, icon, details and width while the click
    // runs.
    box.During(window, [&] { window.butStart->click(); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Varnotte");
    EXPECT_EQ(box.text, "fertig");
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    // The box shows exactly the text that RunDetailsText formats from the run's files.
    EXPECT_EQ(box.details, RunDetailsText(window.Run().Files()));
    EXPECT_TRUE(box.details.startsWith("foto.jpg: ")) << box.details.toStdString();
    // The title in the title bar's font, beside a window menu and three buttons.
    const int title = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).horizontalAdvance("Varnotte");
    // At least 150 pixels beyond the title's width.
    EXPECT_GE(box.width, title + 150);

    // A box without details stays the plain box.
    RealBoxWatch missing;
    // A path that does not exist ends the run before any file is treated, so no details are shown.
    window.ediFile->setText(Q(temp.path() / "fehlt.jpg"));
    missing.During(window, [&] { window.butStart->click(); });
    EXPECT_EQ(missing.text, "Datei oder Verzeichnis existiert nicht");
    EXPECT_EQ(missing.details, "");
    EXPECT_GE(missing.width, title + 150);
}
