// Byte scrambling with the device identifier.
#include "kepscramble.h"

#include <cstring>

// A null identifier gives length 0, which KepScrambleData turns into a plain copy.
size_t KepScrambleKeyLength(const char* szDevID)
{
    if (szDevID == nullptr) {
        return 0;
    }
    size_t n = 0;
    // The cap of 63 stops the scan inside the field even when no terminator is present.
    while (n < 63 && szDevID[n] != '\0') {
        ++n;
    }
    return n;
}

void KepScrambleData(const char* szDevID, uint32_t nStartIndex, const uint8_t* pSrc, uint8_t* pDst, size_t nLength)
{
    if (pSrc == nullptr || pDst == nullptr || nLength == 0) {
        return;
    }
    const size_t nKeyLength = KepScrambleKeyLength(szDevID);
    if (nKeyLength == 0) {
        if (pDst != pSrc) {
            std::memmove(pDst, pSrc, nLength);
        }
        return;
    }
    // The key position continues a stream split across calls: key length 5 and nStartIndex 12
    // start at character 2.
    size_t nPos = nStartIndex % nKeyLength;
    for (size_t i = 0; i < nLength; ++i) {
        pDst[i] = static_cast<uint8_t>(pSrc[i] ^ static_cast<uint8_t>(szDevID[nPos]));
        if (++nPos == nKeyLength) {
            nPos = 0;
        }
    }
}
