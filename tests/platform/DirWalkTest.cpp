/*
 * Builds a small directory tree and checks which entries TraverseDir reports for it, with and
 * without recursion and directory reporting. The fixture makes the tree anew for each test; Walk
 * hands a Reported to the traversal as the context pointer, and Collect appends to it on each
 * call. Paths go in as wide text and come back as UTF-8 bytes, so even a name that is not valid
 * UTF-8 can be compared exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "Platform.h"
#include "support/TempDir.h"

namespace
{

// Both vectors grow together, one entry per report, so the same index in each belongs to the same
// file or directory.
struct Reported
{
    std::vector<std::string> paths;
    std::vector<std::string> relatives;
};

int Collect(const wchar_t* pszFilePath, const wchar_t* pszRelativePath, void* pContext)
{
    Reported* pReported = static_cast<Reported*>(pContext);
    // The converter is a temporary that dies at the end of the statement, so its text is copied
    // into a std::string at once.
    pReported->paths.push_back(std::string(XW2T(pszFilePath, XENCODE_UTF8)));
    pReported->relatives.push_back(std::string(XW2T(pszRelativePath, XENCODE_UTF8)));
    return 1;
}

Reported Walk(const std::string& strDir, int bRecursive, int bReportDirs)
{
    Reported reported;
    XT2W szDir(strDir.c_str(), XENCODE_UTF8);
    TraverseDir(szDir, &Collect, &reported, bRecursive, bReportDirs);
    return reported;
}

// scripts/ with files, a nested tree, an empty directory, a non-ASCII name, a symlink to a
// file and a symlink back to the directory itself.
class DirWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strRoot = m_dir / "scripts";
        ASSERT_TRUE(m_dir.MakeDir("scripts"));
        ASSERT_TRUE(m_dir.MakeDir("scripts/sub"));
        ASSERT_TRUE(m_dir.MakeDir("scripts/sub/deep"));
        ASSERT_TRUE(m_dir.MakeDir("scripts/empty"));
        for (const char* pszFile : {"scripts/b.txt", "scripts/a.lua", "scripts/sub/c.lua",
                                    "scripts/sub/deep/d.lua", "scripts/\xC3\xA9\xFF.lua"})
            ASSERT_TRUE(m_dir.WriteFile(pszFile, pszFile));
        // A relative link target is resolved from the link's own directory, so this names
        // scripts/a.lua.
        ASSERT_EQ(symlink("a.lua", (m_strRoot + "/link.lua").c_str()), 0);
        // Following this link would lead into scripts again without end. No expected list holds
        // loop or a path below it, even when directories are reported.
        ASSERT_EQ(symlink(".", (m_strRoot + "/loop").c_str()), 0);
    }

    TempDir m_dir;
    std::string m_strRoot;
};

TEST_F(DirWalk, ReportsExactlyTheExpectedPaths)
{
    struct Case
    {
        int bRecursive;
        int bReportDirs;
        std::vector<std::string> relatives;
    };
    // The vectors are compared in order, so the walk must report sorted by bytes: a.lua precedes
    // b.txt although it was written later, sub comes right before sub/c.lua, and the name starting
    // with byte C3 is last.
    const Case cases[] = {
        {1, 0, {"a.lua", "b.txt", "link.lua", "sub/c.lua", "sub/deep/d.lua", "\xC3\xA9\xFF.lua"}},
        {0, 0, {"a.lua", "b.txt", "link.lua", "\xC3\xA9\xFF.lua"}},
        {1,
         1,
         {"a.lua", "b.txt", "empty", "link.lua", "sub", "sub/c.lua", "sub/deep", "sub/deep/d.lua",
          "\xC3\xA9\xFF.lua"}},
        {0, 1, {"a.lua", "b.txt", "empty", "link.lua", "sub", "\xC3\xA9\xFF.lua"}},
    };
    for (const Case& c : cases)
    {
        Reported reported = Walk(m_strRoot, c.bRecursive, c.bReportDirs);
        EXPECT_EQ(reported.relatives, c.relatives) << c.bRecursive << c.bReportDirs;
        // The loop below indexes relatives by the size of paths, so a mismatch has to stop the
        // test here.
        ASSERT_EQ(reported.paths.size(), reported.relatives.size());
        for (size_t i = 0; i < reported.paths.size(); ++i)
            EXPECT_EQ(reported.paths[i], m_strRoot + "/" + reported.relatives[i]);
    }
}

// The reported path is what the library passes back to open the file.
TEST_F(DirWalk, ReportedPathsOpen)
{
    Reported reported = Walk(m_strRoot, 1, 0);
    // Without this an empty walk would pass, as the loop would check nothing.
    ASSERT_FALSE(reported.paths.empty());
    for (const std::string& strPath : reported.paths)
    {
        IFileReader* pReader = CreateFileReader(XT2W(strPath.c_str(), XENCODE_UTF8), 0);
        EXPECT_NE(pReader, nullptr) << strPath;
        if (pReader)
            pReader->Release();
    }
}

TEST_F(DirWalk, MissingDirectoryReportsNothing)
{
    EXPECT_TRUE(Walk(m_dir / "missing", 1, 1).paths.empty());
    EXPECT_TRUE(Walk(m_strRoot + "/a.lua", 1, 1).paths.empty()); // a file is no directory
    // The context is NULL too, so a single report would make Collect write through a null pointer.
    TraverseDir(NULL, &Collect, NULL, 1, 0);
}

} // namespace
