// The IPTC record list: parsing APP13 contents, look-ups and edits, storage growth,
// reloading through the container, and the written file keeping the segment as read.
#include "imgData.h"
#include "iptcCore.h"
#include "iptcFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

using testsupport::App13Content;

std::string Dataset(int record, int dataset, const std::string& data)
{
    return testsupport::IptcDataset(record, dataset, data);
}

std::string WithLength(const std::string& body) { return testsupport::WithSegmentLength(body); }

struct Rec {
    std::string name;
    std::string value;
    bool operator==(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rec& r) { return os << r.name << "=\"" << r.value << "\""; }

std::vector<Rec> Records(const TIPTCdata& list)
{
    std::vector<Rec> out;
    for (int32_t i = 0; i < list.RecordCount(); ++i) {
        const TTagEntry e = list.RecordAt(i);
        out.push_back({e.tagName, e.valueText});
    }
    return out;
}

TTagEntry Entry(uint16_t tagId, const std::string& name)
{
    TTagEntry e;
    e.recordNumber = 2;
    e.tagId = tagId;
    e.tagName = name;
    return e;
}

bool IsEmptyEntry(const TTagEntry& e)
{
    return e.origin == 0 && e.valueType == 0 && e.recordNumber == 0 && e.tagId == 0 && e.tagName.empty() &&
           e.caption.empty() && e.valueCodes.empty() && e.valueText.empty() && e.rawBytes.empty() &&
           e.rawStart == 0 && e.formatText.empty() && e.rawLength == 0 && e.renderProc == nullptr;
}

// A block that exercises the parse rules at once.
const std::string MixedBlock = Dataset(2, 0, "\x00\x04"s)   // record version: never listed
                               + Dataset(2, 5, "Title")     // known, not repeatable
                               + Dataset(2, 25, "a")        // Keywords ...
                               + Dataset(2, 25, "b")        // ... joined
                               + Dataset(2, 25, "")         // empty: value stays
                               + Dataset(2, 221, "xyz")     // unknown: generated name
                               + Dataset(8, 20, "gone")     // repeatable number, no row: dropped
                               + Dataset(8, 25, "gone too") // likewise
                               + Dataset(1, 90, "\x1B%G")   // other record: skipped
                               + Dataset(3, 5, "nope")      // other record: skipped
                               + Dataset(8, 10, "S1")       // the one known record-8 dataset
                               + Dataset(2, 90, "Lyon")     // City twice: two records
                               + Dataset(2, 90, "Paris")
                               + Dataset(2, 20, "one")      // SuppCategory: repeatable
                               + Dataset(2, 20, "two");

TEST(IptcParse, MixedBlockGivesNamedJoinedAndGeneratedRecords)
{
    TIPTCdata list(nullptr);
    list.ParseContent(App13Content(MixedBlock));

    const std::vector<Rec> expected = {
        {"ObjectName", "Title"}, {"Keywords", "a,b"}, {"Custom_221", "xyz"}, {"Subfile", "S1"},
        {"City", "Lyon"},        {"City", "Paris"},   {"SuppCategory", "one,two"},
    };
    EXPECT_EQ(Records(list), expected);

    // Every field a record carries, for a table row, a generated entry and record 8.
    struct FieldCase {
        int32_t index;
        uint16_t record, dataset;
        const char* caption;
        int32_t rawLength;
    };
    for (const FieldCase& c : {FieldCase{0, 2, 5, "Object name", 64}, FieldCase{1, 2, 25, "Keywords", 64},
                               FieldCase{2, 2, 221, "Custom_221", 64}, FieldCase{3, 8, 10, "Subfile", 2},
                               FieldCase{4, 2, 90, "City", 32}, FieldCase{6, 2, 20, "Supplemental category", 32}}) {
        SCOPED_TRACE(c.index);
        const TTagEntry e = list.RecordAt(c.index);
        EXPECT_EQ(e.recordNumber, c.record);
        EXPECT_EQ(e.tagId, c.dataset);
        EXPECT_EQ(e.caption, c.caption);
        EXPECT_EQ(e.rawLength, c.rawLength);
        // Nothing else is set on a dataset record.
        TTagEntry rest = e;
        rest.recordNumber = rest.tagId = 0;
        rest.tagName = rest.caption = rest.valueText = "";
        rest.rawLength = 0;
        EXPECT_TRUE(IsEmptyEntry(rest));
    }
}

TEST(IptcParse, StartPointLengthsAndEndOfContent)
{
    // A dataset placed before the start point, to show where the search begins.
    const std::string decoy = Dataset(2, 5, "ZZ");
    struct Case {
        const char* what;
        std::string content;
        std::vector<Rec> expected;
    };
    const std::vector<Case> cases = {
        {"no signature: search from byte 13, a dataset at byte 3 is ignored",
         WithLength(decoy + "xyz" + Dataset(2, 5, "Good") + Dataset(2, 90, "Rome")),
         {{"ObjectName", "Good"}, {"City", "Rome"}}},
        {"signature later in the content: search from behind it, not from byte 13",
         WithLength("0123456789" + decoy + "Photoshop 3.0" + Dataset(2, 5, "Good")),
         {{"ObjectName", "Good"}}},
        {"bytes between signature and block are passed over up to the first 0x1C with 2 or 8",
         WithLength("Photoshop 3.0\0\x1C\x01\x1C\x03junk"s + Dataset(8, 10, "S")),
         {{"Subfile", "S"}}},
        {"a length running past the end gives the bytes up to the end, and the walk ends",
         App13Content(Dataset(2, 90, "Lyon") + "\x1C\x02\x78\x00\x64short"s),
         {{"City", "Lyon"}, {"ImageCaption", "short"}}},
        {"a length just past the end by one byte",
         App13Content(Dataset(2, 5, "T") + "\x1C\x02\x5A\x00\x05Oslo"s),
         {{"ObjectName", "T"}, {"City", "Oslo"}}},
        {"a header cut after three bytes is not read",
         App13Content(Dataset(2, 5, "T") + "\x1C\x02\x5A\x00"s),
         {{"ObjectName", "T"}}},
        {"zero-length data of a known dataset is listed with an empty value",
         App13Content(Dataset(2, 10, "")),
         {{"Urgency", ""}}},
        {"no 0x1C followed by 2 or 8 at all", App13Content("\x1C\x01\x5A\x00\x01x"s), {}},
        {"content shorter than the start point", "\x00\x0A\x1C\x02\x05\x00\x01x\x00\x00"s, {}},
        {"empty content", "", {}},
        {"signature at the very end", WithLength("Photoshop 3.0"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TIPTCdata list(nullptr);
        list.ParseContent(c.content);
        EXPECT_EQ(Records(list), c.expected);
        EXPECT_EQ(list.HasRecords(), !c.expected.empty());
    }
}

TEST(IptcParse, EachParseStartsFromAnEmptyList)
{
    TIPTCdata list(nullptr);
    list.ParseContent(App13Content(MixedBlock));
    ASSERT_EQ(list.RecordCount(), 7);
    list.ParseContent(App13Content(Dataset(2, 25, "only")));
    EXPECT_EQ(Records(list), (std::vector<Rec>{{"Keywords", "only"}}));
    EXPECT_TRUE(IsEmptyEntry(list.records[1]));
}

TEST(IptcParse, ParallelParsesOnSeparateListsDoNotDisturbEachOther)
{
    // Each thread parses its own content many times; a buffer shared between
    // lists would let one thread's bytes show up in another's records.
    constexpr int Threads = 4;
    std::atomic<int> wrong{0};
    std::latch ready(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([t, &wrong, &ready] {
            const std::string mine = "thread-" + std::to_string(t) + std::string(static_cast<size_t>(50 * t), 'x');
            std::string block;
            for (int k = 0; k < 40; ++k)
                block += Dataset(2, 25, mine) + Dataset(2, 5, mine);
            const std::string content = App13Content(block);
            TIPTCdata list(nullptr);
            // Start together so that the parses overlap.
            ready.arrive_and_wait();
            for (int round = 0; round < 1500; ++round) {
                list.ParseContent(content);
                if (list.RecordCount() != 41 || list.ValueOf("ObjectName", "") != mine ||
                    list.RecordAt(0).valueText.size() != 40 * mine.size() + 39 ||
                    list.RecordAt(40).valueText != mine)
                    ++wrong;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
}

class IptcEdits : public ::testing::Test {
protected:
    TIPTCdata list{nullptr};
    void SetUp() override
    {
        list.ParseContent(App13Content(Dataset(2, 5, "Title") + Dataset(2, 25, "a") + Dataset(2, 25, "b") +
                                       Dataset(2, 90, "Lyon") + Dataset(2, 90, "Paris") + Dataset(2, 116, "(c)")));
        ASSERT_EQ(Records(list), (std::vector<Rec>{{"ObjectName", "Title"},
                                                   {"Keywords", "a,b"},
                                                   {"City", "Lyon"},
                                                   {"City", "Paris"},
                                                   {"Copyright", "(c)"}}));
    }
};

TEST_F(IptcEdits, LookupsIgnoreAsciiCaseOnly)
{
    for (const char* name : {"Keywords", "KEYWORDS", "keywords", "kEyWoRdS"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(list.FindByName(name), 1);
        EXPECT_EQ(DatasetRowOf(name), 11);
        EXPECT_EQ(list.ValueOf(name, "none"), "a,b");
    }
    // Bytes outside a to z compare exactly; a prefix or a longer name does not match.
    for (const char* name : {"Keyword", "Keywordss", "K\xC9YWORDS", "Keywords ", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(list.FindByName(name), -1);
        EXPECT_EQ(DatasetRowOf(name), -1);
        EXPECT_EQ(list.ValueOf(name, "none"), "none");
    }
    EXPECT_EQ(DatasetRowOf("skip"), 0);
    EXPECT_EQ(DatasetRowOf("subfile"), 48);
    // The first of two records answers.
    EXPECT_EQ(list.FindByName("city"), 2);
    EXPECT_EQ(list.ValueOf("City", "none"), "Lyon");
}

TEST_F(IptcEdits, DeleteByNameRemovesOnlyTheFirstMatchAndKeepsOrder)
{
    list.DeleteByName("CITY");
    EXPECT_EQ(Records(list), (std::vector<Rec>{{"ObjectName", "Title"},
                                               {"Keywords", "a,b"},
                                               {"City", "Paris"},
                                               {"Copyright", "(c)"}}));
    EXPECT_EQ(list.ValueOf("City", "none"), "Paris");

    list.DeleteByName("NoSuchName");
    EXPECT_EQ(list.RecordCount(), 4);

    list.DeleteByName("ObjectName");
    list.DeleteByName("City");
    list.DeleteByName("City");
    EXPECT_EQ(Records(list), (std::vector<Rec>{{"Keywords", "a,b"}, {"Copyright", "(c)"}}));
    EXPECT_TRUE(IsEmptyEntry(list.RecordAt(2)));
}

TEST_F(IptcEdits, StoreValue)
{
    // Neither in the list nor in the table: nothing changes.
    EXPECT_EQ(list.StoreValue("NoSuchName", "x"), -1);
    EXPECT_EQ(list.StoreValue("Custom_221", "x"), -1);
    EXPECT_EQ(list.RecordCount(), 5);

    // In the list: the first match takes a non-empty value; an empty one leaves it.
    EXPECT_EQ(list.StoreValue("city", "Rome"), 2);
    EXPECT_EQ(list.StoreValue("ObjectName", ""), 0);
    EXPECT_EQ(list.ValueOf("ObjectName", ""), "Title");

    // In the table only: a copy of the row is added, even with an empty value.
    EXPECT_EQ(list.StoreValue("urgency", ""), 5);
    const TTagEntry added = list.RecordAt(5);
    EXPECT_EQ(added.tagName, "Urgency");
    EXPECT_EQ(added.tagId, 10);
    EXPECT_EQ(added.recordNumber, 2);
    EXPECT_EQ(added.rawLength, 1);
    EXPECT_EQ(added.valueText, "");

    // The "SKIP" row has dataset number 0: nothing is added, the last index answers.
    EXPECT_EQ(list.StoreValue("SKIP", "v"), 5);
    EXPECT_EQ(list.RecordCount(), 6);
    TIPTCdata empty(nullptr);
    EXPECT_EQ(empty.StoreValue("SKIP", "v"), -1);
    EXPECT_EQ(empty.RecordCount(), 0);

    EXPECT_EQ(Records(list), (std::vector<Rec>{{"ObjectName", "Title"},
                                               {"Keywords", "a,b"},
                                               {"City", "Rome"},
                                               {"City", "Paris"},
                                               {"Copyright", "(c)"},
                                               {"Urgency", ""}}));
}

TEST_F(IptcEdits, JoinValueAndStoreOrJoin)
{
    // StoreOrJoin: a repeatable dataset replaces, any other joins with ",".
    EXPECT_EQ(list.StoreOrJoin("KEYWORDS", "z"), 1);
    EXPECT_EQ(list.StoreOrJoin("City", "Rome"), 2);
    EXPECT_EQ(list.StoreOrJoin("Copyright", ""), 4); // empty: stays
    EXPECT_EQ(list.StoreOrJoin("NoSuchName", "x"), -1);
    EXPECT_EQ(list.StoreOrJoin("SuppCategory", "s"), 5); // not in the list: added
    EXPECT_EQ(list.JoinValue("ObjectName", "More"), 0);
    EXPECT_EQ(list.JoinValue("State", ""), 6); // added from the table, empty value
    EXPECT_EQ(list.JoinValue("Custom_7", "x"), -1);

    EXPECT_EQ(Records(list), (std::vector<Rec>{{"ObjectName", "Title,More"},
                                               {"Keywords", "z"},
                                               {"City", "Lyon,Rome"},
                                               {"City", "Paris"},
                                               {"Copyright", "(c)"},
                                               {"SuppCategory", "s"},
                                               {"State", ""}}));

    // On an empty list both kinds add a record.
    TIPTCdata fresh(nullptr);
    EXPECT_EQ(fresh.StoreOrJoin("keywords", "k"), 0);
    EXPECT_EQ(fresh.StoreOrJoin("city", "c"), 1);
    EXPECT_EQ(Records(fresh), (std::vector<Rec>{{"Keywords", "k"}, {"City", "c"}}));
}

TEST(IptcStorage, AddClearAndIndexOutsideTheList)
{
    TIPTCdata list(nullptr);
    EXPECT_EQ(list.AddEntry(Entry(0, "none")), -1); // dataset 0 is refused

    const int n = 300; // far past any first allocation
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(list.AddEntry(Entry(static_cast<uint16_t>(i % 200 + 1), std::to_string(i))), i);
    EXPECT_EQ(list.AddEntry(Entry(0, "none")), n - 1); // refused: the last record's index
    ASSERT_EQ(list.RecordCount(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(list.RecordAt(i).tagName, std::to_string(i));

    // Outside 0 .. RecordCount() - 1 the empty entry answers.
    for (int32_t index : {-1, n, n + 1, 1000000}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(IsEmptyEntry(list.RecordAt(index)));
    }

    // A cleared list holds nothing, also not behind its count, and fills from the start.
    list.Clear();
    EXPECT_FALSE(list.HasRecords());
    EXPECT_EQ(list.RecordCount(), 0);
    list.SetRecordCount(n);
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(IsEmptyEntry(list.RecordAt(i))) << i;
    list.SetRecordCount(0);
    EXPECT_EQ(list.AddEntry(Entry(5, "again")), 0);
    EXPECT_EQ(list.RecordAt(0).tagName, "again");
    EXPECT_TRUE(IsEmptyEntry(list.RecordAt(1)));
}

TEST(IptcStorage, CountSetBeyondTheStorageNeverReachesOutsideIt)
{
    TIPTCdata list(nullptr);
    list.AddEntry(Entry(5, "ObjectName"));
    list.SetRecordCount(1000);
    EXPECT_EQ(list.RecordCount(), 1000);
    EXPECT_EQ(list.FindByName("Missing"), -1);
    EXPECT_TRUE(IsEmptyEntry(list.RecordAt(500)));
    EXPECT_EQ(list.AddEntry(Entry(6, "late")), 1000);
    EXPECT_EQ(list.RecordAt(1000).tagName, "late");

    list.SetRecordCount(-3);
    EXPECT_EQ(list.FindByName("ObjectName"), -1);
    EXPECT_EQ(list.AddEntry(Entry(7, "first")), 0);
    EXPECT_EQ(list.RecordAt(0).tagName, "first");
}

TEST(IptcTable, DatasetsGetTheirNamesCaptionsAndLengthsFromTheTable)
{
    struct RowCase {
        uint16_t record, dataset;
        const char* name;
        const char* caption;
        int32_t rawLength;
    };
    for (const RowCase& c : {RowCase{2, 3, "ObjectType", "Object Type Ref", 67},
                             RowCase{2, 25, "Keywords", "Keywords", 64},
                             RowCase{2, 100, "LocationCode", "Country/Primary Location Code", 3},
                             RowCase{2, 120, "ImageCaption", "Image caption", 2000},
                             RowCase{2, 135, "LangID", "Language ID", 3},
                             RowCase{8, 10, "Subfile", "Subfile", 2}}) {
        SCOPED_TRACE(c.name);
        TIPTCdata list(nullptr);
        list.ParseContent(App13Content(Dataset(c.record, c.dataset, "v")));
        ASSERT_EQ(list.RecordCount(), 1);
        const TTagEntry e = list.RecordAt(0);
        EXPECT_EQ(e.recordNumber, c.record);
        EXPECT_EQ(e.tagId, c.dataset);
        EXPECT_EQ(e.tagName, c.name);
        EXPECT_EQ(e.caption, c.caption);
        EXPECT_EQ(e.rawLength, c.rawLength);
        EXPECT_EQ(e.valueText, "v");
        // And the name leads back to the dataset for an edit.
        EXPECT_EQ(list.FindByName(c.name), 0);
    }
    for (size_t i = 0; i < IptcDatasets.size(); ++i) {
        SCOPED_TRACE(i);
        // Names are unique, so every row is reachable by its name; rows run in number order.
        EXPECT_EQ(DatasetRowOf(std::string(IptcDatasets[i].tagName)), static_cast<int32_t>(i));
        if (i > 0) {
            EXPECT_LT(IptcDatasets[i - 1].recordNumber * 256 + IptcDatasets[i - 1].tagId,
                      IptcDatasets[i].recordNumber * 256 + IptcDatasets[i].tagId);
        }
    }

    std::vector<int> members;
    for (int n = -1; n <= 300; ++n)
        if (IsRepeatableDataset(n))
            members.push_back(n);
    EXPECT_EQ(members, (std::vector<int>{20, 25}));
}

TEST(IptcDataset, ReadDatasetAdvancesPastDataAndMarker)
{
    const std::string buffer = "\x02\x05\x00\x03" "abc\x1C\x07\x05\x00\x01q\x1C\x02\x00\x00\x02vv"s;
    int64_t p = 0;
    TTagEntry e = ReadDataset(buffer, p);
    EXPECT_EQ(e.tagName, "ObjectName");
    EXPECT_EQ(e.valueText, "abc");
    EXPECT_EQ(p, 8); // 4 header bytes, 3 data bytes, the marker byte
    e = ReadDataset(buffer, p);
    EXPECT_TRUE(IsEmptyEntry(e)); // record 7: skipped, bytes passed over
    EXPECT_EQ(p, 14);
    e = ReadDataset(buffer, p);
    EXPECT_EQ(e.tagName, "Custom_0"); // the record version gets no name from the table
    EXPECT_EQ(e.tagId, 0);
    EXPECT_EQ(e.recordNumber, 2);
    EXPECT_EQ(e.rawLength, 64);
    EXPECT_EQ(e.valueText, "vv");
    EXPECT_EQ(p, 21);
}

// A derived list whose versions must be reached through the virtual slots: an alias
// name, values stored in capitals, joins with ";".
class GermanList : public TIPTCdata {
public:
    using TIPTCdata::TIPTCdata;

    int32_t FindByName(const std::string& name) override
    {
        return TIPTCdata::FindByName(SameTextAscii(name, "Stichwort") ? "Keywords" : name);
    }
    int32_t StoreValue(const std::string& name, const std::string& value) override
    {
        std::string upper = value;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return TIPTCdata::StoreValue(name, upper);
    }
    int32_t JoinValue(const std::string& name, const std::string& value) override
    {
        const int32_t found = FindByName(name);
        if (found < 0)
            return StoreValue(name, value);
        std::string& text = records[static_cast<size_t>(found)].valueText;
        text += ';';
        text += value;
        return found;
    }
};

TEST(IptcSlots, DerivedVersionsTakePart)
{
    GermanList list(nullptr);
    // The parse joins repeated keywords through JoinValue, whose first value starts the
    // record through StoreValue; other datasets are added as read.
    list.ParseContent(App13Content(Dataset(2, 25, "a") + Dataset(2, 25, "b") + Dataset(2, 5, "t")));
    EXPECT_EQ(Records(list), (std::vector<Rec>{{"Keywords", "A;b"}, {"ObjectName", "t"}}));
    EXPECT_EQ(list.ValueOf("Stichwort", "none"), "A;b");

    // A repeatable dataset is stored, any other joined, each through the derived version.
    EXPECT_EQ(list.StoreOrJoin("Keywords", "z"), 0);
    EXPECT_EQ(list.StoreOrJoin("City", "Lyon"), 2);
    EXPECT_EQ(list.StoreOrJoin("City", "Paris"), 2);
    EXPECT_EQ(Records(list), (std::vector<Rec>{{"Keywords", "Z"}, {"ObjectName", "t"}, {"City", "LYON;Paris"}}));

    list.DeleteByName("stichwort");
    EXPECT_EQ(Records(list), (std::vector<Rec>{{"ObjectName", "t"}, {"City", "LYON;Paris"}}));
}

std::string JpegFile(const std::string* app13Content, bool withApp0 = false)
{
    return testsupport::JpegWithApp13(app13Content, withApp0);
}

TEST(IptcFile, WrittenFileCarriesTheApp13SegmentAsReadAfterEdits)
{
    testsupport::TempDir dir;
    const std::string content = App13Content(MixedBlock);
    const std::string in = dir.file("in.jpg");
    testsupport::WriteFileBytes(in, JpegFile(&content));

    TimgData data;
    ASSERT_TRUE(data.ParseFile(in));
    ASSERT_NE(data.iptcSection, nullptr);
    ASSERT_NE(data.iptcInfo, nullptr);
    EXPECT_FALSE(data.iptcInfo->HasRecords()); // the container's read does not parse
    TIPTCdata& list = *data.iptcInfo;
    list.ParseContent(data.iptcSection->content);
    ASSERT_TRUE(list.HasRecords());

    list.StoreValue("ObjectName", "Changed");
    list.StoreOrJoin("City", "Rome");
    list.StoreOrJoin("Keywords", "k");
    list.JoinValue("Copyright", "(c)");
    list.DeleteByName("Subfile");
    list.StoreValue("Urgency", "1");
    ASSERT_EQ(list.ValueOf("ObjectName", ""), "Changed");
    EXPECT_EQ(data.iptcSection->content, content);

    const std::string codec = "\xFF\xD8\xFF\xDB\x00\x04\x01\x02\xFF\xDA\x00\x02\x55\xFF\xD9"s;
    std::string out;
    data.WriteJpeg(CodecStream{codec, 8, 8, ImageDataOrigin::Reencoded}, [&out](std::string_view bytes) { out += bytes; }, true);
    const std::string expected = "\xFF\xD8"s + BuiltInJfifSegment + "\xFF\xED"s + content + "\xFF\xFE"s +
                                 WithLength("note") + codec.substr(2);
    EXPECT_EQ(out, expected);
}

TEST(IptcReload, TheContainersOwnListSurvivesAndFollowsTheFile)
{
    testsupport::TempDir dir;
    const std::string first = App13Content(Dataset(2, 5, "First") + Dataset(2, 25, "a") + Dataset(2, 25, "b"));
    const std::string second = App13Content(Dataset(2, 90, "Lyon"));
    const std::string withIptc = dir.file("a.jpg");
    const std::string otherIptc = dir.file("b.jpg");
    const std::string noIptc = dir.file("c.jpg");
    testsupport::WriteFileBytes(withIptc, JpegFile(&first));
    testsupport::WriteFileBytes(otherIptc, JpegFile(&second, true));
    testsupport::WriteFileBytes(noIptc, JpegFile(nullptr));

    TimgData data;
    ASSERT_TRUE(data.ParseFile(withIptc));
    TIPTCdata* own = data.iptcInfo.get();
    ASSERT_NE(own, nullptr);

    EXPECT_TRUE(own->Reload(otherIptc));
    EXPECT_EQ(data.iptcInfo.get(), own);
    EXPECT_EQ(data.sourcePath, otherIptc);
    EXPECT_EQ(Records(*own), (std::vector<Rec>{{"City", "Lyon"}}));

    // A file without APP13: the list stays the container's, empty.
    EXPECT_FALSE(own->Reload(noIptc));
    EXPECT_EQ(data.iptcInfo.get(), own);
    EXPECT_EQ(data.iptcSection, nullptr);
    EXPECT_FALSE(own->HasRecords());

    EXPECT_TRUE(own->Reload(withIptc));
    EXPECT_EQ(data.iptcInfo.get(), own);
    EXPECT_EQ(Records(*own), (std::vector<Rec>{{"ObjectName", "First"}, {"Keywords", "a,b"}}));

    // A missing file empties the list; the container's read fails.
    EXPECT_FALSE(own->Reload(dir.file("missing.jpg")));
    EXPECT_EQ(data.iptcInfo.get(), own);
    EXPECT_FALSE(own->HasRecords());

    // After a reload the container still releases the list itself on its next read.
    EXPECT_TRUE(data.ParseFile(withIptc));
    EXPECT_NE(data.iptcInfo, nullptr);
    EXPECT_FALSE(data.iptcInfo->HasRecords());
}

TEST(IptcReload, AListTheContainerDoesNotHoldIsFilledFromItsNewSection)
{
    testsupport::TempDir dir;
    const std::string content = App13Content(Dataset(2, 5, "Title"));
    const std::string path = dir.file("a.jpg");
    testsupport::WriteFileBytes(path, JpegFile(&content));

    TimgData data;
    TIPTCdata loose(&data);
    loose.StoreValue("City", "stale");
    EXPECT_TRUE(loose.Reload(path));
    EXPECT_EQ(Records(loose), (std::vector<Rec>{{"ObjectName", "Title"}}));
    ASSERT_NE(data.iptcInfo, nullptr);
    EXPECT_NE(data.iptcInfo.get(), &loose);
    EXPECT_FALSE(data.iptcInfo->HasRecords());

    TIPTCdata orphan(nullptr);
    orphan.StoreValue("City", "stale");
    EXPECT_FALSE(orphan.Reload(path));
    EXPECT_FALSE(orphan.HasRecords());
}

} // namespace
