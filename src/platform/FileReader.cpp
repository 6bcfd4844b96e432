#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform.h"

namespace
{

class KFileReader final : public IFileReader
{
public:
    explicit KFileReader(int nFd) : m_nFd(nFd), m_uRefs(1) {}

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
        struct stat st;
        if (!puSize || fstat(m_nFd, &st) != 0)
            return 0;
        // The size travels as unsigned int: a larger file must not report a wrapped size.
        if (st.st_size < 0 || (uint64_t)st.st_size > UINT32_MAX)
            return 0;
        *puSize = (unsigned int)st.st_size;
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
    std::atomic<unsigned long> m_uRefs;
};

// O_NONBLOCK keeps a FIFO or device node from blocking the open; such paths are refused
// right after, and regular files ignore the flag.
int OpenRegularFile(const char* pszPath)
{
    int nFd;
    do
        nFd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (nFd < 0 && errno == EINTR);
    if (nFd < 0)
        return -1;

    struct stat st;
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(nFd);
        return -1;
    }
    return nFd;
}

} // namespace

IFileReader* CreateFileReader(const wchar_t* pszPath, int /*nFlags*/)
{
    if (!pszPath)
        return NULL;
    XW2T szPath(pszPath, XENCODE_UTF8);
    if (!(const char*)szPath)
        return NULL;

    int nFd = OpenRegularFile(szPath);
    if (nFd < 0)
        return NULL;
    IFileReader* pReader = new (std::nothrow) KFileReader(nFd);
    if (!pReader)
        close(nFd);
    return pReader;
}
