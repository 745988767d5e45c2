// The IPTC records of a container as rows for the metadata views.
#include "imgData.h"
#include "iptcCore.h"
#include "iptcFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using testsupport::IptcDataset;

TEST(IptcRows, RowsOfTheContainersApp13Section)
{
    testsupport::TempDir dir;
    const std::string content = testsupport::App13Content(
        IptcDataset(2, 0, "\x00\x04"s) + IptcDataset(2, 25, "a") + IptcDataset(2, 116, "(c) \xA9") +
        IptcDataset(2, 25, "b") + IptcDataset(2, 200, "x") + IptcDataset(8, 10, "S"));
    const std::string withIptc = dir.file("a.jpg");
    const std::string without = dir.file("b.jpg");
    testsupport::WriteFileBytes(withIptc, testsupport::JpegWithApp13(&content));
    testsupport::WriteFileBytes(without, testsupport::JpegWithApp13(nullptr));

    TimgData data;
    ASSERT_TRUE(data.ParseFile(withIptc));
    const std::vector<varnotte::IptcRecord> rows = IptcRecordsOf(data);
    ASSERT_EQ(rows.size(), 4u);
    struct Want {
        int record, dataset;
        const char* name;
        const char* caption;
        std::string value;
    };
    const Want want[] = {{2, 25, "Keywords", "Keywords", "a,b"},
                         {2, 116, "Copyright", "Copyright Notice", "(c) \xA9"},
                         {2, 200, "Custom_200", "Custom_200", "x"},
                         {8, 10, "Subfile", "Subfile", "S"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].record, want[i].record);
        EXPECT_EQ(rows[i].dataset, want[i].dataset);
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].caption, want[i].caption);
        EXPECT_EQ(rows[i].value, want[i].value);
    }
    // The container's own list holds them; the section stays as read.
    ASSERT_NE(data.iptcInfo, nullptr);
    EXPECT_EQ(data.iptcInfo->RecordCount(), 4);
    EXPECT_EQ(data.iptcSection->content, content);
    // Asking twice gives the same rows, not a list parsed on top of itself.
    EXPECT_EQ(IptcRecordsOf(data).size(), 4u);

    TimgData plain;
    plain.ParseFile(without);
    EXPECT_TRUE(IptcRecordsOf(plain).empty());
    EXPECT_EQ(plain.iptcInfo, nullptr);
}
