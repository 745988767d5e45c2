// The metadata library as other programs take it: the reading interface of
// <varnotte/metadata.h> over the corpus, and a program of its own built against an
// install prefix with CMake and with pkg-config.
#include "childProcess.h"
#include "exifCorpus.h"
#include "imageInfo.h"
#include "imgData.h"
#include "iptcCore.h"
#include "testSupport.h"

#include <varnotte/metadata.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Every corpus file read through the interface gives what the library's own classes
// read, the same from its bytes as from its name.
TEST(MetadataLibrary, GivesWhatTheLibraryReadsForEveryCorpusFile)
{
    const auto all = exifcorpus::AllFiles();
    if (!exifcorpus::CorpusAvailable(all))
        GTEST_SKIP() << "corpus missing";
    int withTags = 0, withMakerNotes = 0, withIptc = 0;
    for (const exifcorpus::CorpusFile& f : all) {
        SCOPED_TRACE(f.name);
        TimgData data;
        const bool read = data.ParseFile(f.path);
        const varnotte::Metadata m = varnotte::Metadata::open(f.path);
        EXPECT_EQ(m.ok(), read);
        EXPECT_EQ(m.status(), data.errorText);
        const std::string bytes = ReadFileBytes(f.path);
        const SourceFormat format = FormatOfBytes(bytes);
        EXPECT_EQ(m.format(), format == SourceFormat::Jpeg   ? varnotte::Format::Jpeg
                              : format == SourceFormat::Tiff ? varnotte::Format::Tiff
                                                             : varnotte::Format::Unknown);

        const TImageInfo* info = data.exifInfo.get();
        ASSERT_EQ(m.tags().size(), info ? static_cast<size_t>(info->tagCount) : 0u);
        for (size_t i = 0; i < m.tags().size(); ++i) {
            const TTagEntry& e = info->tags[i];
            const varnotte::Tag& t = m.tags()[i];
            EXPECT_EQ(t.number, e.tagId);
            EXPECT_EQ(t.name, e.tagName);
            EXPECT_EQ(t.caption, e.caption);
            EXPECT_EQ(t.type, e.valueType);
            EXPECT_EQ(t.raw, e.rawBytes);
            EXPECT_EQ(t.text, e.valueText);
            EXPECT_EQ(t.makerNote, e.origin == 1);
        }
        withTags += !m.tags().empty();
        if (info && info->makerResult) {
            EXPECT_EQ(m.makerNoteMaker(), info->cameraMake);
            EXPECT_EQ(m.makerNoteLines(), TraceLines(info->makerTrace));
            withMakerNotes += !m.makerNoteLines().empty();
        } else {
            EXPECT_TRUE(m.makerNoteMaker().empty());
        }
        const std::vector<varnotte::IptcRecord> rows = IptcRecordsOf(data);
        ASSERT_EQ(m.iptc().size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(m.iptc()[i].record, rows[i].record);
            EXPECT_EQ(m.iptc()[i].dataset, rows[i].dataset);
            EXPECT_EQ(m.iptc()[i].name, rows[i].name);
            EXPECT_EQ(m.iptc()[i].value, rows[i].value);
        }
        withIptc += !rows.empty();
        EXPECT_EQ(m.comment().has_value(), data.commentSection != nullptr);

        const varnotte::Metadata fromBytes = varnotte::Metadata::fromBytes(bytes);
        EXPECT_EQ(fromBytes.ok(), m.ok());
        EXPECT_EQ(fromBytes.status(), m.status());
        ASSERT_EQ(fromBytes.tags().size(), m.tags().size());
        for (size_t i = 0; i < m.tags().size(); ++i)
            EXPECT_EQ(fromBytes.tags()[i].text, m.tags()[i].text) << m.tags()[i].name;
        EXPECT_EQ(fromBytes.makerNoteLines(), m.makerNoteLines());
        EXPECT_EQ(fromBytes.iptc().size(), m.iptc().size());
        EXPECT_EQ(fromBytes.comment(), m.comment());
    }
    EXPECT_GE(withTags, 50);
    EXPECT_GE(withMakerNotes, 20);
    EXPECT_GE(withIptc, 3);
}

// The numbers beside the texts: the first component of the stored value, as the
// manifest's reader gives it.
TEST(MetadataLibrary, NumericValuesAreTheStoredOnes)
{
    const auto all = exifcorpus::AllFiles();
    if (!exifcorpus::CorpusAvailable(all))
        GTEST_SKIP() << "corpus missing";
    int compared = 0;
    for (const exifcorpus::CorpusFile& f : all) {
        const Json& exif = lenient::Member(f.record, "exif");
        if (!lenient::Member(exif, "ExifVersion").is_string() || f.name.rfind("real/", 0) != 0)
            continue;
        SCOPED_TRACE(f.name);
        const varnotte::Metadata m = varnotte::Metadata::open(f.path);
        for (const char* name : {"Flash", "FocalLength", "Orientation"}) {
            const Json& expected = lenient::Member(exif, name);
            const varnotte::Tag* t = m.tag(name);
            if (!expected.is_number() || !t || t->makerNote)
                continue;
            ASSERT_TRUE(t->value.has_value()) << name;
            EXPECT_NEAR(*t->value, expected.get<double>(), 1e-6) << name;
            ++compared;
        }
    }
    EXPECT_GE(compared, 40);
    // Look-ups ignore case; texts have no number.
    const varnotte::Metadata canon = varnotte::Metadata::open((CorpusDir() / "real/exif-samples/Canon_40D.jpg").string());
    ASSERT_NE(canon.tag("make"), nullptr);
    EXPECT_EQ(canon.tag("MAKE"), canon.tag("Make"));
    EXPECT_FALSE(canon.tag("Make")->value.has_value());
    EXPECT_EQ(canon.tag("NoSuchTag"), nullptr);
}

TEST(MetadataLibrary, UnreadableFilesRaiseAndOtherFilesSayWhy)
{
    TempDir tmp;
    fs::create_directory(tmp.file("folder"));
    EXPECT_THROW(varnotte::Metadata::open(tmp.file("missing.jpg")), std::runtime_error);
    EXPECT_THROW(varnotte::Metadata::open(tmp.file("folder")), std::runtime_error);

    struct Row {
        const char* what;
        std::string bytes;
        varnotte::Format format;
    };
    const Row rows[] = {
        {"text", "plain text, no picture", varnotte::Format::Unknown},
        {"empty", "", varnotte::Format::Unknown},
        {"a JPEG file cut after its first marker", "\xFF\xD8\xFF", varnotte::Format::Jpeg},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFileBytes(tmp.file("f"), row.bytes);
        for (const varnotte::Metadata& m :
             {varnotte::Metadata::open(tmp.file("f")), varnotte::Metadata::fromBytes(row.bytes)}) {
            EXPECT_EQ(m.format(), row.format);
            EXPECT_TRUE(m.tags().empty());
            EXPECT_TRUE(m.iptc().empty());
            if (row.format == varnotte::Format::Unknown) {
                EXPECT_FALSE(m.ok());
                EXPECT_FALSE(m.status().empty());
            }
        }
    }
}

// The example of docs/examples, built against the dev component installed into a
// prefix of its own, once with find_package and once with pkg-config, and run.
TEST(MetadataLibrary, ExampleBuildsAgainstAnInstallPrefixWithCMakeAndPkgConfig)
{
    if (SanitizerBuild)
        GTEST_SKIP() << "the example links the plain library";
    const fs::path photo = CorpusDir() / "real/exiftool/Canon.jpg";
    const fs::path iptcPhoto = CorpusDir() / "real/exiftool/IPTC.jpg";
    VARNOTTE_REQUIRE(fs::exists(photo) && fs::exists(iptcPhoto), "corpus missing at " << CorpusDir());
    const std::string pkgConfig = FindTool("pkg-config");
    VARNOTTE_REQUIRE(!pkgConfig.empty(), "pkg-config is not installed");

    TempDir tmp;
    const std::string prefix = tmp.file("prefix");
    const ChildResult installed = RunProgram(
        VARNOTTE_CMAKE, {"--install", VARNOTTE_BUILD_DIR, "--prefix", prefix, "--component", "dev"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    for (const char* file : {"include/varnotte/metadata.h", "include/varnotte/version.h"})
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(prefix + "/bin")) << "the dev component holds no programs";

    const std::string example = VARNOTTE_SOURCE_DIR "/docs/examples";
    const ChildResult configured = RunProgram(
        VARNOTTE_CMAKE, {"-S", example, "-B", tmp.file("cmake-build"), "-DCMAKE_PREFIX_PATH=" + prefix,
                         "-DCMAKE_CXX_COMPILER=" VARNOTTE_CXX_COMPILER, "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const ChildResult cmakeBuilt = RunProgram(VARNOTTE_CMAKE, {"--build", tmp.file("cmake-build")});
    ASSERT_EQ(cmakeBuilt.status, 0) << cmakeBuilt.out << cmakeBuilt.err;

    // pkg-config finds the library from the prefix's own .pc file; the example asks
    // for C++17 only.
    const ChildResult pkgBuilt = RunProgram(
        "/bin/sh",
        {"-c", "PKG_CONFIG_PATH=\"$1\" PKG_CONFIG_LIBDIR=/nonexistent; export PKG_CONFIG_PATH PKG_CONFIG_LIBDIR; "
               "\"$2\" -std=c++17 \"$3/readexif.cpp\" $(\"$4\" --cflags --libs varnotte-metadata) -o \"$5\"",
         "sh", prefix + "/" VARNOTTE_INSTALL_LIBDIR "/pkgconfig", VARNOTTE_CXX_COMPILER, example, pkgConfig,
         tmp.file("readexif-pkg")});
    ASSERT_EQ(pkgBuilt.status, 0) << pkgBuilt.out << pkgBuilt.err;

    std::string firstOutput;
    for (const std::string& program : {tmp.file("cmake-build/readexif"), tmp.file("readexif-pkg")}) {
        SCOPED_TRACE(program);
        const ChildResult run = RunProgram(program, {photo.string(), iptcPhoto.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("varnotte-metadata " VARNOTTE_VERSION " (headers " VARNOTTE_VERSION ")\n", 0), 0u)
            << run.out;
        for (const char* line : {"\nMake = Canon\n", "\nModel = Canon EOS DIGITAL REBEL\n",
                                 "\nExposureTime = 4/1 sec [4]\n", "\nmaker note (Canon):\n  Self Timer = ",
                                 "\nIPTC 2:25 Keywords = ExifTool,Test,IPTC\n", "\nIPTC 2:90 City = Kingston\n"})
            EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
        if (firstOutput.empty())
            firstOutput = run.out;
        else
            EXPECT_EQ(run.out, firstOutput) << "both builds read alike";
    }
    const ChildResult missing = RunProgram(tmp.file("readexif-pkg"), {tmp.file("missing.jpg")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.jpg"), std::string::npos) << missing.err;
}

} // namespace
