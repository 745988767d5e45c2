// Maker notes read through the EXIF walk, from small JPEG and TIFF fixtures.
#include "imageInfo.h"
#include "imgData.h"
#include "makerNotes.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// TIFF offsets of the fixture layout.
constexpr uint32_t Ifd0Offset = 8;
constexpr uint32_t MakeOffset = 64;
constexpr uint32_t ModelOffset = 96;
constexpr uint32_t ExifIfdOffset = 128;
constexpr uint32_t VersionOffset = 176; // an ExifVersion of more than four bytes
constexpr uint32_t MakerNoteOffset = 192;

// Byte-order-aware writing of TIFF numbers.
struct Order {
    bool big = false;
    std::string U16(uint32_t v) const
    {
        const char a = static_cast<char>(v & 0xFF), b = static_cast<char>((v >> 8) & 0xFF);
        return big ? std::string{b, a} : std::string{a, b};
    }
    std::string U32(uint32_t v) const
    {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[static_cast<size_t>(big ? 3 - i : i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    }
};

// One directory entry; field holds the 4 bytes of the value field (value or offset).
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string field;
};

std::string Directory(const Order& o, const std::vector<Entry>& entries)
{
    std::string d = o.U16(static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        std::string field = e.field;
        field.resize(4, '\0');
        d += o.U16(e.tag) + o.U16(e.type) + o.U32(e.count) + field;
    }
    return d + o.U32(0);
}

Entry Short(const Order& o, uint16_t tag, uint16_t value) { return {tag, 3, 1, o.U16(value)}; }
Entry At(const Order& o, uint16_t tag, uint16_t type, uint32_t count, uint32_t offset)
{
    return {tag, type, count, o.U32(offset)};
}

// A text value: in the entry when it fits in four bytes, otherwise at offset (where the
// caller puts the bytes).
Entry Text(const Order& o, uint16_t tag, uint16_t type, const std::string& bytes, uint32_t offset)
{
    const auto count = static_cast<uint32_t>(bytes.size());
    return count <= 4 ? Entry{tag, type, count, bytes} : At(o, tag, type, count, offset);
}

std::string Shorts(const Order& o, const std::vector<uint16_t>& values)
{
    std::string s;
    for (uint16_t v : values)
        s += o.U16(v);
    return s;
}

void PutAt(std::string& s, size_t at, const std::string& bytes)
{
    if (s.size() < at + bytes.size())
        s.resize(at + bytes.size(), '\0');
    s.replace(at, bytes.size(), bytes);
}

struct Camera {
    Camera(std::string make_, std::string model_, std::string version, std::string note)
        : make(std::move(make_)), model(std::move(model_)), exifVersion(std::move(version)), makerNote(std::move(note))
    {
    }
    std::string make;
    std::string model;
    std::string exifVersion; // empty: no ExifVersion tag
    std::string makerNote;   // lies at TIFF offset MakerNoteOffset
    std::string tail;        // TIFF data right behind the maker note
};

// TIFF data: IFD0 (Make, Model, EXIF link), the EXIF directory (ExifVersion, MakerNote and,
// behind the maker note, ExifImageWidth 640), then the maker note and the tail.
std::string TiffData(const Order& o, const Camera& c)
{
    std::string t = (o.big ? std::string("MM") : std::string("II")) + o.U16(42) + o.U32(Ifd0Offset);
    const std::string make = c.make + '\0', model = c.model + '\0';
    PutAt(t, Ifd0Offset,
          Directory(o, {Text(o, 0x010F, 2, make, MakeOffset), Text(o, 0x0110, 2, model, ModelOffset),
                        {0x8769, 4, 1, o.U32(ExifIfdOffset)}}));
    PutAt(t, MakeOffset, make);
    PutAt(t, ModelOffset, model);
    std::vector<Entry> exif;
    if (!c.exifVersion.empty()) {
        exif.push_back(Text(o, 0x9000, 7, c.exifVersion, VersionOffset));
        PutAt(t, VersionOffset, c.exifVersion);
    }
    exif.push_back(At(o, 0x927C, 7, static_cast<uint32_t>(c.makerNote.size()), MakerNoteOffset));
    exif.push_back({0xA002, 4, 1, o.U32(640)});
    PutAt(t, ExifIfdOffset, Directory(o, exif));
    PutAt(t, MakerNoteOffset, c.makerNote + c.tail);
    return t;
}

std::string ExifSegmentContent(const Order& o, const Camera& c)
{
    const std::string body = std::string("Exif\0\0", 6) + TiffData(o, c);
    const size_t length = body.size() + 2;
    return std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + body;
}

std::string JpegFile(const Order& o, const Camera& c)
{
    return std::string("\xFF\xD8\xFF\xE1", 4) + ExifSegmentContent(o, c) + std::string("\xFF\xDA\x00\x02", 4);
}

// The EXIF segment walked as the container walks it, with the walk's status texts kept
// (a successful file read would replace them by "<none>").
struct ParsedSegment {
    TimgData data;
    TImageInfo* info = nullptr;

    ParsedSegment(const Order& o, const Camera& c)
    {
        tSection& slot = data.sections.emplace_back();
        slot.content = ExifSegmentContent(o, c);
        slot.marker = 0xE1;
        slot.length = static_cast<int32_t>(slot.content.size());
        data.exifSection = &slot;
        data.SetBuffer(slot.content);
        data.bigEndian = o.big;
        data.exifInfo = std::make_unique<TImageInfo>(&data, BuildMode::Full);
        info = data.exifInfo.get();
        info->SetBuffer(slot.content);
        info->bigEndian = o.big;
        const TWalkOutcome walk = info->ReadTiffStructure(8, slot.length - 6, Ifd0Offset);
        if (!walk.fault.empty())
            data.errorText = walk.fault;
        if (walk.failure)
            throw TWalkError(*walk.failure);
    }
};

// Reads a fixture from a file, as JPEG or as TIFF.
struct ParsedFile {
    testsupport::TempDir dir;
    TimgData data;
    bool ok = false;

    ParsedFile(const Order& o, const Camera& c, bool tiff)
    {
        const std::string path = dir.file(tiff ? "fixture.tif" : "fixture.jpg");
        testsupport::WriteFileBytes(path, tiff ? TiffData(o, c) : JpegFile(o, c));
        ok = data.ParseFile(path);
    }
    TImageInfo& info() { return *data.exifInfo; }
};

std::vector<std::string> MakerTagNames(const TImageInfo& info)
{
    std::vector<std::string> names;
    for (int i = 0; i < info.tagCount; ++i)
        if (info.tags[static_cast<size_t>(i)].origin == 1)
            names.push_back(info.tags[static_cast<size_t>(i)].tagName);
    return names;
}

const TTagEntry* MakerTag(const TImageInfo& info, const std::string& name)
{
    for (int i = 0; i < info.tagCount; ++i) {
        const TTagEntry& e = info.tags[static_cast<size_t>(i)];
        if (e.origin == 1 && e.tagName == name)
            return &e;
    }
    return nullptr;
}

// A maker-note header of eight bytes followed by a directory at byte 8.
std::string Header8(const std::string& name) { return (name + std::string(8, '\0')).substr(0, 6) + std::string("\x01\x00", 2); }

} // namespace

TEST(MakerNoteWalk, MakeIsMatchedOnItsFirstFiveLettersInAnyCase)
{
    const Order o{false};
    // An older Nikon note: "Nikon" header and a directory at byte 8 with Quality 3.
    const std::string note = std::string("Nikon\0\x01\0", 8) + Directory(o, {Short(o, 0x0003, 3)});
    for (const std::string make : {"NIKON", "Nikon", "nikon", "NIKON CORPORATION", "NiKoN Imaging"}) {
        SCOPED_TRACE(make);
        ParsedSegment p(o, {make, "E950", "0210", note});
        EXPECT_TRUE(p.info->makerResult);
        EXPECT_EQ(p.info->makerTrace, "\r\nQuality = Vga Fine");
        EXPECT_EQ(MakerTagNames(*p.info), std::vector<std::string>{"Quality"});
        EXPECT_EQ(p.data.errorText, "");
    }
    for (const std::string make : {"NIKO", "Niko", "Pentax", "", "XNIKON"}) {
        SCOPED_TRACE(make);
        ParsedSegment p(o, {make, "E950", "0210", note});
        EXPECT_FALSE(p.info->makerResult);
        EXPECT_EQ(p.info->makerTrace, "");
        EXPECT_TRUE(MakerTagNames(*p.info).empty());
        // The primary walk itself is unaffected: the tag behind the maker note is read.
        EXPECT_EQ(p.info->imageWidth, 640);
    }
}

TEST(MakerNoteWalk, NikonFormIsChosenByVersionModelAndSource)
{
    const Order o{false};
    // Two directories in one note: at byte 0 (older form without header) ISO Speed 100,
    // at byte 18 (newer form) White Balance 7.
    const std::string dual = Directory(o, {Short(o, 0x0002, 100)}) + Directory(o, {Short(o, 0x0005, 7)});
    ASSERT_EQ(dual.size(), 36u);
    const std::string older = "\r\nISO Speed = 100", newer = "\r\nWhite Balance = 7";
    struct Case {
        std::string version, model;
        bool tiff;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"0220", "E775", false, newer},      {"0221", "E775", true, newer},
        {"02101", "E775", false, newer},     // longer text with the same beginning is greater
        {"0210", "E775", false, older},      {"0200", "E775", true, older},
        {"", "NIKON D70", true, newer},      {"", "NIKON D70", false, older},
        {"", "D70", true, newer},            // no blank: the model's first letter
        {"", "NIKON E70", true, older},      {"", "NIKON ", true, older},
        {"0210", "NIKON D70", true, older},  // the model counts only without a version
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " / " + c.model + (c.tiff ? " / tiff" : " / jpeg"));
        ParsedFile f(o, {"NIKON", c.model, c.version, dual}, c.tiff);
        ASSERT_TRUE(f.ok);
        EXPECT_TRUE(f.info().makerResult);
        EXPECT_EQ(f.info().makerTrace, c.trace);
    }
}

TEST(MakerNoteWalk, NikonNotesWithHeader)
{
    for (const bool big : {false, true}) {
        const Order o{big};
        SCOPED_TRACE(big ? "MM" : "II");
        // Newer form: "Nikon", version, TIFF header at byte 10, directory at 18; offsets count
        // from byte 10. Chosen by the version even though the note begins with "Nikon".
        std::string newer = std::string("Nikon\0\x02\x10\0\0", 10) + (big ? "MM" : "II") + o.U16(42) + o.U32(8);
        newer += Directory(o, {At(o, 0x0004, 2, 7, 38), {0x008D, 2, 4, "MODE"}});
        ASSERT_EQ(newer.size(), 48u); // the value follows at byte 48, offset 38 from byte 10
        newer += std::string("NORMAL\0", 7);
        {
            ParsedSegment p(o, {"NIKON", "E5700", "0220", newer});
            EXPECT_EQ(p.info->makerTrace, "\r\nQuality = \"NORMAL\"\r\nColor Mode = MODE\"");
            const TTagEntry* quality = MakerTag(*p.info, "Quality");
            ASSERT_NE(quality, nullptr);
            EXPECT_EQ(quality->rawBytes, std::string("NORMAL\0", 7));
            EXPECT_EQ(quality->valueType, 2);
            // The entry keeps the rendered value, not the renderer's text.
            ASSERT_NE(MakerTag(*p.info, "ColorMode"), nullptr);
            EXPECT_EQ(MakerTag(*p.info, "ColorMode")->valueText, "\"MODE\"");
        }
        // Older form with header: version 0210, directory at byte 8 against the first Nikon table.
        const std::string old = Header8("Nikon") + Directory(o, {Short(o, 0x0003, 12), Short(o, 0x0007, 5)});
        ParsedSegment p(o, {"NIKON", "E950", "0210", old});
        EXPECT_EQ(p.info->makerTrace, "\r\nQuality = 2 Mpixel Fine\r\nWhiteBalance = Cloudy");
    }
}

// Makers whose offsets count from the EXIF data's TIFF header: an out-of-line value at
// offset off is read from TIFF offset off, in a JPEG and in a TIFF file alike.
TEST(MakerNoteWalk, OutOfLineValuesComeFromTheTiffOffset)
{
    struct Case {
        std::string make, version, header;
        uint16_t tag;
        std::string caption;
    };
    const std::vector<Case> cases = {
        {"Canon", "0220", "", 0x0006, "ImageType"},
        {"CASIO", "0210", "", 0x0006, "ObjectDistance"},
        {"Minolta Co., Ltd.", "0220", "", 0x0E00, "PIMdata"},
        {"OLYMPUS OPTICAL CO.,LTD", "0210", Header8("OLYMP"), 0x0207, "Firmware"},
        {"SEIKO EPSON CORP.", "0210", Header8("EPSON"), 0x0209, "CameraID"},
        {"SANYO Electric Co.,Ltd.", "0210", Header8("SANYO"), 0x0F00, "DataDump"},
        {"NIKON", "0210", Header8("Nikon"), 0x0008, "Focus"},
    };
    const std::string value("ABCDEFGHIJK\0", 12);
    for (const bool big : {false, true}) {
        const Order o{big};
        for (const Case& c : cases) {
            // The value sits inside the note, behind its one-entry directory.
            const uint32_t valueAt = static_cast<uint32_t>(c.header.size()) + 18;
            const std::string note =
                c.header + Directory(o, {At(o, c.tag, 2, 12, MakerNoteOffset + valueAt)}) + value;
            for (const bool tiff : {false, true}) {
                SCOPED_TRACE(c.make + (big ? " MM" : " II") + (tiff ? " tiff" : " jpeg"));
                ParsedFile f(o, {c.make, "M", c.version, note}, tiff);
                ASSERT_TRUE(f.ok);
                EXPECT_TRUE(f.info().makerResult);
                EXPECT_EQ(f.info().makerTrace, "\r\n" + c.caption + " = \"ABCDEFGHIJK\"");
                const TTagEntry* entry = MakerTag(f.info(), c.caption);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->rawBytes, value);
                EXPECT_EQ(entry->tagId, c.tag);
            }
        }
    }
}

TEST(MakerNoteWalk, OlympusValueBehindTheNoteIsReadFromTheExifData)
{
    const Order o{false};
    // The value lies in the EXIF data behind the maker note, outside the note's bytes.
    const std::string note = Header8("OLYMP") + Directory(o, {At(o, 0x0207, 2, 8, MakerNoteOffset + 40)});
    ASSERT_EQ(note.size(), 26u);
    Camera c{"OLYMPUS IMAGING CORP.", "u760", "0221", note};
    c.tail = std::string(14, 'x') + std::string("FW-1.0A\0", 8);
    ParsedSegment p(o, c);
    EXPECT_EQ(p.info->makerTrace, "\r\nFirmware = \"FW-1.0A\"");
    EXPECT_EQ(p.data.errorText, "");
}

TEST(MakerNoteWalk, FujifilmIsLittleEndianWhateverTheExifOrder)
{
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "MM" : "II");
        const Order le{false};
        // "FUJIFILM", the directory's offset 12, the directory; offsets count from the note's start.
        std::string note = std::string("FUJIFILM") + le.U32(12);
        note += Directory(le, {{0x0000, 7, 4, "0130"},
                               At(le, 0x1000, 2, 8, 12 + 2 + 12 * 6 + 4),
                               Short(le, 0x1001, 3),
                               Short(le, 0x1002, 256),
                               Short(le, 0x1032, 1),    // a "Skip" row: dropped
                               Short(le, 0x1234, 5)});  // not in the table: traced as Unknown
        note += std::string("NORMAL \0", 8);
        ParsedSegment p(Order{big}, {"FUJIFILM", "FinePix40i", "0210", note});
        EXPECT_TRUE(p.info->makerResult);
        EXPECT_EQ(p.info->makerTrace, "\r\nVersion = \"0130\"\r\nQuality = \"NORMAL \"\r\nSharpness = Normal"
                                      "\r\nWhiteBalance = Daylight\r\nUnknown = 5");
        // Version (tag number 0) and the unknown tag are traced but not listed.
        EXPECT_EQ(MakerTagNames(*p.info), (std::vector<std::string>{"Quality", "Sharpness", "WhiteBalance"}));
        // The EXIF byte order is back for the rest of the walk and afterwards.
        EXPECT_EQ(p.info->bigEndian, big);
        EXPECT_EQ(p.info->imageWidth, 640);
        EXPECT_EQ(p.data.errorText, "");
    }
}

TEST(MakerNoteWalk, SkipRowsAndTagZero)
{
    const Order o{true};
    // Seiko: 0x0203 "Skip" and 0x0F00 "skip" vanish; 0x0300 is named "??".
    const std::string seiko = Header8("EPSON") + Directory(o, {Short(o, 0x0201, 2), Short(o, 0x0203, 1),
                                                                Short(o, 0x0300, 9), Short(o, 0x0F00, 1)});
    ParsedSegment s(o, {"SEIKO EPSON CORP.", "PC850Z", "0210", seiko});
    EXPECT_EQ(s.info->makerTrace, "\r\nJpegQuality = 2\r\n?? = 9");
    EXPECT_EQ(MakerTagNames(*s.info), (std::vector<std::string>{"JpegQuality", "??"}));

    // Minolta: ModelID has tag number 0, traced only; PIMdata listed.
    const std::string minolta = Directory(o, {{0x0000, 7, 4, "MLT0"}, Short(o, 0x0E00, 4)});
    ParsedSegment m(o, {"Minolta Co., Ltd.", "DiMAGE 7i", "0220", minolta});
    EXPECT_EQ(m.info->makerTrace, "\r\nModelID = \"MLT0\"\r\nPIMdata = 4");
    EXPECT_EQ(MakerTagNames(*m.info), std::vector<std::string>{"PIMdata"});

    // Casio (from byte 0): unknown tags are traced as Unknown; value codes apply.
    const std::string casio = Directory(o, {Short(o, 0x0002, 3), Short(o, 0x0008, 1), Short(o, 0x0099, 7)});
    ParsedSegment c(o, {"CASIO", "QV-3000EX", "0210", casio});
    EXPECT_EQ(c.info->makerTrace, "\r\nQuality = Fine\r\nUnknown = 7");
    EXPECT_EQ(MakerTagNames(*c.info), std::vector<std::string>{"Quality"});
}

// A row's caption labels its line (its name lists the entry), and a row's renderer
// formats the value on that line.
TEST(MakerNoteWalk, CaptionsLabelTheLinesAndRenderersFormatThem)
{
    for (const bool big : {false, true}) {
        const Order o{big};
        SCOPED_TRACE(big ? "MM" : "II");
        const std::string olympus = Header8("OLYMP") + Directory(o, {Short(o, 0x102D, 3)});
        ParsedSegment p(o, {"OLYMPUS OPTICAL CO.,LTD", "C3040Z", "0210", olympus});
        EXPECT_EQ(p.info->makerTrace, "\r\nCoring Filter = 3");
        EXPECT_EQ(MakerTagNames(*p.info), std::vector<std::string>{"Coring"});

        // Newer Nikon form: four rationals behind a one-entry directory (offsets from byte 10).
        std::string nikon = std::string("Nikon\0\x02\x10\0\0", 10) + (big ? "MM" : "II") + o.U16(42) + o.U32(8);
        nikon += Directory(o, {At(o, 0x0084, 5, 4, 26)});
        for (const uint32_t v : {24u, 1u, 120u, 1u, 35u, 10u, 56u, 10u})
            nikon += o.U32(v);
        ParsedSegment n(o, {"NIKON", "D100", "0220", nikon});
        EXPECT_EQ(n.info->makerTrace, "\r\nLens information = 24.0-120.0(mm)  F3.5-F5.6");
        EXPECT_EQ(MakerTagNames(*n.info), std::vector<std::string>{"LensInformation"});
    }
}

TEST(MakerNoteWalk, CanonArraysExpandIntoLines)
{
    const Order o{false};
    const uint32_t dirSize = 2 + 12 * 5 + 4;
    const uint32_t info1At = MakerNoteOffset + dirSize, customAt = info1At + 16;
    std::string note = Directory(o, {Short(o, 0x0000, 0),
                                     At(o, 0x0001, 3, 8, info1At),
                                     {0x0006, 2, 4, "IMG"},
                                     At(o, 0x000F, 3, 4, customAt),
                                     Short(o, 0x0010, 0)});
    note += Shorts(o, {0, 2, 0, 3, 1, 0, 0, 1}) + Shorts(o, {8, 257, 1026, 5});
    ParsedSegment p(o, {"Canon", "Canon PowerShot S40", "0220", note});
    EXPECT_TRUE(p.info->makerResult);
    const std::string expected =
        "\r\nMacro mode = Normal\r\nSelf Timer =  2\r\nCompression Rate = Basic\r\nFlash Mode = Auto"
        "\r\nDrive Mode = Single\r\nFocus Mode = AI Servo"
        "\r\nExposureInfo1 = 0, 2, 0, 3, 1, 0, 0, 1"
        "\r\nImageType = \"IMG\""
        "\r\nNoise Reduction =  On"
        "\r\nCustomFunctions = 8, 257, 1026, 5";
    EXPECT_EQ(p.info->makerTrace, expected);
    // The tag entries keep the numbers; the lines became named entries of their own.
    EXPECT_EQ(MakerTagNames(*p.info),
              (std::vector<std::string>{"Macro mode", "Self Timer", "Compression Rate", "Flash Mode", "Drive Mode",
                                        "Focus Mode", "ExposureInfo1", "ImageType", "Noise Reduction",
                                        "CustomFunctions"}));
    EXPECT_EQ(p.info->GetTagText("ExposureInfo1"), "0, 2, 0, 3, 1, 0, 0, 1");
    EXPECT_EQ(p.info->GetTagText("Flash Mode"), "Auto");
    EXPECT_EQ(p.info->GetTagText("CustomFunctions"), "8, 257, 1026, 5");
}

TEST(MakerNoteWalk, DamagedNoteEndsOnlyTheMakerWalk)
{
    const Order o{false};
    struct Case {
        const char* what;
        const char* make;
        std::string note;
    };
    const std::vector<Case> cases = {
        // 40 entries announced, one present: the directory runs off the note's end.
        {"entries past the end", "Canon", o.U16(40) + Directory(o, {Short(o, 0x0002, 3)}).substr(2)},
        // A directory count at the very end of a two-byte note.
        {"note of two bytes", "Canon", o.U16(3)},
        // Olympus reads its directory at byte 8 of a note that is shorter.
        {"directory behind the note", "OLYMPUS", std::string("OLYMP\0\x01", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParsedSegment p(o, {c.make, "Camera", "0220", c.note});
        EXPECT_TRUE(p.info->makerResult);
        EXPECT_EQ(p.data.errorText.rfind("Error Detected = ", 0), 0u) << p.data.errorText;
        // The primary walk went on behind the maker note, on its own buffer.
        EXPECT_EQ(p.info->imageWidth, 640);
        EXPECT_EQ(p.info->readBuffer, p.data.readBuffer);
    }
    // Through the whole file read, the damaged note does not make the file unreadable.
    ParsedFile f(o, {"Canon", "Canon IXUS", "0220", cases[0].note}, false);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.info().imageWidth, 640);
}

TEST(MakerNoteWalk, ValueOffsetsOutsideAllDataReadNothingOutside)
{
    const Order o{false};
    // Offsets far behind and (wrapped) before the EXIF data: neither the note nor the
    // EXIF data hold the value, and nothing outside them is read.
    for (const uint32_t offset : {0x7FFFFF00u, 0xFFFFFF00u, 0x80000000u}) {
        SCOPED_TRACE(offset);
        ParsedSegment p(o, {"Canon", "Camera", "0220", Directory(o, {At(o, 0x0006, 2, 64, offset)})});
        EXPECT_TRUE(p.info->makerResult);
        const TTagEntry* entry = MakerTag(*p.info, "ImageType");
        EXPECT_LT(entry ? entry->rawBytes.size() : 0u, 64u);
        EXPECT_EQ(p.info->imageWidth, 640);
        EXPECT_EQ(p.info->readBuffer, p.data.readBuffer);
    }
}

TEST(MakerNoteWalk, ParallelReadsKeepTheirOwnNamedEntries)
{
    const Order o{false};
    const uint32_t info1At = MakerNoteOffset + 2 + 12 + 4;
    auto note = [&](uint16_t macro) {
        return Directory(o, {At(o, 0x0001, 3, 8, info1At)}) + Shorts(o, {0, macro, 0, 3, 1, 0, 0, 1});
    };
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const uint16_t macro = static_cast<uint16_t>(1 + t % 2); // Macro or Normal
            const std::string expected = macro == 1 ? "Macro" : "Normal";
            for (int i = 0; i < 200; ++i) {
                ParsedSegment p(o, {"Canon", "Canon", "0220", note(macro)});
                if (p.info->GetTagText("Macro mode") != expected || MakerTagNames(*p.info).size() != 7)
                    ++mismatches;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(MakerNoteWalk, InterpreterKeepsMakerNameAndPosition)
{
    const Order o{false};
    TimgData data;
    TImageInfo info(&data, BuildMode::Full);
    info.cameraMake = "Canon";
    info.makerNotePos = 100;
    info.makerNoteBytes = Directory(o, {Short(o, 0x0008, 7)});

    TmsInfo fromJpeg(false, &info);
    EXPECT_EQ(fromJpeg.makerNotePos, 100);
    EXPECT_TRUE(fromJpeg.ReadMakerNote(info));
    EXPECT_EQ(fromJpeg.makerNotePos, 100);
    EXPECT_EQ(fromJpeg.makerName, "Canon");
    EXPECT_EQ(fromJpeg.fault, "");

    TmsInfo fromTiff(true, &info);
    EXPECT_TRUE(fromTiff.ReadMakerNote(info));
    EXPECT_EQ(fromTiff.makerNotePos, 116);

    info.cameraMake = "Leica Camera AG";
    TmsInfo other(false, &info);
    other.makerName = "left from before";
    EXPECT_FALSE(other.ReadMakerNote(info));
    EXPECT_EQ(other.makerName, "");
    EXPECT_EQ(info.makerTrace, "\r\nImageNumber = 7\r\nImageNumber = 7"); // the two Canon reads only
}
