// The directory listing and its attribute mapping.
#include "directoryListing.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

std::map<std::string, uint32_t> Listed(const std::string& dir, const std::string& mask, uint32_t attrMask)
{
    std::map<std::string, uint32_t> out;
    for (const TSearchRec& r : ListDirectory(dir, mask, attrMask))
        out[r.Name] = r.Attr;
    return out;
}

struct ListingTest : ::testing::Test {
    TempDir tmp;
    fs::path d = tmp.path();

    void SetUp() override
    {
        WriteFileBytes((d / "b.jpg").string(), "12345");
        WriteFileBytes((d / "a").string(), "");
        WriteFileBytes((d / "locked.jpg").string(), "x");
        fs::permissions(d / "locked.jpg", fs::perms::owner_write, fs::perm_options::remove);
        WriteFileBytes((d / ".hidden.jpg").string(), "x");
        fs::create_directory(d / "sub");
        fs::create_directory(d / ".git");
        fs::create_symlink(d / "b.jpg", d / "link-to-file");
        fs::create_directory_symlink(d / "sub", d / "link-to-dir");
        fs::create_symlink(d / "nowhere", d / "dangling");
        ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0666), 0);
    }
};

TEST_F(ListingTest, AttributeMappingAndFilter)
{
    const std::map<std::string, uint32_t> files{
        {"a", faArchive},
        {"b.jpg", faArchive},
        {"link-to-file", faArchive},
        {"locked.jpg", faArchive | faReadOnly},
    };
    // The walk's mask: everything except directories; FIFOs and dangling links never.
    auto walk = files;
    walk[".hidden.jpg"] = faArchive | faHidden;
    EXPECT_EQ(Listed(d.string() + "/", "*.*", faAnyFile & ~faDirectory), walk);

    // Hidden entries only when asked for; plain files always.
    EXPECT_EQ(Listed(d.string(), "*.*", 0), files);

    auto all = walk;
    all["sub"] = faDirectory;
    all["link-to-dir"] = faDirectory;
    all[".git"] = faDirectory | faHidden;
    EXPECT_EQ(Listed(d.string(), "*", faAnyFile), all);
}

TEST_F(ListingTest, NameOrderSizeAndMask)
{
    const auto entries = ListDirectory(d.string(), "*.*", faAnyFile);
    ASSERT_FALSE(entries.empty());
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].Name, entries[i].Name);
    for (const TSearchRec& r : entries) {
        if (r.Name == "b.jpg" || r.Name == "link-to-file") {
            EXPECT_EQ(r.Size, 5) << r.Name;
        } else if (r.Name == "sub") {
            EXPECT_EQ(r.Size, 0);
        }
        EXPECT_GT(r.Time, 0) << r.Name;
    }
    EXPECT_EQ(Listed(d.string(), "*.jpg", faAnyFile),
              (std::map<std::string, uint32_t>{{".hidden.jpg", faArchive | faHidden},
                                               {"b.jpg", faArchive},
                                               {"locked.jpg", faArchive | faReadOnly}}));
    EXPECT_TRUE(ListDirectory((d / "missing").string(), "*.*", faAnyFile).empty());
}

TEST_F(ListingTest, ExistenceTests)
{
    EXPECT_TRUE(DirectoryExists(d.string()));
    EXPECT_TRUE(DirectoryExists((d / "link-to-dir").string()));
    EXPECT_FALSE(DirectoryExists((d / "b.jpg").string()));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_TRUE(FileExists((d / "b.jpg").string()));
    EXPECT_TRUE(FileExists((d / "fifo").string())); // a file of any kind
    EXPECT_FALSE(FileExists((d / "sub").string()));
    EXPECT_FALSE(FileExists((d / "dangling").string()));
    EXPECT_FALSE(FileExists(""));
}

} // namespace
