// varnotte-cli --show-metadata: what it prints as plain text and as JSON.
#include "exifCorpus.h"
#include "exifTestBuilder.h"
#include "manifestJson.h"
#include "childProcess.h"
#include "jpegInspect.h"
#include "testSupport.h"

#include <gtest/gtest.h>


using namespace exiftest;

namespace {

using CliRun = testsupport::ChildResult;

CliRun RunCli(const std::vector<std::string>& args, const testsupport::TempDir& dir)
{
    return testsupport::RunProgram(testsupport::CliPath(), args, dir.path().string());
}

// A JPEG with a comment, an XMP segment, then EXIF data whose texts are Windows-1252 ("Caf\xE9"),
// UTF-8 ("Gr\xC3\xBC\xC3\x9F" = "Grüß") and the table's own "°".
std::string SampleJpeg()
{
    TiffBuilder b(false);
    b.AddAscii(0, 0x010E, "Gr\xC3\xBC\xC3\x9F \"quoted\"\ttab");
    b.AddAscii(0, 0x010F, "Caf\xE9");
    b.AddShort(0, 0x0112, 3);
    const std::string exif = ExifContent(b.Build());
    const std::string xmp("\xFF\xE1\x00\x23http://ns.adobe.com/xap/1.0/\0<x/>", 37);
    return std::string("\xFF\xD8\xFF\xFE\x00\x06note", 10) + xmp + "\xFF\xE1" + exif +
           std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\xFF\xD9", 12);
}

const Json* TagNamed(const Json& report, const std::string& name)
{
    for (const Json& t : report.at("tags"))
        if (t.at("name") == name)
            return &t;
    return nullptr;
}

} // namespace

TEST(ShowMetadata, JsonReportOfAFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("sample.jpg");
    testsupport::WriteFileBytes(path, SampleJpeg());
    const CliRun run = RunCli({"--show-metadata", "--json", path}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json doc = Json::parse(run.out);
    ASSERT_EQ(doc.size(), 1u);
    const Json& r = doc[0];
    EXPECT_EQ(r.at("path"), path);
    EXPECT_EQ(r.at("read"), true);
    EXPECT_EQ(r.at("status"), "<none>");

    const Json& segments = r.at("segments");
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].at("marker"), "COM");
    EXPECT_EQ(segments[0].at("link"), "comment");
    EXPECT_EQ(segments[0].at("length"), 6);
    EXPECT_EQ(segments[1].at("marker"), "APP1"); // XMP first: not taken for the EXIF
    EXPECT_EQ(segments[1].at("link"), "");
    EXPECT_EQ(segments[2].at("marker"), "APP1");
    EXPECT_EQ(segments[2].at("link"), "exif");

    EXPECT_EQ(r.at("exif").at("cameraMake"), "Caf\xC3\xA9");
    const Json* make = TagNamed(r, "Make");
    ASSERT_TRUE(make);
    EXPECT_EQ((*make).at("value"), "Caf\xC3\xA9"); // Windows-1252 bytes shown as UTF-8
    EXPECT_EQ((*make).at("text"), "Caf\xC3\xA9");
    EXPECT_EQ((*make).at("tagId"), "0x010F");
    const Json* orientation = TagNamed(r, "Orientation");
    ASSERT_TRUE(orientation);
    EXPECT_EQ((*orientation).at("value"), 3);
    EXPECT_EQ((*orientation).at("text"), "Rotated 180\xC2\xB0");
    const Json* description = TagNamed(r, "ImageDescription");
    ASSERT_TRUE(description);
    EXPECT_EQ((*description).at("caption"), "Image Description");
    // Valid UTF-8 stays as it is; the tab was shown as "." by the library itself.
    EXPECT_EQ((*description).at("text"), "Gr\xC3\xBC\xC3\x9F \"quoted\".tab");
    EXPECT_EQ((*description).at("value"), "Gr\xC3\xBC\xC3\x9F \"quoted\"\ttab"); // as stored

    const Json& trace = r.at("trace");
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[1], "Make = Caf\xC3\xA9");
    EXPECT_EQ(r.at("makerNotes"), Json::array());
}

TEST(ShowMetadata, PlainTextReportAndMissingFiles)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("sample.jpg");
    testsupport::WriteFileBytes(path, SampleJpeg());
    const std::string text = dir.file("readme.jpg");
    testsupport::WriteFileBytes(text, "not a JPEG");
    const CliRun run = RunCli({path, "--show-metadata", dir.file("missing.jpg"), text}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.jpg: no such file"), std::string::npos) << run.err;
    const std::string expectedHead = "File: " + path + "\nStatus: <none>\nSegments:\n  1  FFFE  length 6  comment\n"
                                     "  2  FFE1  length 35\n  3  FFE1  length " +
                                     std::to_string(SampleJpeg().size() - 24 - 37) + "  exif\n";
    EXPECT_EQ(run.out.substr(0, expectedHead.size()), expectedHead);
    EXPECT_NE(run.out.find("\nTags:\n  ImageDescription | Image Description | Gr\xC3\xBC\xC3\x9F \"quoted\".tab\n"
                           "  Make | Make | Caf\xC3\xA9\n  Orientation | Orientation | Rotated 180\xC2\xB0\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nTrace:\n  Image Description = "), std::string::npos);
    // The text file is reported too, as not read.
    EXPECT_NE(run.out.find("\n\nFile: " + text + "\nStatus: Not an EXIF file (not read)\nSegments:\n"),
              std::string::npos)
        << run.out;
}

TEST(ShowMetadata, WrongCalls)
{
    testsupport::TempDir dir;
    EXPECT_EQ(RunCli({"--show-metadata"}, dir).status, 2);
    const CliRun option = RunCli({"--show-metadata", "--quality", "5", "x.jpg"}, dir);
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("--quality"), std::string::npos);
    const CliRun help = RunCli({"--help"}, dir);
    EXPECT_NE(help.out.find("--show-metadata"), std::string::npos);
}

TEST(ShowMetadata, JsonOfTheWholeCorpusIsValid)
{
    const auto files = exifcorpus::AllFiles();
    if (!exifcorpus::CorpusAvailable(files))
        GTEST_SKIP() << "corpus not found";
    testsupport::TempDir dir;
    std::vector<std::string> args = {"--json", "--show-metadata"};
    for (const auto& f : files)
        args.push_back(f.path);
    const CliRun run = RunCli(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json doc = Json::parse(run.out);
    ASSERT_EQ(doc.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const Json& r = doc[i];
        EXPECT_EQ(r.at("path"), files[i].path);
        // Files with EXIF data list their tags; a damaged one at least its status.
        if (exifcorpus::ExifSegmentLinked(files[i])) {
            EXPECT_FALSE(r.at("tags").empty()) << files[i].name;
        }
        EXPECT_FALSE(r.at("status").get<std::string>().empty()) << files[i].name;
    }
}

TEST(ShowMetadata, QualityEstimateOfEachJpeg)
{
    testsupport::TempDir dir;
    const std::string standard = dir.file("q70.jpg");
    testsupport::WriteFileBytes(standard, testsupport::EncodeWithLibjpeg(testsupport::MakeTestPicture(16, 16), {.quality = 70}));
    // The same file with one luminance entry moved off libjpeg's scale.
    std::string own = testsupport::ReadFileBytes(standard);
    const size_t dqt = own.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    own[dqt + 5 + 30] = static_cast<char>(own[dqt + 5 + 30] + 4);
    const std::string tweaked = dir.file("own.jpg");
    testsupport::WriteFileBytes(tweaked, own);
    const std::string noFrame = dir.file("sample.jpg");
    testsupport::WriteFileBytes(noFrame, SampleJpeg());

    const CliRun text = RunCli({"--show-metadata", standard, tweaked, noFrame}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("JPEG quality: 70 (libjpeg's standard table, scaled)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("JPEG quality: about 70 (a table of its own"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("JPEG quality:", text.out.find("File: " + noFrame)), std::string::npos);

    const CliRun json = RunCli({"--show-metadata", "--json", standard, tweaked, noFrame}, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0].at("quality").at("estimate"), 70);
    EXPECT_EQ(doc[0].at("quality").at("standardTable"), true);
    EXPECT_EQ(doc[1].at("quality").at("estimate"), 70);
    EXPECT_EQ(doc[1].at("quality").at("standardTable"), false);
    EXPECT_TRUE(doc[2].at("quality").is_null());
}
