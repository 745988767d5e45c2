// The EXIF walk on the shared corpus: the values it keeps agree with the facts
// the manifests record, and the pipeline's outputs carry the real image size.
#include "exifCorpus.h"
#include "imageInfo.h"
#include "imgData.h"
#include "optimizeFile.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace exifcorpus;

namespace {

// The stored text shows its padding zeros as "." and may carry trailing blanks
// that the manifest's reader drops: the expected text, then only those.
::testing::AssertionResult SameStoredText(const std::string& actual, const Json& fact, size_t limit,
                                          const std::string& padding = ". ")
{
    const std::string expected = lenient::Text(fact).substr(0, limit);
    if (actual.compare(0, expected.size(), expected) != 0)
        return ::testing::AssertionFailure() << "'" << actual << "' does not start with '" << expected << "'";
    for (size_t i = expected.size(); i < actual.size(); ++i)
        if (padding.find(actual[i]) == std::string::npos)
            return ::testing::AssertionFailure() << "'" << actual << "' goes on after '" << expected << "'";
    return ::testing::AssertionSuccess();
}

int32_t NumberOr0(const Json& v) { return static_cast<int32_t>(lenient::Number(v)); }

// What the walk ends with: the EXIF directory's size when there is one, since it
// comes after IFD0's; otherwise IFD0's.
int32_t ExpectedSize(const Json& exif, const Json& walk, const char* exifKey, const char* ifd0Key)
{
    using lenient::Member;
    if (!Member(exif, exifKey).is_null())
        return NumberOr0(Member(exif, exifKey));
    if (!Member(walk, exifKey).is_null())
        return NumberOr0(Member(walk, exifKey));
    return NumberOr0(Member(exif, ifd0Key));
}

} // namespace

TEST(ExifCorpus, KeptValuesAgreeWithTheManifests)
{
    const auto files = AllFiles();
    if (!CorpusAvailable(files))
        GTEST_SKIP() << "corpus not found";
    int checked = 0, dated = 0;
    for (const CorpusFile& f : files) {
        if (!ExifSegmentLinked(f))
            continue;
        SCOPED_TRACE(f.name);
        const Json& exif = lenient::Member(f.record, "exif");
        const Json& walk = lenient::Member(f.record, "tiff_walk");
        TimgData data;
        EXPECT_TRUE(data.ParseFile(f.path)) << data.errorText;
        ASSERT_TRUE(data.exifInfo);
        const TImageInfo& info = *data.exifInfo;
        ++checked;

        EXPECT_TRUE(SameStoredText(info.cameraMake, lenient::Member(exif, "Make"), 32));
        EXPECT_TRUE(SameStoredText(info.cameraModel, lenient::Member(exif, "Model"), 40));
        EXPECT_TRUE(SameStoredText(info.exifVersion, lenient::Member(exif, "ExifVersion"), 6, std::string(1, '\0')));
        // Files with SubIFDs end with the first sub-image's size, which the manifest does not give.
        if (NumberOr0(lenient::Member(exif, "SubIFD_count")) == 0) {
            EXPECT_EQ(info.imageWidth, ExpectedSize(exif, walk, "ExifImageWidth", "IFD0_ImageWidth"));
            EXPECT_EQ(info.imageHeight, ExpectedSize(exif, walk, "ExifImageHeight", "IFD0_ImageHeight"));
        }
        // The thumbnail link is IFD0's next-directory link (never recorded for TIFF files).
        const int32_t ifd1 = IsTiff(f) ? 0 : NumberOr0(lenient::Member(walk, "ifd1_offset"));
        EXPECT_EQ(info.thumbDirOffset, ifd1);
        if (data.ThumbnailPresent()) {
            EXPECT_TRUE(lenient::IsTrue(exif, "IFD1_present"));
        }
        // The date: where the manifest's making commands set DateTimeOriginal, it is
        // what the walk keeps (it follows DateTime).
        std::string commands;
        for (const Json& c : lenient::Items(lenient::Member(f.record, "source"), "commands"))
            commands += lenient::Text(c) + "\n";
        const std::string option = "-DateTimeOriginal=\"";
        if (const size_t at = commands.find(option); at != std::string::npos) {
            const size_t from = at + option.size();
            const std::string date = commands.substr(from, commands.find('"', from) - from);
            EXPECT_EQ(info.dateTime, date);
            EXPECT_EQ(info.GetTagText("DateTimeOriginal"), date);
            ++dated;
        }
    }
    EXPECT_GT(checked, 60);
    EXPECT_GE(dated, 2); // all_metadata.jpg and tiff_little_endian.tif
}

TEST(ExifCorpus, PipelineOutputsCarryTheRealImageSize)
{
    const auto files = AllFiles();
    if (!CorpusAvailable(files))
        GTEST_SKIP() << "corpus not found";
    testsupport::TempDir dir;
    int checked = 0;
    for (const CorpusFile& f : files) {
        const Json& jpeg = lenient::Member(f.record, "jpeg");
        if (IsTiff(f) || !ExifSegmentLinked(f) || !lenient::IsTrue(f.record, "decodes"))
            continue;
        TimgData before;
        before.ParseFile(f.path);
        if (!before.exifInfo || before.exifInfo->imageWidth <= 0 || before.exifInfo->imageHeight <= 0)
            continue;
        const int32_t width = NumberOr0(lenient::Member(jpeg, "width")), height = NumberOr0(lenient::Member(jpeg, "height"));
        if (before.exifInfo->imageWidth == width && before.exifInfo->imageHeight == height)
            continue;
        SCOPED_TRACE(f.name);
        // Work on a copy: the output goes beside its input.
        const std::string input = dir.file(std::to_string(checked) + ".jpg");
        std::filesystem::copy_file(f.path, input);
        OptimizeOptions options;
        options.useOptDirectory = false;
        options.stripMetadata = false;
        options.writeComment = false;
        options.recompress = checked % 4 == 0; // a few through the re-encode, the rest as they are
        TBandRing bands;
        const OptimizeOutcome outcome = OptimizeFile(input, options, bands);
        ASSERT_EQ(outcome.Status(), OutcomeStatus::Written);
        TimgData after;
        after.ParseFile(outcome.outputPath);
        ASSERT_TRUE(after.exifInfo);
        EXPECT_EQ(after.exifInfo->imageWidth, width);
        EXPECT_EQ(after.exifInfo->imageHeight, height);
        // Only the size fields changed.
        EXPECT_EQ(after.exifSection->content.size(), before.exifSection->content.size());
        EXPECT_EQ(after.exifInfo->cameraModel, before.exifInfo->cameraModel);
        EXPECT_EQ(after.exifInfo->tagCount, before.exifInfo->tagCount);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

namespace {

// The degrees of a rendered coordinate "D Degrees M Minutes S Seconds"; -1 when the
// text is not of that form.
double DegreesOf(const std::string& text)
{
    double d = 0, m = 0, sec = 0;
    if (std::sscanf(text.c_str(), "%lf Degrees %lf Minutes %lf Seconds", &d, &m, &sec) != 3)
        return -1;
    return d + m / 60 + sec / 3600;
}

const char* OrientationText(int32_t v)
{
    switch (v) {
    case 1: return "Normal";
    case 3: return "Rotated 180\xB0";
    case 6: return "CounterClockwise 90\xB0";
    case 8: return "Clockwise 90\xB0";
    default: return ""; // not in the table's list
    }
}

} // namespace

TEST(ExifCorpus, ListedValuesAgreeWithTheManifests)
{
    const auto files = AllFiles();
    if (!CorpusAvailable(files))
        GTEST_SKIP() << "corpus not found";
    int focal = 0, oriented = 0, located = 0;
    for (const CorpusFile& f : files) {
        if (!ExifSegmentLinked(f))
            continue;
        SCOPED_TRACE(f.name);
        const Json& exif = lenient::Member(f.record, "exif");
        TimgData data;
        data.ParseFile(f.path);
        ASSERT_TRUE(data.exifInfo);
        const TImageInfo& info = *data.exifInfo;

        if (lenient::Member(exif, "FocalLength").is_null()) {
            EXPECT_EQ(info.FindTagIndex("FocalLength"), -1);
        } else {
            const std::string text = info.GetTagText("FocalLength");
            ASSERT_TRUE(text.ends_with(" mm")) << text;
            EXPECT_NEAR(std::strtod(text.c_str(), nullptr), lenient::Number(exif, "FocalLength"), 0.005 + 1e-9) << text;
            ++focal;
        }
        if (lenient::Member(exif, "Orientation").is_null()) {
            EXPECT_EQ(info.FindTagIndex("Orientation"), -1);
        } else {
            const auto v = static_cast<int32_t>(lenient::Number(exif, "Orientation"));
            EXPECT_EQ(info.IntValueOf("Orientation"), v);
            EXPECT_EQ(info.GetTagText("Orientation"), OrientationText(v));
            ++oriented;
        }
        for (const char* name : {"GPSLatitude", "GPSLongitude"}) {
            if (lenient::Member(exif, name).is_null()) {
                EXPECT_EQ(info.FindTagIndex(name), -1) << name;
                continue;
            }
            const std::string text = info.GetTagText(name);
            // Whole seconds are shown: half a second of arc either way.
            EXPECT_NEAR(DegreesOf(text), std::fabs(lenient::Number(exif, name)), 0.5 / 3600 + 1e-9) << name << ": " << text;
            EXPECT_TRUE(SameStoredText(info.GetTagText(std::string(name) + "Ref"), lenient::Member(exif, std::string(name) + "Ref"), 1))
                << name;
            ++located;
        }
    }
    EXPECT_GT(focal, 40);
    EXPECT_GT(oriented, 40);
    EXPECT_GE(located, 2 * 15);
}

// The pipeline reads each file once and, when it drops the metadata, walks the EXIF
// directories without rendering: over the bytes already in memory, with the
// structure-only build value, the scan keeps the same sections and links, ends with the
// same status and captures the size fields that a read of the file with 255 does.
TEST(ExifCorpus, ReadOfBytesInMemoryWithoutRenderingKeepsTheScan)
{
    const auto files = AllFiles();
    if (!CorpusAvailable(files))
        GTEST_SKIP() << "corpus not found";
    int linked = 0;
    for (const CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        TimgData full;
        const bool fullResult = full.ParseFile(f.path);
        TimgData lean(BuildMode::StructureOnly);
        const bool leanResult = lean.ParseBytes(f.path, testsupport::ReadFileBytes(f.path));
        EXPECT_EQ(leanResult, fullResult);
        EXPECT_EQ(lean.errorText, full.errorText);
        ASSERT_EQ(lean.sections.size(), full.sections.size());
        for (size_t n = 0; n < full.sections.size(); ++n) {
            EXPECT_EQ(lean.sections[n].marker, full.sections[n].marker) << "section " << n;
            EXPECT_TRUE(lean.sections[n].content == full.sections[n].content) << "section " << n;
        }
        EXPECT_EQ(lean.IndexOf(lean.exifSection), full.IndexOf(full.exifSection));
        EXPECT_EQ(lean.IndexOf(lean.iptcSection), full.IndexOf(full.iptcSection));
        EXPECT_EQ(lean.IndexOf(lean.commentSection), full.IndexOf(full.commentSection));
        EXPECT_EQ(lean.IndexOf(lean.headerSection), full.IndexOf(full.headerSection));
        EXPECT_EQ(lean.sourceSize, full.sourceSize);
        ASSERT_EQ(lean.exifInfo != nullptr, full.exifInfo != nullptr);
        if (full.exifInfo) {
            ++linked;
            EXPECT_EQ(lean.exifInfo->imageWidth, full.exifInfo->imageWidth);
            EXPECT_EQ(lean.exifInfo->imageHeight, full.exifInfo->imageHeight);
            EXPECT_EQ(lean.exifInfo->widthValuePos, full.exifInfo->widthValuePos);
            EXPECT_EQ(lean.exifInfo->heightValuePos, full.exifInfo->heightValuePos);
            EXPECT_EQ(lean.exifInfo->tagCount, 0); // nothing listed
            EXPECT_TRUE(lean.exifInfo->traceText.empty());
        }
    }
    EXPECT_GT(linked, 50);
}
