// Reading a whole file at once, the one way the library reads script files. Paths stay UTF-8
// inside the library; only the public CreateFileReader takes a wide path.
#pragma once

#include "Platform.h"

namespace luahost
{
namespace detail
{
enum class file_read
{
    done,
    not_opened, // no such file, or no regular file
    no_size,    // the reader gave no size
    no_memory,  // no buffer for the size
    short_read, // the read gave fewer bytes than the size
};

// Opens the file at the UTF-8 path pszPath as CreateFileReader opens a wide one; null when it
// cannot be opened.
IFileReader* open_file_reader(const char* pszPath);

// Reads the file at the UTF-8 path pszPath with one size call and one read call into a block of
// malloc'd memory of exactly that size (one byte for an empty file, which reads as an empty
// text). done with the block in *ppBuf, which the caller frees, and its size in *puSize; any
// other result leaves *ppBuf null. The reader is released before this returns.
file_read read_whole_file(const char* pszPath, char** ppBuf, unsigned int* puSize);
} // namespace detail
} // namespace luahost
