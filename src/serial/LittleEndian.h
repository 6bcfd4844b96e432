// Unaligned little-endian fields of the serialised value format, assembled byte by byte so the
// layout does not depend on the host's byte order or alignment rules.
#pragma once

#include <stdint.h>
#include <string.h>

inline void PutU16(unsigned char* pbyField, unsigned int uValue)
{
    pbyField[0] = static_cast<unsigned char>(uValue);
    pbyField[1] = static_cast<unsigned char>(uValue >> 8);
}

inline void PutU32(unsigned char* pbyField, uint32_t uValue)
{
    for (int i = 0; i < 4; i++)
        pbyField[i] = static_cast<unsigned char>(uValue >> (8 * i));
}

inline void PutDouble(unsigned char* pbyField, double dValue)
{
    uint64_t uBits;
    memcpy(&uBits, &dValue, sizeof(uBits));
    for (int i = 0; i < 8; i++)
        pbyField[i] = static_cast<unsigned char>(uBits >> (8 * i));
}

inline unsigned int GetU16(const unsigned char* pbyField)
{
    return pbyField[0] | (static_cast<unsigned int>(pbyField[1]) << 8);
}

inline uint32_t GetU32(const unsigned char* pbyField)
{
    uint32_t uValue = 0;
    for (int i = 3; i >= 0; i--)
        uValue = (uValue << 8) | pbyField[i];
    return uValue;
}

inline double GetDouble(const unsigned char* pbyField)
{
    uint64_t uBits = 0;
    for (int i = 7; i >= 0; i--)
        uBits = (uBits << 8) | pbyField[i];
    double dValue;
    memcpy(&dValue, &uBits, sizeof(dValue));
    return dValue;
}
