// Bounded payload reading shared by the object result kinds: little-endian reader, pixel truncation, stereo
// projection, the data-block header and the trailing left/right images.
#pragma once

#include "KepKernel.h"

#include <cstdint>
#include <cstring>

namespace KepResultParse {

// Reads little-endian values from a byte range; a read that does not fit fails and leaves the position alone.
class CKepByteReader {
public:
    CKepByteReader(const uint8_t* pData, int32_t nSize) noexcept
        : m_pData(pData), m_nSize((pData != nullptr && nSize > 0) ? nSize : 0) {}

    int32_t Pos() const noexcept { return m_nPos; }
    int32_t Remain() const noexcept { return m_nSize - m_nPos; }
    const uint8_t* Current() const noexcept { return m_pData + m_nPos; }
    bool Has(int64_t nBytes) const noexcept { return nBytes >= 0 && nBytes <= Remain(); }

    bool Skip(int64_t nBytes) noexcept
    {
        if (!Has(nBytes)) {
            return false;
        }
        m_nPos += static_cast<int32_t>(nBytes);
        return true;
    }
    bool ReadBytes(void* pOut, int64_t nBytes) noexcept
    {
        if (!Has(nBytes)) {
            return false;
        }
        if (nBytes > 0) {
            std::memcpy(pOut, m_pData + m_nPos, static_cast<size_t>(nBytes));
        }
        m_nPos += static_cast<int32_t>(nBytes);
        return true;
    }
    template <class T>
    bool Read(T* pOut) noexcept
    {
        return ReadBytes(pOut, sizeof(T));
    }

private:
    const uint8_t* m_pData;
    int32_t m_nSize;
    int32_t m_nPos = 0;
};

// Value of a little-endian field at an offset the caller has already bounded.
template <class T>
inline T LoadAt(const uint8_t* p, size_t nOffset) noexcept
{
    T v;
    std::memcpy(&v, p + nOffset, sizeof(T));
    return v;
}

// Toward zero, saturating at the 32-bit range; NaN becomes 0 (a plain cast would be undefined for those).
int32_t TruncToInt32(double d) noexcept;

inline SDax2DPoint TruncPoint(double x, double y) noexcept { return SDax2DPoint{TruncToInt32(x), TruncToInt32(y)}; }

// Projects a 3D point into left and right image pixels with the 4x4 row-major Q matrix.
void ProjectPoint(const double dQ[16], double x, double y, double z, int32_t nRightOffset, SDax2DPoint* pLeft,
                  SDax2DPoint* pRight) noexcept;

// Skips the 0-, 4- or 12-byte data-block header; false when the payload cannot hold it (or its first word).
bool SkipBlockHeader(CKepByteReader& oReader) noexcept;

// Where the optional left and right images sit after the decoded lists.
struct SKepImageSpans {
    const uint8_t* pLeft = nullptr;
    int32_t nLeftLength = 0;
    const uint8_t* pRight = nullptr;
    int32_t nRightLength = 0;
};

// Locates the images (a length word when more than 4 bytes remain, then the bytes). False when a length
// claims more bytes than remain.
bool LocateImages(CKepByteReader& oReader, SKepImageSpans* pSpans) noexcept;

// Decodes one image into a new surface; a null pool, empty span or undecodable bytes leave *ppISurface null.
void DecodeImage(const uint8_t* pData, int32_t nLength, SDax2DPoint ptOriPos, IKepSurfacePool* pISurfacePool,
                 IKepSurface** ppISurface);

} // namespace KepResultParse
