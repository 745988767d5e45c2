// The window at larger text, from the system's small font or from the display's
// scale: at the layout's 11 px it keeps its size and places; larger text grows the
// window and its controls in the same arrangement, and no caption is ever cut.
#include "windowFixture.h"

#include "windowSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtMath>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// The places of the layout at 11 px.
struct Place {
    const char* name;
    QRect rect;
};
const Place Places[] = {
    {"stripMetadataBox", {32, 168, 97, 17}}, {"recompressBox", {32, 191, 97, 17}},
    {"commentBox", {32, 218, 97, 17}},       {"qualityEdit", {141, 189, 44, 21}},
    {"pathEdit", {32, 112, 377, 21}},        {"commentEdit", {141, 216, 268, 21}},
    {"fileButton", {334, 139, 75, 25}},      {"banner", {0, 0, 436, 73}},
    {"buttonBar", {0, 275, 436, 50}},        {"progressBar", {24, 251, 385, 17}},
    {"folderButton", {253, 139, 75, 25}},    {"optDirectoryBox", {32, 145, 199, 17}},
    {"startButton", {171, 13, 75, 25}},      {"titleLabel", {24, 8, 91, 13}},
    {"descriptionLabel", {32, 27, 327, 26}}, {"pathLabel", {32, 93, 110, 13}},
};

// Whether the control draws anything outside its own bounds once it is given
// room to the right and below: what it draws there is cut at its real size.
bool DrawsBeyondItsBounds(QWidget* control, QSize room)
{
    const QSize size = control->size();
    control->resize(size + room);
    const QImage image = control->grab().toImage();
    control->resize(size);
    const qreal ratio = image.devicePixelRatio();
    const int right = qCeil(size.width() * ratio), bottom = qCeil(size.height() * ratio);
    const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = y < bottom ? right : 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                return true;
    return false;
}

// Every caption lies whole inside its control, by the measures Qt lays text out
// with and by what the control draws, in text of the size asked for.
void ExpectCaptionsFit(MainWindow& window, int pixels)
{
    for (QCheckBox* box : {window.stripMetadataBox, window.recompressBox, window.commentBox, window.optDirectoryBox}) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_LE(box->sizeHint().width(), box->width());
        EXPECT_LE(box->sizeHint().height(), box->height());
        EXPECT_FALSE(DrawsBeyondItsBounds(box, {60, 0})); // drawn centred in its height
    }
    for (QLabel* label : {window.pathLabel, window.titleLabel}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_LE(label->sizeHint().width(), label->width());
        EXPECT_FALSE(DrawsBeyondItsBounds(label, {60, 20}));
    }
    QLabel* description = window.descriptionLabel;
    EXPECT_TRUE(description->wordWrap());
    EXPECT_LE(description->heightForWidth(description->width()), description->height());
    EXPECT_FALSE(DrawsBeyondItsBounds(description, {0, 40})) << "a line of the description is cut";
    for (const auto& [button, caption] : {std::pair{window.fileButton, "Datei..."},
                                          {window.folderButton, "Verzeichnis..."},
                                          {window.startButton, "Start"},
                                          {window.startButton, "Abbruch"}}) {
        SCOPED_TRACE(caption);
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(caption), inside.width());
        EXPECT_LE(button->fontMetrics().height(), inside.height());
    }
    for (const QWidget* control : {static_cast<QWidget*>(window.stripMetadataBox), static_cast<QWidget*>(window.pathLabel),
                                   static_cast<QWidget*>(window.descriptionLabel), static_cast<QWidget*>(window.startButton),
                                   static_cast<QWidget*>(window.folderButton)})
        EXPECT_EQ(QFontInfo(control->font()).pixelSize(), pixels) << control->objectName().toStdString();
    EXPECT_TRUE(window.titleLabel->font().bold());
    EXPECT_FALSE(window.descriptionLabel->font().bold());
}

// The controls keep their arrangement: each at its place, scaled as the window is.
void ExpectPlacesScaledBy(const MainWindow& window, double scale)
{
    for (const Place& place : Places) {
        SCOPED_TRACE(place.name);
        const auto* control = window.findChild<QWidget*>(place.name);
        ASSERT_NE(control, nullptr);
        const QRect at = control->geometry();
        const QRect expected = place.rect;
        EXPECT_NEAR(at.left(), expected.left() * scale, 1.0);
        EXPECT_NEAR(at.top(), expected.top() * scale, 1.0);
        EXPECT_NEAR(at.width(), expected.width() * scale, 1.0);
        EXPECT_NEAR(at.height(), expected.height() * scale, 1.0);
    }
}

} // namespace

TEST(CaptionsFit, AtTheSystemsSmallFontSizes)
{
    TestWindow window;
    ShowActive(window);
    for (const int pixels : {11, 12, 13, 16, 22}) {
        SCOPED_TRACE(std::to_string(pixels) + " px");
        window.setCaptionPixels(pixels);
        if (pixels == 11) {
            EXPECT_EQ(window.size(), QSize(436, 325)) << "the layout's own size";
            ExpectPlacesScaledBy(window, 1.0);
        } else {
            const double scale = window.width() / 436.0;
            EXPECT_GE(scale, pixels / 11.0 - 0.01) << "the window grows with its text";
            EXPECT_NEAR(window.height(), 325 * scale, 1.0);
            ExpectPlacesScaledBy(window, scale);
        }
        EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
        ExpectCaptionsFit(window, pixels);
    }
}

// Run also with QT_SCALE_FACTOR at 1.25, 1.5 and 2 (see CMakeLists.txt): the
// window keeps its size in the display's units and its captions fit.
TEST(CaptionsFit, AtTheDisplaysScale)
{
    TestWindow window;
    ShowActive(window);
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    EXPECT_DOUBLE_EQ(window.devicePixelRatioF(), factor.isEmpty() ? 1.0 : factor.toDouble())
        << "the scale is in effect";
    const int pixels = std::max(11, MinimumCaptionPixels());
    EXPECT_EQ(QFontInfo(window.font()).pixelSize(), pixels);
    if (pixels == 11) {
        EXPECT_EQ(window.size(), QSize(436, 325));
        ExpectPlacesScaledBy(window, 1.0);
    }
    ExpectCaptionsFit(window, pixels);
}

// A fresh window starts at the system's small font when that is larger than 11
// px, in the face the window was laid out for or its metric twin where one is
// installed.
TEST(CaptionsFit, FreshWindowTakesTheSystemsSmallFont)
{
    TestWindow window;
    const int small = QFontInfo(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont)).pixelSize();
    const int general = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).pixelSize();
    EXPECT_EQ(QFontInfo(window.font()).pixelSize(), small <= general ? std::max(11, small) : 11);
    if (CaptionFamilies().contains("Tahoma")) {
        EXPECT_EQ(QFontInfo(window.font()).family(), "Tahoma");
    }
}
