// Byte scrambling of custom, key and kernel data with the device identifier as the key.
#pragma once

#include <cstddef>
#include <cstdint>

// Identifier length as used for the key: the text up to its terminator, at most 63 characters of the 64-byte
// field.
size_t KepScrambleKeyLength(const char* szDevID);

// XORs nLength bytes of pSrc with the identifier text, starting at key position nStartIndex mod key length.
// Applying it twice restores the bytes. An empty identifier copies the bytes unchanged. pSrc and pDst may be
// the same buffer.
void KepScrambleData(const char* szDevID, uint32_t nStartIndex, const uint8_t* pSrc, uint8_t* pDst, size_t nLength);
