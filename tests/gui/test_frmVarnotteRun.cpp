// Runs started from the window's button: real files, the real pipeline, the
// window's own progress bar, boxes and close handling.
#include "windowFixture.h"

#include "jpegImage.h"
#include "testSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <stdexcept>

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {


// A folder "bilder" in temp holding a sample JPEG under each name.
fs::path PictureFolder(const TempDir& temp, std::initializer_list<const char*> names)
{
    const fs::path dir = temp.path() / "bilder";
    fs::create_directories(dir);
    for (const char* name : names)
        WriteSampleJpeg((dir / name).string());
    return dir;
}

void ClickStart(TfrmVarnotte& window) { QTest::mouseClick(window.butStart, Qt::LeftButton); }

bool DecodesAsJpeg(const fs::path& file)
{
    try {
        TJPEGImage image;
        image.LoadFromFile(file.string());
        return image.Bitmap().width == image.Width() && image.Width() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// Chosen with the folder browser, started with a click: every file of the folder
// is treated with the options as they stand when it comes up, "fertig" is shown
// with the window translucent, and the window is opaque again afterwards.
TEST(DirectoryRun, TreatsEveryFileWithTheOptionsOfItsTime)
{
    TempDir temp;
    const fs::path dir = PictureFolder(temp, {"a.jpg", "b.jpg", "c.jpg"});
    testsupport::WriteFileBytes((dir / "notizen.txt").string(), "kein Bild");
    const std::string inputBefore = ReadFileBytes((dir / "a.jpg").string());

    TestWindow window;
    ShowActive(window);
    window.folderAnswer = QString::fromStdString(dir.string());
    window.Button2->click();
    ASSERT_EQ(window.ediFile->text().toStdString(), dir.string());

    std::vector<QString> captionsMeanwhile;
    window.onProcessEvents = [&](int call) {
        captionsMeanwhile.push_back(window.butStart->text());
        if (call == 2) // after the first file (a.jpg; the listing is in name order)
            window.ediWasser->setText(U("Zweiter Text äß"));
    };
    ClickStart(window);

    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].kind, "message");
    EXPECT_EQ(window.boxes[0].text, "fertig");
    EXPECT_EQ(window.boxes[0].alpha, 50);
    EXPECT_TRUE(window.boxes[0].busy);
    EXPECT_EQ(window.boxes[0].startCaption, "Abbruch");
    EXPECT_EQ(window.AlphaBlendValue(), 255);
    EXPECT_EQ(window.butStart->text(), "Start");
    EXPECT_TRUE(window.butStart->isEnabled());
    EXPECT_FALSE(window.Run().FBusy);
    for (const QString& caption : captionsMeanwhile)
        EXPECT_EQ(caption, "Abbruch");

    EXPECT_EQ(window.pbProzent->maximum(), 5); // four files counted, plus one
    EXPECT_EQ(window.pbProzent->value(), 4);
    EXPECT_EQ(window.optionsRead.size(), 4u) << "the options are read for every file";

    const fs::path out = temp.path() / "bilder_opt";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        EXPECT_TRUE(DecodesAsJpeg(out / name)) << name;
    EXPECT_FALSE(fs::exists(out / "notizen.txt"));
    // The comment goes into the file as Windows-1252 bytes.
    EXPECT_EQ(JpegComment(ReadFileBytes((out / "a.jpg").string())), "\xA9 2016 Mein Copyright");
    EXPECT_EQ(JpegComment(ReadFileBytes((out / "b.jpg").string())), "Zweiter Text \xE4\xDF");
    EXPECT_EQ(JpegComment(ReadFileBytes((out / "c.jpg").string())), "Zweiter Text \xE4\xDF");
    EXPECT_EQ(ReadFileBytes((dir / "a.jpg").string()), inputBefore) << "inputs stay as they are";
}

// A click on Start leaves the quality field first: "150" becomes "100" before
// the run reads it.
TEST(FileRun, ClickingStartCorrectsTheQualityFirst)
{
    TempDir temp;
    const fs::path dir = PictureFolder(temp, {"foto.jpg"});
    TestWindow window;
    ShowActive(window);
    window.ediFile->setText(QString::fromStdString((dir / "foto.jpg").string()));
    window.pbProzent->setValue(7);
    window.ediQuality->setFocus();
    window.ediQuality->setText("150");

    ClickStart(window);

    EXPECT_EQ(window.ediQuality->text(), "100");
    ASSERT_EQ(window.optionsRead.size(), 1u);
    EXPECT_EQ(window.optionsRead[0].qualityText, std::optional<std::string>("100"));
    EXPECT_EQ(window.BoxTexts(), std::vector<QString>{"fertig"});
    EXPECT_EQ(window.processEventCalls, 0) << "a file run processes no events";
    EXPECT_EQ(window.pbProzent->value(), 0);
    EXPECT_TRUE(DecodesAsJpeg(temp.path() / "bilder_opt" / "foto.jpg"));
}

TEST(FileRun, MissingPathIsReportedWithTheWindowTranslucent)
{
    TempDir temp;
    for (const std::string& path : {std::string(), (temp.path() / "fehlt.jpg").string()}) {
        SCOPED_TRACE(path);
        TestWindow window;
        window.ediFile->setText(QString::fromStdString(path));
        window.pbProzent->setValue(3);
        window.butStart->click();
        ASSERT_EQ(window.boxes.size(), 1u);
        EXPECT_EQ(window.boxes[0].text, "Datei oder Verzeichnis existiert nicht");
        EXPECT_EQ(window.boxes[0].kind, "message");
        EXPECT_EQ(window.boxes[0].alpha, 50);
        EXPECT_EQ(window.AlphaBlendValue(), 255);
        EXPECT_EQ(window.pbProzent->value(), 0);
        EXPECT_EQ(window.butStart->text(), "Start");
        EXPECT_TRUE(window.optionsRead.empty());
    }
}

// A failure ends the run and is shown in the error box, a "." added when the text
// ends in a character that sorts after it; the window stays opaque and usable.
TEST(Failure, IsShownInTheErrorBoxAndTheRunEnds)
{
    struct Row {
        const char* failure;
        const char* shown;
    };
    const Row rows[] = {
        {"JPEG-Fehler #42", "JPEG-Fehler #42."},
        {"Schreibfehler", "Schreibfehler."},
        {"Ende mit Punkt.", "Ende mit Punkt."},
        {"Fehler (7)", "Fehler (7)"}, // ")" sorts before "."
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure);
        TempDir temp;
        const fs::path dir = PictureFolder(temp, {"1.jpg", "2.jpg", "3.jpg"});
        TestWindow window;
        window.ediFile->setText(QString::fromStdString(dir.string()));
        int reads = 0;
        window.onReadOptions = [&] {
            if (++reads == 2)
                throw std::runtime_error(row.failure);
        };
        window.butStart->click();

        ASSERT_EQ(window.boxes.size(), 1u) << "no \"fertig\" after a failure";
        EXPECT_EQ(window.boxes[0].kind, "error");
        EXPECT_EQ(window.boxes[0].text, row.shown);
        EXPECT_EQ(window.boxes[0].alpha, 255);
        EXPECT_FALSE(window.boxes[0].busy);
        EXPECT_EQ(window.boxes[0].startCaption, "Start");
        EXPECT_EQ(window.pbProzent->value(), 1);
        EXPECT_TRUE(fs::exists(temp.path() / "bilder_opt" / "1.jpg"));
        EXPECT_FALSE(fs::exists(temp.path() / "bilder_opt" / "2.jpg"));
        EXPECT_FALSE(fs::exists(temp.path() / "bilder_opt" / "3.jpg"));
    }
}

TEST(Failure, UnreadableQualityFailsTheFileAndTheNextRunWorks)
{
    TempDir temp;
    const fs::path dir = PictureFolder(temp, {"foto.jpg"});
    TestWindow window;
    window.ediFile->setText(QString::fromStdString((dir / "foto.jpg").string()));
    window.ediQuality->setText("abc"); // typed without leaving the field

    window.butStart->click();
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].kind, "error");
    EXPECT_EQ(window.boxes[0].text, U("'abc' ist kein gültiger Integerwert."));
    EXPECT_FALSE(fs::exists(temp.path() / "bilder_opt" / "foto.jpg"));
    EXPECT_FALSE(window.Run().FBusy);
    EXPECT_EQ(window.butStart->text(), "Start");
    EXPECT_TRUE(window.butStart->isEnabled());

    // Without re-encoding the quality text is never read.
    window.chkQuality->setChecked(false);
    window.butStart->click();
    ASSERT_EQ(window.boxes.size(), 2u);
    EXPECT_EQ(window.boxes[1].text, "fertig");
    EXPECT_TRUE(DecodesAsJpeg(temp.path() / "bilder_opt" / "foto.jpg"));
}

// The real error box: titled "Varnotte", an error icon, one OK button; the
// window is not dimmed for it.
TEST(Failure, RealErrorBox)
{
    TempDir temp;
    const fs::path dir = PictureFolder(temp, {"foto.jpg"});
    TfrmVarnotte window;
    ShowActive(window);
    window.ediFile->setText(QString::fromStdString((dir / "foto.jpg").string()));
    window.ediQuality->setText("x");

    RealBoxWatch box;
    box.During(window, [&] { window.butStart->click(); });

    EXPECT_EQ(box.title, "Varnotte");
    EXPECT_EQ(box.text, U("'x' ist kein gültiger Integerwert."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.alphaMeanwhile, 255);
    EXPECT_EQ(window.butStart->text(), "Start");
    EXPECT_TRUE(window.isVisible());
}

// A second press while the run processes events stops it after the file in hand.
TEST(DirectoryRun, SecondPressStopsIt)
{
    TempDir temp;
    const fs::path dir = PictureFolder(temp, {"1.jpg", "2.jpg", "3.jpg", "4.jpg"});
    TestWindow window;
    ShowActive(window);
    window.ediFile->setText(QString::fromStdString(dir.string()));
    window.onProcessEvents = [&](int call) {
        if (call == 2) {
            ClickStart(window);
            EXPECT_TRUE(window.Run().FCancelRequested);
            EXPECT_EQ(window.butStart->text(), "Abbruch");
            EXPECT_TRUE(window.boxes.empty());
        }
    };
    ClickStart(window);

    EXPECT_TRUE(window.boxes.empty()) << "a stopped run ends without a message";
    EXPECT_EQ(window.butStart->text(), "Start");
    EXPECT_FALSE(window.Run().FBusy);
    EXPECT_FALSE(window.Run().FCancelRequested);
    EXPECT_EQ(window.pbProzent->value(), 1);
    EXPECT_TRUE(fs::exists(temp.path() / "bilder_opt" / "1.jpg"));
    EXPECT_FALSE(fs::exists(temp.path() / "bilder_opt" / "2.jpg"));
}

// Closing the window during a directory run: the run goes on to its end, does not
// wait for "fertig", and then the window closes.
TEST(DirectoryRun, CloseRequestLetsTheRunFinishThenCloses)
{
    TempDir temp;
    const fs::path dir = PictureFolder(temp, {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
    TestWindow window;
    ShowActive(window);
    window.ediFile->setText(QString::fromStdString(dir.string()));
    bool visibleAfterRequest = false;
    window.onProcessEvents = [&](int call) {
        if (call == 3) { // after the second file
            QMetaObject::invokeMethod(&window, "close", Qt::QueuedConnection);
        } else if (call == 4) {
            visibleAfterRequest = window.isVisible();
        }
    };
    // As in the program: the click arrives in the event loop, which ends when the
    // window has closed.
    bool timedOut = false;
    QTimer::singleShot(0, &window, [&] { ClickStart(window); });
    QTimer::singleShot(20000, qApp, [&] {
        timedOut = true;
        QApplication::exit(1);
    });
    const int exitCode = QApplication::exec();

    EXPECT_FALSE(timedOut) << "the program did not end";
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(visibleAfterRequest) << "the window stays while the run goes on";
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"})
        EXPECT_TRUE(fs::exists(temp.path() / "bilder_opt" / name)) << name;
    EXPECT_TRUE(window.boxes.empty()) << "\"fertig\" is not waited for";
    EXPECT_FALSE(window.Run().FBusy);
    EXPECT_FALSE(window.isVisible());
}
