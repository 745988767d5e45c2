// Maker tables, maker renderers and the text helpers behind them.
#include "exifRender.h"
#include "imageInfo.h"
#include "makerNotes.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

struct NamedTable {
    const char* name;
    std::span<const TTagRow> rows;
};

std::vector<NamedTable> AllTables()
{
    return {{"NikonTags1", NikonTags1}, {"NikonTags3", NikonTags3}, {"OlympusTags", OlympusTags},
            {"CasioTags", CasioTags},   {"FujifilmTags", FujifilmTags}, {"CanonTags", CanonTags},
            {"SeikoTags", SeikoTags},   {"SanyoTags", SanyoTags},   {"MinoltaTags", MinoltaTags}};
}

const TTagRow* RowOf(std::span<const TTagRow> table, uint16_t tag)
{
    for (const TTagRow& row : table)
        if (row.tagId == tag)
            return &row;
    return nullptr;
}

// A fresh parser as the list of the Canon helpers' named entries.
class CanonRenderer : public ::testing::Test {
protected:
    std::vector<std::pair<std::string, std::string>> Named() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < info.tagCount; ++i)
            out.emplace_back(info.tags[static_cast<size_t>(i)].tagName, info.tags[static_cast<size_t>(i)].valueText);
        return out;
    }

    TImageInfo info{nullptr, BuildMode::Full};
    TRenderContext context{.namedEntries = &info};
};

using Lines = std::vector<std::pair<std::string, std::string>>;

std::string Block(const Lines& lines)
{
    std::string s;
    for (const auto& [label, value] : lines)
        s += "\r\n" + label + " = " + value;
    return s;
}

} // namespace

TEST(MakerTables, EveryRowIsFoundByItsTag)
{
    // A tag listed twice would hide its second row from the walk.
    for (const NamedTable& t : AllTables()) {
        SCOPED_TRACE(t.name);
        for (const TTagRow& row : t.rows) {
            EXPECT_EQ(RowOf(t.rows, row.tagId), &row) << "tag " << row.tagId << " twice";
            EXPECT_FALSE(row.tagName.empty());
            EXPECT_FALSE(row.caption.empty());
        }
    }
}

TEST(MakerTables, IrregularValueListsDecodeAsStored)
{
    // Some lists lack a comma or use "=" or ";": a value decodes to what the stored
    // text gives, up to the next comma, and a key the text does not hold decodes to nothing.
    TImageInfo info(nullptr, BuildMode::Full);
    info.bigEndian = false;
    struct Case {
        std::span<const TTagRow> table;
        uint16_t tag, type;
        std::string raw; // little-endian
        std::string expected;
    };
    const Case cases[] = {
        {NikonTags1, 0x0003, 3, std::string("\x06\0", 2), "SXGA Fine10:2 Mpixel Basic"},
        {NikonTags1, 0x0003, 3, std::string("\x0A\0", 2), ""},
        {NikonTags1, 0x0003, 3, std::string("\x0B\0", 2), "2 Mpixel Normal"},
        {OlympusTags, 0x0202, 3, std::string("\x01\0", 2), "Macro;"},
        {OlympusTags, 0x0202, 3, std::string("\0\0", 2), ""},
        {CasioTags, 0x0014, 3, std::string("\xF4\0", 2), "+3.0"},
        {FujifilmTags, 0x1002, 3, std::string("\0\x04", 2), "Incandenscense"},
        {CasioTags, 0x000A, 4, std::string("\x01\0\x01\0", 4), "2X Digital Zoom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // What the maker-note walk renders: the value through its tag's list.
        const std::string codes = TImageInfo::MakerCodesOfTag(c.tag, c.table.data(), c.table.size());
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(info.RenderValue(c.raw, c.type, codes, ""), c.expected);
    }
}

TEST(MakerText, BeforeAfterFieldAndCount)
{
    struct Case {
        std::string text, sep;
        std::string before, after;
        int count;
    };
    const std::vector<Case> cases = {
        {"a, b, c", ",", "a", " b, c", 2},
        {"a, b, c", ", ", "a", "b, c", 2},
        {"abc", ",", "abc", "", 0},     // separator absent: all before, nothing after
        {"abc", "", "abc", "abc", 0},   // empty separator: the whole text either way
        {"", ",", "", "", 0},
        {",x,", ",", "", "x,", 2},
        {"aaaa", "aa", "", "aa", 2},    // counted without overlaps
        {"aaa", "aa", "", "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' / '" + c.sep + "'");
        EXPECT_EQ(TextBefore(c.text, c.sep), c.before);
        EXPECT_EQ(TextAfter(c.text, c.sep), c.after);
        EXPECT_EQ(CountSeparators(c.text, c.sep), c.count);
    }

    const std::string array = "0, 2, 0, 3";
    EXPECT_EQ(FieldAt(array, ",", 1), "0");
    EXPECT_EQ(FieldAt(array, ",", 2), " 2"); // pieces keep their blanks
    EXPECT_EQ(FieldAt(array, ",", 4), " 3");
    EXPECT_EQ(FieldAt(array, ",", 5), "");   // beyond the last piece
    EXPECT_EQ(FieldAt(array, ",", 9), "");
    EXPECT_EQ(FieldAt("a;;b", ";", 2), "");
    EXPECT_EQ(FieldAt("a;;b", ";", 3), "b");
}

TEST_F(CanonRenderer, DecodeFieldAtLooksUpTheIndexedElement)
{
    const std::string codes = "0:Single,1:Continuous,65535:Low";
    EXPECT_EQ(DecodeFieldAt("1, 0, 65535", 0, codes), "Continuous");
    EXPECT_EQ(DecodeFieldAt("1, 0, 65535", 1, codes), "Single"); // the blank before the number is trimmed
    EXPECT_EQ(DecodeFieldAt("1, 0, 65535", 2, codes), "Low");
    EXPECT_EQ(DecodeFieldAt("1, 7, 65535", 1, codes), "");  // code not listed
    EXPECT_EQ(DecodeFieldAt("1, 0, 65535", 3, codes), "");  // past the last element
}

TEST(MakerRenderers, ColorMode)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"MODE1\"", "Mode1 (sRGB)"},
        {"\"MODE2\"", "Mode 2 (Adobe RGB)"},
        {"\"MODE3\"", "Mode 3 (sRGB): higher saturation"},
        {"\"COLOR\"", "COLOR"},
        {"\"MODE2 extra\"", "Mode 2 (Adobe RGB)"}, // only five characters count
        {"\"BW\"", "BW\""},                        // shorter text keeps the closing quote
        {"\"", ""},
        {"", ""},
    };
    TRenderContext context;
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(DecodeColorMode(text, context), shown) << text;
    EXPECT_FALSE(context.expanded);
}

TEST(MakerRenderers, LensRange)
{
    TRenderContext context;
    EXPECT_EQ(DecodeLensRange("180/10, 550/10, 35/10, 56/10", context), "18.0-55.0(mm)  F3.5-F5.6");
    EXPECT_EQ(DecodeLensRange("24/1, 24/1, 14/10, 14/10", context), "24.0-24.0(mm)  F1.4-F1.4");
    // Without ", " each of the first three numbers is 0 and the rest carries on to the fourth.
    EXPECT_EQ(DecodeLensRange("180/10", context), "0.0-0.0(mm)  F0.0-F18.0");
    EXPECT_EQ(DecodeLensRange("180/10, 550/10", context), "18.0-0.0(mm)  F0.0-F55.0");
    EXPECT_EQ(DecodeLensRange("", context), "0.0-0.0(mm)  F0.0-F0.0");
    EXPECT_EQ(DecodeLensRange("a, b, c, d", context), "0.0-0.0(mm)  F0.0-F0.0");
}

TEST_F(CanonRenderer, ExposureInfo1GivesSixLinesAndNamedEntries)
{
    const std::string shown = DecodeCanonSettings1("0, 2, 0, 3, 1, 0, 0, 1", context);
    const Lines expected = {{"Macro mode", "Normal"}, {"Self Timer", " 2"},   {"Compression Rate", "Basic"},
                            {"Flash Mode", "Auto"},   {"Drive Mode", "Single"}, {"Focus Mode", "AI Servo"}};
    EXPECT_EQ(shown, Block(expected));
    EXPECT_TRUE(context.expanded);
    EXPECT_EQ(Named(), expected);
    for (int i = 0; i < info.tagCount; ++i) {
        const TTagEntry& e = info.tags[static_cast<size_t>(i)];
        EXPECT_EQ(e.origin, 1);
        EXPECT_EQ(e.valueType, 2);
        EXPECT_EQ(e.caption, e.tagName);
        EXPECT_EQ(e.rawBytes, e.valueText);
    }
    EXPECT_EQ(info.GetTagText("drive mode"), "Single");
}

TEST_F(CanonRenderer, ExposureInfo1UnknownCodesLeaveLinesOut)
{
    // Macro code 9 and flash code 7 are not listed, and there is no eighth element for the focus mode.
    const std::string shown = DecodeCanonSettings1("0, 9, 0, 1, 7, 1", context);
    EXPECT_EQ(shown, Block({{"Self Timer", " 9"}, {"Compression Rate", "Fine"}, {"Drive Mode", "Continuous"}}));
}

TEST_F(CanonRenderer, ExposureInfo2ShowsWhiteBalanceOnly)
{
    EXPECT_EQ(DecodeCanonSettings2("0, 0, 0, 0, 0, 0, 0, 2", context), Block({{"White balance", "Cloudy"}}));
    EXPECT_TRUE(context.expanded);
    EXPECT_EQ(DecodeCanonSettings2("1, 2", context), "");
}

TEST_F(CanonRenderer, CustomFunctions)
{
    // 8: function 0, nothing; 257: function 1 setting 1; 1026: function 4 setting 2, not described;
    // the last piece, 5, is never read.
    EXPECT_EQ(DecodeCanonCustomFunctions("8, 257, 1026, 5", context), Block({{"Noise Reduction", " On"}}));
    EXPECT_TRUE(context.expanded);
    EXPECT_EQ(Named(), (Lines{{"Noise Reduction", " On"}}));

    info.tags.clear();
    info.tagCount = info.tagCapacity = 0;
    // Functions 3 and 15; 4096 is function 16 and -1, x and an empty piece are skipped;
    // 1793 (function 7, setting 1) has no description of its own in the stored list.
    EXPECT_EQ(DecodeCanonCustomFunctions("769, 4096, -1, x, , 3841, 1793, 0", context),
              Block({{"Mirror Lockup", "Enable"}, {"Shutter Release w/o CF Card", "Disable"}}));
    // The AEB list's first text runs up to its first comma.
    EXPECT_EQ(DecodeCanonCustomFunctions("1792, 0", context), Block({{"AEB Sequence", "0"}}));
    EXPECT_EQ(DecodeCanonCustomFunctions("257", context), ""); // a single piece is the last one
}

TEST_F(CanonRenderer, LineHelpersGiveNothingForBlankValues)
{
    EXPECT_EQ(CanonNumberLine(context, "1, , 3", "Gap", 2), "");
    EXPECT_EQ(CanonNumberLine(context, "1, 2", "Far", 3), "");
    EXPECT_EQ(CanonCodedLine(context, "1, 5", "Coded", 1, "5:  "), ""); // a description of blanks only
    EXPECT_EQ(CanonFunctionLine(context, "F", 3, "1:a"), "");
    EXPECT_EQ(info.tagCount, 0);

    EXPECT_EQ(CanonFunctionLine(context, "F", 1, "1: a "), "\r\nF =  a "); // the value goes in untrimmed
    EXPECT_EQ(Named(), (Lines{{"F", " a "}}));
}

TEST(MakerRenderers, CanonLinesWithoutParserStillRender)
{
    TRenderContext unlisted;
    EXPECT_EQ(CanonNumberLine(unlisted, "1, 2", "Piece", 2), "\r\nPiece =  2");
}
