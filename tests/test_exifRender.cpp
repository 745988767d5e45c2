// The EXIF and GPS tag tables, the rendering of values as text, the renderers
// and the estimated 35 mm focal length.
#include "exifRender.h"
#include "exifTables.h"
#include "exifTestBuilder.h"
#include "imageInfo.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

using namespace exiftest;

// Each EXIF row must come back from a look-up by its own number in a primary directory with the
// same name and format text. The loop bound `i + 1 < ExifTagTableRows` leaves the table's last row
// out of this check.
TEST(TagTables, EveryRowIsFoundByItsNumberInItsDirectoryKind)
{
    // A number listed twice would hide its second row from every walk.
    for (size_t i = 0; i + 1 < ExifTagTableRows; ++i) {
        const TTagRow& row = ExifTagTable[i];
        SCOPED_TRACE(row.tagName);
        ASSERT_NE(row.tagId, 0);
        EXPECT_EQ(LookupTagRow(row.tagId, DirectoryKind::Primary).tagName, row.tagName);
        EXPECT_EQ(LookupTagRow(row.tagId, DirectoryKind::Primary).formatText, row.formatText);
    }
    // This loop covers every GPS row, including the last. Here the look-up must also return the
    // row's own render procedure.
    for (size_t i = 0; i < GpsTagTableRows; ++i) {
        const TTagRow& row = GpsTagTable[i];
        SCOPED_TRACE(row.tagName);
        EXPECT_EQ(LookupTagRow(row.tagId, DirectoryKind::Gps).tagName, row.tagName);
        EXPECT_EQ(LookupTagRow(row.tagId, DirectoryKind::Gps).renderProc, row.renderProc);
    }
    // The default row answers for every number no table knows.
    EXPECT_EQ(DefaultTagRow().tagId, 0);
    EXPECT_EQ(DefaultTagRow().tagName, "Unknown");
    // 0xFFFF is in neither table, so both directory kinds fall back to the default row.
    EXPECT_EQ(LookupTagRow(0xFFFF, DirectoryKind::Primary).tagName, "Unknown");
    EXPECT_EQ(LookupTagRow(0xFFFF, DirectoryKind::Gps).tagName, "Unknown");
}

// The expected captions pin the exact text, irregular spacing included. Some captions keep a run
// of capitals together, and others split a word such as "Bearingk".
TEST(TagTables, Captions)
{
    const struct {
        int tag, kind;
        const char* caption;
    } cases[] = {
        {0x829A, 1, "Exposure Time"},
        {0xA405, 1, "Focal Length in 35mm Film"},
        {0x83BB, 1, "IPTC/NAA"},
        {0xA216, 1, "TIFF/EPStandardID"},
        {0x9216, 1, "TIFF/ EPStandard ID"},
        {0x8827, 1, "ISOSpeed Ratings"},
        {0x0124, 1, "T4 Options"},
        {0x03F4, 1, "BW_ Halftoning Info"},
        {0x0000, 2, "GPSVersion ID"},
        {0x0017, 2, "GPSDest Bearingk Ref"},
        {0x7777, 1, "Unknown"},
    };
    // Kind 2 looks the number up among GPS rows and any other kind among primary rows. On failure
    // the tag is printed in hex.
    for (const auto& c : cases)
        EXPECT_EQ(CaptionOf(LookupTagRow(c.tag, c.kind == 2 ? DirectoryKind::Gps : DirectoryKind::Primary)), c.caption)
            << std::hex << c.tag;
    // Empty and one-letter inputs come back unchanged. In the mixed case, only the capital after
    // the lowercase 'd' gets a space; the capital right after the first letter and the one inside
    // the run of capitals get none.
    EXPECT_EQ(SplitCapitals(""), "");
    EXPECT_EQ(SplitCapitals("x"), "x");
    EXPECT_EQ(SplitCapitals("aBCdE"), "aBCd E");
}

// Numbers are looked up per kind. 0x001E exists only among GPS rows, so a primary look-up yields
// the default row with id 0.
TEST(TagTables, LookupsByNumberAndKindAndByName)
{
    EXPECT_EQ(LookupTagRow(0x001E, DirectoryKind::Gps).tagName, "GPSDifferential");
    EXPECT_EQ(LookupTagRow(0x001E, DirectoryKind::Primary).tagName, "Unknown");
    EXPECT_EQ(LookupTagRow(0x001E, DirectoryKind::Primary).tagId, 0);
    EXPECT_EQ(LookupTagRow(0x0100, DirectoryKind::Primary).tagName, "ImageWidth");

    // Name look-up ignores case: "flashenergy" finds the row of 0x920B. The result is an index
    // into ExifTagTable, or -1 when no row matches.
    const int32_t flash = TableRowOfName("flashenergy");
    ASSERT_GE(flash, 0);
    EXPECT_EQ(ExifTagTable[flash].tagId, 0x920B);
    EXPECT_EQ(ExifTagTable[TableRowOfName("FocalLengthIn35mmFilm")].tagId, 0xA405);
    // Name look-up searches only ExifTagTable, so neither the default row's name nor a GPS name is
    // found.
    EXPECT_EQ(TableRowOfName("Unknown"), -1); // the default row is no tag row
    EXPECT_EQ(TableRowOfName("GPSLatitude"), -1);
}

namespace {

// One entry to place in a built file, together with the text that both the walk's trace and
// GetTagText must show for it.
struct RenderCase {
    const char* what;
    int kind; // 1: EXIF directory, 2: GPS directory
    uint16_t tag, type;
    uint32_t count;
    std::string (*value)(bool mm);
    std::string expected;
};

// Each pair becomes its numerator and then its denominator, four bytes each in the chosen byte
// order. For example, {{72, 1}} gives eight bytes.
std::string Rationals(bool mm, std::initializer_list<std::pair<uint32_t, uint32_t>> parts)
{
    std::string s;
    for (const auto& [n, d] : parts)
        s += U32(n, mm) + U32(d, mm);
    return s;
}

// Each row becomes one entry of IFD0 or of the GPS directory. The rows pin these limits: an ASCII
// count includes its closing zero; ASCII text is cut to 50 characters; at most eight components
// are shown; LONG 0xFFFFFFFF prints as -1; an SBYTE prints without sign.
const RenderCase RenderCases[] = {
    {"ASCII of five letters", 1, 0x0131, 2, 6, [](bool) { return std::string("Hello\0", 6); }, "Hello"},
    {"ASCII cut at 50", 1, 0x010E, 2, 61, [](bool) { return std::string(60, 'x') + '\0'; }, std::string(50, 'x')},
    {"UNDEFINED up to its zero", 1, 0x9000, 7, 4, [](bool) { return std::string("02\0x", 4); }, "\"02\""},
    {"Orientation 6", 1, 0x0112, 3, 1, [](bool mm) { return U16(6, mm); }, "CounterClockwise 90\xB0"},
    {"Orientation 5 unlisted", 1, 0x0112, 3, 1, [](bool mm) { return U16(5, mm); }, ""},
    {"PhotometricInterpretation 2", 1, 0x0106, 3, 1, [](bool mm) { return U16(2, mm); }, "RGB"},
    {"three components", 1, 0x0102, 3, 3, [](bool mm) { return U16(8, mm) + U16(8, mm) + U16(8, mm); }, "8, 8, 8"},
    {"at most 8 components", 1, 0x0111, 4, 10,
     [](bool mm) {
         std::string s;
         // Ten LONGs, 1 to 10, are written, but only the first eight appear in the expected text.
         for (uint32_t i = 1; i <= 10; ++i)
             s += U32(i, mm);
         return s;
     },
     "1, 2, 3, 4, 5, 6, 7, 8"},
    {"LONG 4294967295", 1, 0x0116, 4, 1, [](bool mm) { return U32(0xFFFFFFFF, mm); }, "-1"},
    {"SBYTE without sign", 1, 0x9C40, 6, 1, [](bool) { return std::string("\xFF", 1); }, "255"},
    {"rational with format", 1, 0x011A, 5, 1, [](bool mm) { return Rationals(mm, {{72, 1}}); }, "72.00"},
    {"rational over 0", 1, 0x9102, 5, 1, [](bool mm) { return Rationals(mm, {{1, 0}}); }, "1/0"},
    {"FLOAT", 1, 0x9203, 11, 1, [](bool mm) { return U32(0x40200000, mm); }, "-9999.99"},
    {"ExposureTime", 1, 0x829A, 5, 1, [](bool mm) { return Rationals(mm, {{1, 250}}); }, "1/250 sec"},
    {"FNumber", 1, 0x829D, 5, 1, [](bool mm) { return Rationals(mm, {{28, 10}}); }, "F2.8"},
    {"FocalLength", 1, 0x920A, 5, 1, [](bool mm) { return Rationals(mm, {{63, 10}}); }, " 6.30 mm"},
    {"ComponentsConfiguration", 1, 0x9101, 7, 4, [](bool) { return std::string("\x01\x02\x03\x00", 4); }, "YCbCr"},
    {"ShutterSpeedValue", 1, 0x9201, 10, 1, [](bool mm) { return Rationals(mm, {{8, 1}}); }, "0.0039 sec (1/256)"},
    {"Flash 25", 1, 0x9209, 3, 1, [](bool mm) { return U16(25, mm); }, "On, auto mode"},
    {"XP Title", 1, 0x9C9B, 1, 10, [](bool) { return std::string("T\0e\0s\0t\0!\0", 10); }, "Test"},
    {"GPSLatitude", 2, 0x0002, 5, 3, [](bool mm) { return Rationals(mm, {{48, 1}, {812, 100}, {0, 1}}); },
     "48 Degrees 8 Minutes 7 Seconds"},
    {"GPSTimeStamp", 2, 0x0007, 5, 3, [](bool mm) { return Rationals(mm, {{14, 1}, {30, 1}, {5, 1}}); }, "14:30:5"},
    {"GPSAltitudeRef", 2, 0x0005, 1, 1, [](bool) { return std::string(1, '\0'); }, "Sealevel"},
};

} // namespace

// For each byte order, one file holds all cases. The expected trace and GetTagText are then
// checked against the case table.
TEST(TableRendering, ValuesOfTheWalkInBothByteOrders)
{
    for (const bool mm : {false, true}) {
        TiffBuilder b(mm);
        const int gps = b.AddIfd();
        b.AddLink(0, 0x8825, gps);
        for (const RenderCase& c : RenderCases)
            b.Add(c.kind == 2 ? gps : 0, c.tag, c.type, c.count, c.value(mm));
        const auto data = WalkExif(ExifContent(b.Build()), mm);
        const TImageInfo& info = *data->exifInfo;
        // One trace line per entry in order; the GPS link's own line comes before the
        // lines of the directory it leads to.
        std::string trace = "\r\nGPSInfo = " + std::to_string(b.OffsetOf(gps));
        // GPS cases come first in table order, followed by the primary cases in table order.
        for (const RenderCase& c : RenderCases) {
            if (c.kind == 1)
                continue;
            trace += "\r\n" + CaptionOf(LookupTagRow(c.tag, DirectoryKind::Gps)) + " = " + c.expected;
        }
        for (const RenderCase& c : RenderCases) {
            if (c.kind == 2)
                continue;
            trace += "\r\n" + CaptionOf(LookupTagRow(c.tag, DirectoryKind::Primary)) + " = " + c.expected;
        }
        EXPECT_EQ(info.traceText, trace) << (mm ? "MM" : "II");
        std::set<int> seen;
        for (const RenderCase& c : RenderCases) {
            const TTagEntry row = EntryOf(LookupTagRow(c.tag, c.kind == 2 ? DirectoryKind::Gps : DirectoryKind::Primary));
            // For example, the second Orientation case (5, which renders empty) is skipped,
            // because the name look-up returns the entry holding 6.
            if (row.tagId == 0 || !seen.insert(c.tag).second)
                continue; // traced only, or a second entry of a name: the look-up finds the first
            EXPECT_EQ(info.GetTagText(row.tagName), c.expected) << c.what << (mm ? " MM" : " II");
        }
    }
}

// With no owning parser, the byte order is set by hand so that the raw bytes read as big-endian. r
// is the rational 28/10.
TEST(RenderValue, TypesCodesAndPatterns)
{
    TImageInfo info(nullptr, BuildMode::Full);
    info.bigEndian = true;
    const std::string r = U32(28, true) + U32(10, true);
    struct Case {
        std::string raw;
        int type;
        std::string codes, format, expected;
    };
    // These cases pin the behaviour of RenderValue. An unknown type gives "?". Each SHORT
    // component is decoded separately, and an unlisted code (2) drops out. A float conversion
    // receives the quotient 2.8, and "%%" stays a literal percent sign. Three bytes are too few
    // for one rational and give empty text.
    const Case cases[] = {
        {"abc", 13, "", "%s sec", "?"},
        {"abc", 0, "", "F%0.1f", "0"},
        {"ab", 2, "", "", "?, ?"},
        {U16(3, true), 3, "1:Normal,3:Rotated", "", "Rotated"},
        {U16(3, true) + U16(1, true), 3, "1:Normal,3:Rotated", "", "Rotated, Normal"},
        {U16(2, true) + U16(1, true), 3, "1:Normal", "", "Normal"},
        {r, 5, "28/10:exact", "", "28/10exact"},
        {r, 5, "", "%s", "28/10"},
        {r, 5, "", "[%8.3f]", "[   2.800]"},
        {r, 5, "", "%d", "28/10"},       // no integer argument to give: the text stays
        {r, 5, "", "%s %f", "28/10"},    // two conversions: the text stays
        {r, 5, "", "%-6s|", "28/10"},    // a text conversion that is not "%s": the text stays
        {r, 5, "", "100%% %s", "100% 28/10"},
        {std::string(3, '\0'), 5, "", "", ""},
    };
    // A failure prints the type and the format of the case.
    for (const Case& c : cases)
        EXPECT_EQ(info.RenderValue(c.raw, c.type, c.codes, c.format), c.expected) << c.type << " " << c.format;
}

// Renderers take the already rendered value text plus a context. GPS time fills missing parts with
// 0.
TEST(Renderers, Examples)
{
    struct Case {
        TRenderProc render;
        std::string text, expected;
    };
    // Coordinate seconds are rounded. For 812/100 minutes, the remainder .12 × 60 = 7.2 gives 7.
    // For 2.814 seconds the result is 3.
    const Case cases[] = {
        {RenderGpsTime, "14/1, 30/1, 5/1", "14:30:5"},
        {RenderGpsTime, "14/1", "14:0:0"},
        {RenderGpsCoordinate, "48/1, 812/100, 0/1", "48 Degrees 8 Minutes 7 Seconds"},
        {RenderGpsCoordinate, "43/1, 28/1, 281400000/100000000", "43 Degrees 28 Minutes 3 Seconds"},
        {RenderComponents, std::string("\"\x01\x02\x03\"", 5), "YCbCr"},
        {RenderComponents, std::string("\"\x04\x05\x06\x07\"", 6), "RGB"},
        {RenderUserComment, "12345678word", "word"},
        {RenderUserComment, "short", ""},
        {RenderFlash, "16", "Off, surpressed"},
        {RenderFlash, "25", "On, auto mode"},
        {RenderFlash, "0", "Off"},
        {RenderFlash, "127", "On, strobe return, auto mode, no flash function, red-eye reduction"},
        {RenderFlash, "13", "On, no strobe return, forced"},
        {RenderFlash, "2", "Off, UNKNOWN"},
        {RenderShutterSpeed, "8/1", "0.0039 sec (1/256)"},
        {RenderShutterSpeed, "-3/1", "8.0000 sec"},
        {RenderShutterSpeed, "1/1", "0.5000 sec (1/2)"},
        {RenderShutterSpeed, "100/1", "0.0000 sec"},
        {RenderXpText, "84, 0, 101, 0, 115, 0, 116, 0", "Test"},
        {RenderXpText, "65, 1, 0, 0, 66, 0", "AB"},
        {RenderXpText, "", ""},
    };
    // One context is shared by every call, and none of these calls sets expanded.
    TRenderContext context;
    for (const Case& c : cases)
        EXPECT_EQ(c.render(c.text, context), c.expected) << c.text;
    EXPECT_FALSE(context.expanded);
    // Flash needs a single integer, so a list or a decimal throws. A non-number in the XP byte
    // list throws too.
    EXPECT_THROW(RenderFlash("16, 0", context), std::invalid_argument);
    EXPECT_THROW(RenderFlash("-9999.99", context), std::invalid_argument);
    EXPECT_THROW(RenderXpText("84, 0, x, 0", context), std::invalid_argument);
}

// ParseFraction accepts "n/d" or "w n/d" with surrounding spaces. A bare integer, a zero
// denominator, junk, or a third part all give 0.
TEST(TextValues, ParseFractionAndDecodeValue)
{
    const struct {
        const char* text;
        double value;
    } fractions[] = {
        {"3 1/2", 3.5}, {"8/1", 8}, {"5", 0}, {" 3/4 ", 0.75}, {"-3/2", -1.5}, {"1/0", 0},
        {"x/2", 0},     {"2 x", 0}, {"", 0},  {"1/2/3", 0},   {"2147483647/1", 2147483647},
        {"1 2147483647/2147483647", -2.0 / 2147483647}, // the sum wraps in 32 bits
    };
    // For the wrap case, the sum 1 × 2147483647 + 2147483647 overflows 32 bits to -2, and dividing
    // by 2147483647 gives the expected value.
    for (const auto& f : fractions)
        EXPECT_DOUBLE_EQ(ParseFraction(f.text), f.value) << f.text;

    // DecodeValue trims spaces from the text (" 8 " still matches). It matches whole numbers, so
    // "1" finds "One" rather than "Ten". An unlisted or empty text gives "".
    const std::string orientation(LookupTagRow(0x0112, DirectoryKind::Primary).valueCodes);
    EXPECT_EQ(DecodeValue(orientation, "3"), "Rotated 180\xB0");
    EXPECT_EQ(DecodeValue(orientation, " 8 "), "Clockwise 90\xB0");
    EXPECT_EQ(DecodeValue(orientation, "1"), "Normal");
    EXPECT_EQ(DecodeValue(orientation, "7"), "");
    EXPECT_EQ(DecodeValue(orientation, ""), "");
    EXPECT_EQ(DecodeValue("10:Ten,1:One", "1"), "One");
    EXPECT_EQ(DecodeValue("", "1"), "");
}

namespace {

// The layout of the focal-length example: 6.3 mm, inch units, 4000 dots per inch
// on a 3000 x 2000 image.
std::string FocalLayout(bool mm, bool with35, bool withPlaneUnit)
{
    // The unit entry always sits in IFD0. With withPlaneUnit, a second unit entry sits in the EXIF
    // directory beside the resolutions.
    TiffBuilder b(mm);
    const int exif = b.AddIfd();
    b.AddShort(0, 0x0128, 2);
    b.AddLink(0, 0x8769, exif);
    b.AddRational(exif, 0x920A, 63, 10);
    b.AddRational(exif, 0xA20E, 4000, 1);
    b.AddRational(exif, 0xA20F, 4000, 1);
    if (withPlaneUnit)
        b.AddShort(exif, 0xA210, 2);
    b.AddShort(exif, 0xA002, 3000);
    b.AddShort(exif, 0xA003, 2000);
    if (with35)
        b.AddShort(exif, 0xA405, 38);
    return ExifContent(b.Build());
}

} // namespace

// The estimate works out as follows. 3000 × 2000 dots at 4000 per inch is 19.05 × 12.7 mm, whose
// diagonal is 22.9 mm. 43.27 / 22.9 ≈ 1.89, and 6.3 × 1.89 gives 11.91.
TEST(FocalLength35, EstimatedFromTheFocalPlaneResolution)
{
    for (const bool planeUnit : {true, false}) {
        const auto data = WalkExif(FocalLayout(true, false, planeUnit), true);
        const TImageInfo& info = *data->exifInfo;
        // The name differs in case from the table row's, so this look-up also ignores case.
        const TTagEntry e = info.TagByName("FocalLengthin35mmFilm");
        EXPECT_EQ(e.tagId, 0xA405);
        EXPECT_EQ(e.valueText, "11.91");
        EXPECT_EQ(e.formatText, "%s mm");
        EXPECT_EQ(e.valueType, 10);
        EXPECT_EQ(e.rawBytes, "");
        // The estimate is appended as the last entry, typed as rational text with no raw bytes.
        // Its trace line comes last too.
        EXPECT_EQ(info.tagCount - 1, info.FindTagIndex("FocalLengthin35mmFilm"));
        EXPECT_TRUE(info.traceText.ends_with("\r\nFocal Length in 35mm Film = 11.91")) << info.traceText;
    }
    // Already listed: nothing added.
    const auto listed = WalkExif(FocalLayout(false, true, true), false);
    // The file's own 38 is kept, rendered with the row's "mm" format.
    EXPECT_EQ(listed->exifInfo->GetTagText("FocalLengthIn35mmFilm"), "38.00 mm");
    EXPECT_EQ(listed->exifInfo->traceText.find("11.91"), std::string::npos);
    // No resolution unit at all: no estimate.
    TiffBuilder b(false);
    b.AddRational(0, 0x920A, 63, 10);
    b.AddRational(0, 0xA20E, 4000, 1);
    b.AddRational(0, 0xA20F, 4000, 1);
    b.AddShort(0, 0xA002, 3000);
    b.AddShort(0, 0xA003, 2000);
    const auto none = WalkExif(ExifContent(b.Build()), false);
    EXPECT_EQ(none->exifInfo->FindTagIndex("FocalLengthin35mmFilm"), -1);
}

TEST(Formatting, DecimalPointWhateverTheLocale)
{
    // A process locale with a decimal comma (as a toolkit may set one) must not reach
    // the rendered texts. Where the machine lacks such a locale, it is built for the test.
    testsupport::TempDir dir;
    // Its destructor runs on every exit, including GTEST_SKIP. It puts LC_NUMERIC back to "C" and
    // drops LOCPATH.
    struct RestoreLocale {
        ~RestoreLocale()
        {
            std::setlocale(LC_NUMERIC, "C");
            ::unsetenv("LOCPATH");
        }
    } restore;
    // If no installed locale exists, localedef compiles one into the temporary directory, and
    // LOCPATH is pointed there before trying again.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        const std::string target = dir.file("de_DE.UTF-8");
        const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) >= 0 && std::filesystem::exists(target))
            ::setenv("LOCPATH", dir.path().c_str(), 1);
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            GTEST_SKIP() << "no locale with a decimal comma on this machine";
    }
    // The probe confirms that snprintf now really writes a comma. Without it, the checks below
    // would pass trivially.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.8);
    ASSERT_STREQ(probe, "2,8");

    // StringPrintf, RenderValue and RenderShutterSpeed must still write a decimal point under this
    // locale.
    EXPECT_EQ(StringPrintf("%5.2f", 6.3), " 6.30");
    TImageInfo info(nullptr, BuildMode::Full);
    EXPECT_EQ(info.RenderValue(U32(28, false) + U32(10, false), 5, "", "F%0.1f"), "F2.8");
    TRenderContext context;
    EXPECT_EQ(RenderShutterSpeed("8/1", context), "0.0039 sec (1/256)");
}
