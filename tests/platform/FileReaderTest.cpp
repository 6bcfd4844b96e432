#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform.h"
#include "support/TempDir.h"

namespace
{

IFileReader* Open(const std::string& strPath)
{
    XT2W szPath(strPath.c_str(), XENCODE_UTF8);
    return CreateFileReader(szPath, 0);
}

// The way the library reads a script: one size call, one read of exactly that size.
bool ReadWhole(IFileReader* pReader, std::string* pstrData)
{
    unsigned int uSize = 0;
    if (!pReader->GetSize(&uSize))
        return false;
    pstrData->assign(uSize, '\0');
    return pReader->Read(&(*pstrData)[0], uSize) == uSize;
}

class FileReader : public ::testing::Test
{
protected:
    TempDir m_dir;
};

TEST_F(FileReader, RefusesWhatIsNotARegularFile)
{
    ASSERT_TRUE(m_dir.MakeDir("sub"));
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(Open(m_dir / "missing.lua"), nullptr);
    EXPECT_EQ(Open(m_dir / "sub"), nullptr);
    EXPECT_EQ(Open(m_dir / "fifo"), nullptr); // and does not block waiting for a writer
    EXPECT_EQ(CreateFileReader(NULL, 0), nullptr);
}

TEST_F(FileReader, EmptyFileOpensWithSizeZero)
{
    ASSERT_TRUE(m_dir.WriteFile("empty.lua", ""));
    IFileReader* pReader = Open(m_dir / "empty.lua");
    ASSERT_NE(pReader, nullptr);
    unsigned int uSize = 7;
    EXPECT_NE(pReader->GetSize(&uSize), 0);
    EXPECT_EQ(uSize, 0u);
    char c;
    EXPECT_EQ(pReader->Read(&c, 1), 0u);
    EXPECT_EQ(pReader->Release(), 0u);
}

TEST_F(FileReader, ReadsWholeFileAndSeeks)
{
    const std::string strData = std::string("print('x')\n") + '\0' + std::string(70000, 'y');
    ASSERT_TRUE(m_dir.WriteFile("a.lua", strData));
    IFileReader* pReader = Open(m_dir / "a.lua");
    ASSERT_NE(pReader, nullptr);

    std::string strRead;
    ASSERT_TRUE(ReadWhole(pReader, &strRead));
    EXPECT_EQ(strRead, strData);
    char c;
    EXPECT_EQ(pReader->Read(&c, 1), 0u); // at the end

    ASSERT_NE(pReader->Seek(5), 0);
    char szTail[8] = {};
    EXPECT_EQ(pReader->Read(szTail, 4), 4u);
    EXPECT_STREQ(szTail, "('x'");

    EXPECT_EQ(pReader->AddRef(), 2u);
    EXPECT_EQ(pReader->Release(), 1u);
    EXPECT_EQ(pReader->Release(), 0u); // destroyed here; the sanitizer build checks the rest
}

TEST_F(FileReader, SizeAbove4GiBIsRefused)
{
    ASSERT_TRUE(m_dir.WriteFile("huge", ""));
    ASSERT_EQ(truncate((m_dir / "huge").c_str(), 0x100000000LL), 0); // sparse: takes no space
    IFileReader* pReader = Open(m_dir / "huge");
    ASSERT_NE(pReader, nullptr);
    unsigned int uSize = 7;
    EXPECT_EQ(pReader->GetSize(&uSize), 0);
    EXPECT_EQ(uSize, 7u);
    pReader->Release();
}

// A path whose bytes are not ASCII, valid UTF-8 or not, names the same file after the round
// trip through the wide form.
TEST_F(FileReader, NonAsciiPathsOpenTheSameFile)
{
    const char* const names[] = {"caf\xC3\xA9.lua", "bad\xFF\xC0.lua", "\xE2\x82.lua"};
    for (const char* pszName : names)
    {
        ASSERT_TRUE(m_dir.WriteFile(pszName, pszName));
        IFileReader* pReader = Open(m_dir / pszName);
        ASSERT_NE(pReader, nullptr) << pszName;
        std::string strRead;
        EXPECT_TRUE(ReadWhole(pReader, &strRead));
        EXPECT_EQ(strRead, pszName);
        pReader->Release();
    }
}

} // namespace
