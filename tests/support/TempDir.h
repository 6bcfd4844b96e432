// A temporary directory for file fixtures, removed with everything in it when the object dies.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <ftw.h>
#include <unistd.h>

class TempDir
{
public:
    TempDir()
    {
        const char* pszBase = getenv("TMPDIR");
        std::string strTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") +
                                  "/luahost-test-XXXXXX";
        char* pszMade = mkdtemp(&strTemplate[0]);
        m_strPath = pszMade ? pszMade : "";
    }
    ~TempDir()
    {
        if (!m_strPath.empty())
            nftw(m_strPath.c_str(), &TempDir::RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_strPath; }

    // Writes a file below the directory, making its parent folders; returns its full path.
    std::string Write(const std::string& strRelative, const std::string& strContent) const
    {
        std::string strFull = m_strPath + "/" + strRelative;
        for (size_t i = m_strPath.size() + 1; i < strFull.size(); i++)
            if (strFull[i] == '/')
                mkdir(strFull.substr(0, i).c_str(), 0755);
        FILE* pFile = fopen(strFull.c_str(), "wb");
        if (pFile)
        {
            fwrite(strContent.data(), 1, strContent.size(), pFile);
            fclose(pFile);
        }
        return strFull;
    }

private:
    static int RemoveOne(const char* pszPath, const struct stat*, int, struct FTW*)
    {
        return remove(pszPath);
    }

    std::string m_strPath;
};
