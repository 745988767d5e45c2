// varnotte-cli --show-metadata: the IPTC records of a file's APP13 segment, as
// plain text and as JSON.
#include "iptcFixtures.h"
#include "manifestJson.h"
#include "childProcess.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>


using namespace std::string_literals;

namespace {

using CliRun = testsupport::ChildResult;

CliRun RunCli(const std::vector<std::string>& args, const testsupport::TempDir& dir)
{
    return testsupport::RunProgram(testsupport::CliPath(), args, dir.path().string());
}

} // namespace

TEST(ShowMetadataIptc, CorpusFileWithIptcAsTextAndJson)
{
    const std::filesystem::path file = testsupport::CorpusDir() / "synthetic" / "all_metadata.jpg";
    VARNOTTE_REQUIRE(std::filesystem::exists(file), "corpus missing: " << file);
    testsupport::TempDir dir;

    const CliRun text = RunCli({"--show-metadata", file.string()}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nIPTC records:\n"
                            "  2:5  ObjectName | Object name | Synthetic title\n"
                            "  2:25  Keywords | Keywords | alpha,beta,gamma\n"
                            "  2:80  ByLine | ByLine | Corpus Maker\n"
                            "  2:90  City | City | Lyon\n"
                            "  2:101  LocationName | Country/Primary Location Name | France\n"
                            "  2:116  Copyright | Copyright Notice | (c) nobody\n"
                            "  2:120  ImageCaption | Image caption | A caption written by exiftool\n"),
              std::string::npos)
        << text.out;

    const CliRun json = RunCli({"--json", "--show-metadata", file.string()}, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    ASSERT_EQ(doc.size(), 1u);
    const Json& iptc = doc[0].at("iptc");
    ASSERT_TRUE(iptc.is_array());
    ASSERT_EQ(iptc.size(), 7u);
    EXPECT_EQ(iptc[1].at("dataset"), "2:25");
    EXPECT_EQ(iptc[1].at("name"), "Keywords");
    EXPECT_EQ(iptc[1].at("caption"), "Keywords");
    EXPECT_EQ(iptc[1].at("value"), "alpha,beta,gamma");
    EXPECT_EQ(iptc[4].at("dataset"), "2:101");
    EXPECT_EQ(iptc[4].at("caption"), "Country/Primary Location Name");
    EXPECT_EQ(iptc[6].at("value"), "A caption written by exiftool");
}

TEST(ShowMetadataIptc, NoSegmentEmptySegmentAndOddBytes)
{
    testsupport::TempDir dir;
    const std::string none = dir.file("none.jpg");
    const std::string empty = dir.file("empty.jpg");
    const std::string odd = dir.file("odd.jpg");
    const std::string emptyContent = testsupport::App13Content("");
    // Windows-1252 text, a control byte and a quote; and an unknown dataset.
    const std::string oddContent = testsupport::App13Content(testsupport::IptcDataset(2, 120, "Caf\xE9 \"a\"\x01z") +
                                                             testsupport::IptcDataset(2, 221, "x"));
    testsupport::WriteFileBytes(none, testsupport::JpegWithApp13(nullptr));
    testsupport::WriteFileBytes(empty, testsupport::JpegWithApp13(&emptyContent));
    testsupport::WriteFileBytes(odd, testsupport::JpegWithApp13(&oddContent));

    const CliRun json = RunCli({"--show-metadata", "--json", none, empty, odd}, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_TRUE(doc[0].at("iptc").is_null()) << json.out;
    EXPECT_EQ(doc[1].at("iptc"), Json::array());
    const Json& rows = doc[2].at("iptc");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("value"), "Caf\xC3\xA9 \"a\"\x01z");
    EXPECT_EQ(rows[1].at("dataset"), "2:221");
    EXPECT_EQ(rows[1].at("name"), "Custom_221");
    EXPECT_EQ(rows[1].at("caption"), "Custom_221");

    const CliRun text = RunCli({"--show-metadata", none, odd}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    const size_t second = text.out.find("\n\nFile: " + odd);
    ASSERT_NE(second, std::string::npos) << text.out;
    EXPECT_EQ(text.out.substr(0, second).find("IPTC records:"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nIPTC records:\n  2:120  ImageCaption | Image caption | Caf\xC3\xA9 \"a\".z\n"
                            "  2:221  Custom_221 | Custom_221 | x\n",
                            second),
              std::string::npos)
        << text.out;
}
