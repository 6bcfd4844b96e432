// A private directory under the system temp folder for tests that need real files, removed
// with everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class TempDir
{
public:
    TempDir()
    {
        std::error_code ec;
        std::string strTemplate =
            (std::filesystem::temp_directory_path(ec) / "luahost-test-XXXXXX").string();
        if (!ec && mkdtemp(&strTemplate[0]))
            m_strPath = strTemplate;
    }
    ~TempDir()
    {
        if (!m_strPath.empty())
            nftw(m_strPath.c_str(), &RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::string operator/(const std::string& strRelative) const
    {
        return m_strPath + "/" + strRelative;
    }

    // Creates (or replaces) a file below the directory with the given contents.
    bool WriteFile(const std::string& strRelative, const std::string& strData) const
    {
        FILE* pFile = fopen((*this / strRelative).c_str(), "wb");
        if (!pFile)
            return false;
        bool bOk = fwrite(strData.data(), 1, strData.size(), pFile) == strData.size();
        return fclose(pFile) == 0 && bOk;
    }

    // Writes a file below the directory, making its parent folders; returns its full path.
    std::string Write(const std::string& strRelative, const std::string& strData) const
    {
        std::string strFull = *this / strRelative;
        for (size_t i = m_strPath.size() + 1; i < strFull.size(); i++)
            if (strFull[i] == '/')
                mkdir(strFull.substr(0, i).c_str(), 0755);
        WriteFile(strRelative, strData);
        return strFull;
    }

    bool MakeDir(const std::string& strRelative) const
    {
        return mkdir((*this / strRelative).c_str(), 0755) == 0;
    }

private:
    static int RemoveOne(const char* pszPath, const struct stat*, int, struct FTW*)
    {
        remove(pszPath);
        return 0;
    }

    std::string m_strPath;
};
