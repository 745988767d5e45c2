// Corpus JPEG files with IPTC data: the list parsed from the container's APP13
// section holds the datasets the manifest records, with their names and values.
#include "imgData.h"
#include "iptcCore.h"
#include "manifestJson.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Expected {
    uint16_t record = 0;
    uint16_t dataset = 0;
    std::string name;
    std::string value;
};

// Manifest names of record-1 datasets whose numbers also occur in record 2.
const std::set<std::string> EnvelopeNames = {"CodedCharacterSet", "EnvelopeRecordVersion", "Destination",
                                             "FileFormat",        "FileVersion",           "ServiceIdentifier",
                                             "EnvelopeNumber",    "ProductID",             "EnvelopePriority",
                                             "DateSent",          "TimeSent"};

// Record-2 dates and times: the manifest writes them with ":" separators, the
// file holds the bare digits.
const std::set<int> DateTimeDatasets = {30, 35, 37, 38, 47, 55, 60, 62, 63};

// A string's bytes, or a whole number in decimal (the manifest gives "Urgency" as 8).
std::string ScalarText(const Json& v)
{
    if (v.is_number()) {
        const double number = v.get<double>();
        EXPECT_EQ(number, static_cast<double>(static_cast<long long>(number)));
        return std::to_string(static_cast<long long>(number));
    }
    return lenient::Text(v);
}

std::string NameOf(uint16_t record, uint16_t dataset)
{
    for (const TTagRow& row : IptcDatasets)
        if (row.recordNumber == record && row.tagId == dataset && row.tagName != "SKIP")
            return std::string(row.tagName);
    return "Custom_" + std::to_string(dataset);
}

// The records the list should start with: one per record-2/8 dataset in file
// order, the repeatable ones joined with "," into their first occurrence.
std::vector<Expected> ExpectedRecords(const Json& entry)
{
    // Manifest values by dataset number (record-2 ones), in order.
    std::map<int, std::vector<std::string>> values;
    for (const Json& d : lenient::Items(entry, "iptc_datasets")) {
        if (EnvelopeNames.count(lenient::Text(d, "name")))
            continue;
        auto& list = values[static_cast<int>(lenient::Number(d, "dataset"))];
        const Json& value = lenient::Member(d, "value");
        if (value.is_array())
            for (const Json& item : value)
                list.push_back(ScalarText(item));
        else
            list.push_back(ScalarText(value));
    }

    std::vector<Expected> out;
    std::map<int, size_t> used;
    for (const Json& raw : lenient::Items(entry, "iptc_datasets_raw")) {
        const auto record = raw.at(0).get<uint16_t>();
        const auto dataset = raw.at(1).get<uint16_t>();
        const auto length = raw.at(2).get<size_t>();
        if ((record != 2 && record != 8) || dataset == 0)
            continue;
        const std::vector<std::string>& candidates = values[dataset];
        const size_t k = used[dataset]++;
        EXPECT_LT(k, candidates.size()) << "manifest lacks a value for 2:" << dataset;
        std::string value = k < candidates.size() ? candidates[k] : std::string();
        if (DateTimeDatasets.count(dataset))
            std::erase(value, ':');
        EXPECT_EQ(value.size(), length) << "manifest value of " << record << ":" << dataset << " is not the stored text";

        const std::string name = NameOf(record, dataset);
        if (IsRepeatableDataset(dataset)) {
            auto it = std::find_if(out.begin(), out.end(), [&](const Expected& e) { return e.name == name; });
            if (it != out.end()) {
                it->value += "," + value;
                continue;
            }
        }
        out.push_back({record, dataset, name, value});
    }
    return out;
}

bool IsJpegName(const std::string& path)
{
    const std::string ext = fs::path(path).extension().string();
    return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

} // namespace

TEST(IptcCorpus, ListsTheDatasetsTheManifestRecords)
{
    const fs::path corpus = testsupport::CorpusDir();
    VARNOTTE_REQUIRE(fs::exists(corpus / "real" / "manifest.json"), "corpus missing at " << corpus);


    std::vector<std::string> compared;
    for (const char* folder : {"real", "synthetic"}) {
        const Json records = Json::parse(testsupport::ReadFileBytes((corpus / folder / "manifest.json").string()));
        for (const Json& entry : records) {
            const std::string rel = std::string(folder) + "/" + entry.at("path").get<std::string>();
            if (!IsJpegName(rel) || !lenient::IsTrue(entry, "has_app13_photoshop") ||
                lenient::Items(entry, "iptc_datasets_raw").empty())
                continue;
            SCOPED_TRACE(rel);

            TimgData data;
            data.ParseFile((corpus / rel).string());
            ASSERT_NE(data.iptcSection, nullptr);
            ASSERT_NE(data.iptcInfo, nullptr);
            TIPTCdata& list = *data.iptcInfo;
            list.ParseContent(data.iptcSection->content);

            const std::vector<Expected> expected = ExpectedRecords(entry);
            // The walk reads on after the IPTC block, so further records may follow.
            ASSERT_GE(list.RecordCount(), static_cast<int32_t>(expected.size()));
            for (size_t i = 0; i < expected.size(); ++i) {
                const TTagEntry got = list.RecordAt(static_cast<int32_t>(i));
                EXPECT_EQ(got.recordNumber, expected[i].record) << "record " << i;
                EXPECT_EQ(got.tagId, expected[i].dataset) << "record " << i;
                EXPECT_EQ(got.tagName, expected[i].name) << "record " << i;
                EXPECT_EQ(got.valueText, expected[i].value) << "record " << i;
            }
            for (int32_t i = static_cast<int32_t>(expected.size()); i < list.RecordCount(); ++i)
                ADD_FAILURE() << "unexpected record " << list.RecordAt(i).tagName << " = \""
                              << list.RecordAt(i).valueText << "\"";
            compared.push_back(rel);
        }
    }
    // The corpus holds nine JPEG files with IPTC datasets, one of them behind more than
    // twenty other segments.
    EXPECT_EQ(compared.size(), 9u) << ::testing::PrintToString(compared);
}
