#include <new>
#include <stdint.h>
#include <string.h>

#include "Platform.h"

namespace
{

// A byte that is not part of valid UTF-8 becomes U+DC00 + byte (always U+DC80..U+DCFF, since
// such bytes are above 0x7F) so that the narrow text comes back unchanged.
const uint32_t ESCAPE_BASE = 0xDC00;
const uint32_t REPLACEMENT = 0xFFFD;

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence at p (shortest form, no surrogates, at most
// U+10FFFF). Returns its length and stores the code point, or returns 0 when the bytes at p do
// not begin one.
size_t DecodeOne(const unsigned char* p, uint32_t* puCode)
{
    unsigned char c = p[0];
    if (c < 0x80)
    {
        *puCode = c;
        return 1;
    }

    size_t uLen;
    unsigned char byLow = 0x80, byHigh = 0xBF; // allowed range of the second byte
    uint32_t uCode;
    if (c >= 0xC2 && c <= 0xDF)
        uLen = 2, uCode = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        uLen = 3, uCode = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        uLen = 4, uCode = c & 0x07;
    else
        return 0;

    switch (c)
    {
    case 0xE0: byLow = 0xA0; break;  // overlong below U+0800
    case 0xED: byHigh = 0x9F; break; // surrogates U+D800..U+DFFF
    case 0xF0: byLow = 0x90; break;  // overlong below U+10000
    case 0xF4: byHigh = 0x8F; break; // above U+10FFFF
    }
    if (p[1] < byLow || p[1] > byHigh)
        return 0;
    for (size_t i = 1; i < uLen; ++i)
    {
        if (!IsContinuation(p[i]))
            return 0; // also stops at the terminating zero
        uCode = (uCode << 6) | (p[i] & 0x3F);
    }
    *puCode = uCode;
    return uLen;
}

// Code points UTF-8 cannot carry (other surrogates, beyond U+10FFFF) become U+FFFD.
uint32_t Encodable(uint32_t uCode)
{
    if (uCode > 0x10FFFF || (uCode >= 0xD800 && uCode <= 0xDFFF))
        return REPLACEMENT;
    return uCode;
}

// Writes the narrow form of one wide character into pszOut (when not null); returns its length.
size_t EncodeOne(wchar_t wc, char* pszOut)
{
    uint32_t uCode = (uint32_t)wc;
    if (uCode >= ESCAPE_BASE + 0x80 && uCode <= ESCAPE_BASE + 0xFF)
    {
        if (pszOut)
            pszOut[0] = (char)(uCode - ESCAPE_BASE);
        return 1;
    }
    uCode = Encodable(uCode);
    unsigned char by[4];
    size_t uLen;
    if (uCode < 0x80)
        uLen = 1, by[0] = (unsigned char)uCode;
    else if (uCode < 0x800)
        uLen = 2, by[0] = (unsigned char)(0xC0 | (uCode >> 6));
    else if (uCode < 0x10000)
        uLen = 3, by[0] = (unsigned char)(0xE0 | (uCode >> 12));
    else
        uLen = 4, by[0] = (unsigned char)(0xF0 | (uCode >> 18));
    for (size_t i = 1; i < uLen; ++i)
        by[i] = (unsigned char)(0x80 | ((uCode >> (6 * (uLen - 1 - i))) & 0x3F));
    if (pszOut)
        memcpy(pszOut, by, uLen);
    return uLen;
}

} // namespace

// Every selector is UTF-8: it is the only narrow encoding this platform's paths use.
XT2W::XT2W(const char* pszText, int /*nEncode*/) : m_pszText(NULL)
{
    if (!pszText)
        return;
    // Each byte yields at most one wide character.
    size_t uBytes = strlen(pszText);
    m_pszText = new (std::nothrow) wchar_t[uBytes + 1];
    if (!m_pszText)
        return;

    const unsigned char* p = (const unsigned char*)pszText;
    wchar_t* pOut = m_pszText;
    while (*p)
    {
        uint32_t uCode;
        size_t uLen = DecodeOne(p, &uCode);
        if (uLen == 0)
            uCode = ESCAPE_BASE + *p, uLen = 1;
        *pOut++ = (wchar_t)uCode;
        p += uLen;
    }
    *pOut = L'\0';
}

XT2W::~XT2W()
{
    delete[] m_pszText;
}

XW2T::XW2T(const wchar_t* pszText, int /*nEncode*/) : m_pszText(NULL)
{
    if (!pszText)
        return;
    size_t uBytes = 0;
    for (const wchar_t* p = pszText; *p; ++p)
        uBytes += EncodeOne(*p, NULL);
    m_pszText = new (std::nothrow) char[uBytes + 1];
    if (!m_pszText)
        return;

    char* pOut = m_pszText;
    for (const wchar_t* p = pszText; *p; ++p)
        pOut += EncodeOne(*p, pOut);
    *pOut = '\0';
}

XW2T::~XW2T()
{
    delete[] m_pszText;
}
