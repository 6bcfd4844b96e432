#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform.h"
#include "platform/WholeFile.h"

namespace
{

class KFileReader final : public IFileReader
{
public:
    // st: what the open saw of the file, whose size GetSize gives without asking again.
    KFileReader(int nFd, const struct stat& st) : m_nFd(nFd), m_nSize(st.st_size), m_uRefs(1) {}

    unsigned long AddRef() override { return ++m_uRefs; }

    int Seek(unsigned int uOffset) override
    {
        return lseek(m_nFd, (off_t)uOffset, SEEK_SET) != (off_t)-1;
    }

    unsigned long Release() override
    {
        unsigned long uRefs = --m_uRefs;
        if (uRefs == 0)
            delete this;
        return uRefs;
    }

    int GetSize(unsigned int* puSize) override
    {
        if (!puSize)
            return 0;
        // The size travels as unsigned int: a larger file must not report a wrapped size.
        if (m_nSize < 0 || (uint64_t)m_nSize > UINT32_MAX)
            return 0;
        *puSize = (unsigned int)m_nSize;
        return 1;
    }

    unsigned int Read(void* pvBuf, unsigned int uSize) override
    {
        if (!pvBuf)
            return 0;
        // A single read may return less than asked (signals, the kernel's per-call cap).
        char* pbyBuf = static_cast<char*>(pvBuf);
        unsigned int uDone = 0;
        while (uDone < uSize)
        {
            ssize_t nRead = read(m_nFd, pbyBuf + uDone, uSize - uDone);
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                break;
            uDone += (unsigned int)nRead;
        }
        return uDone;
    }

private:
    ~KFileReader() { close(m_nFd); }

    int m_nFd;
    off_t m_nSize;
    std::atomic<unsigned long> m_uRefs;
};

// O_NONBLOCK keeps a FIFO or device node from blocking the open; such paths are refused
// right after, and regular files ignore the flag.
int OpenRegularFile(const char* pszPath, struct stat* pStat)
{
    int nFd;
    do
        nFd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (nFd < 0 && errno == EINTR);
    if (nFd < 0)
        return -1;

    if (fstat(nFd, pStat) != 0 || !S_ISREG(pStat->st_mode))
    {
        close(nFd);
        return -1;
    }
    return nFd;
}

} // namespace

IFileReader* luahost::detail::open_file_reader(const char* pszPath)
{
    if (!pszPath)
        return NULL;
    struct stat st;
    int nFd = OpenRegularFile(pszPath, &st);
    if (nFd < 0)
        return NULL;
    IFileReader* pReader = new (std::nothrow) KFileReader(nFd, st);
    if (!pReader)
        close(nFd);
    return pReader;
}

IFileReader* CreateFileReader(const wchar_t* pszPath, int /*nFlags*/)
{
    if (!pszPath)
        return NULL;
    XW2T szPath(pszPath, XENCODE_UTF8);
    if (!(const char*)szPath)
        return NULL;
    return luahost::detail::open_file_reader(szPath);
}

luahost::detail::file_read luahost::detail::read_whole_file(const char* pszPath, char** ppBuf,
                                                            unsigned int* puSize)
{
    *ppBuf = NULL;
    *puSize = 0;
    IFileReader* piFile = open_file_reader(pszPath);
    if (!piFile)
        return file_read::not_opened;
    file_read eResult = file_read::done;
    unsigned int uSize = 0;
    char* pBuf = NULL;
    if (!piFile->GetSize(&uSize))
        eResult = file_read::no_size;
    else if (!(pBuf = static_cast<char*>(malloc(uSize ? uSize : 1))))
        eResult = file_read::no_memory;
    else if (uSize && piFile->Read(pBuf, uSize) != uSize)
        eResult = file_read::short_read;
    piFile->Release();
    if (eResult != file_read::done)
        return free(pBuf), eResult;
    *ppBuf = pBuf;
    *puSize = uSize;
    return eResult;
}
