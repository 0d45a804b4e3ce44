// Rebar message decoding: two layouts of the rebar records, the point record, the extra block and the image.
#include "keprebarparser.h"

#include "keppool.h"

#include <cstring>

namespace {

// Size in bytes of one rebar record in layout 0, the layout used when the version word is 0 or
// absent; ConvertOldRebar reads its fields at offsets 0 to 47.
constexpr int32_t KEP_REBAR_OLD_SIZE = 48;
// Size in bytes of the single point record after the rebar records; ConvertPoint reads only
// offsets 0–3, 8–23, 32–47 and 56–79 of it.
constexpr int32_t KEP_REBAR_POINT_SIZE = 104;
// Lowest non-zero layout word the debug assertion in KepParseRebarResult accepts; the parse copies
// current-layout records whatever the value.
constexpr uint32_t KEP_REBAR_CURRENT_LAYOUT_MIN = 0xFE000000u;

// Bounded reader over the payload: every read checks the bytes present.
class CKepReader {
public:
    // Keeps only the pointer, so pData must stay valid for as long as pointers handed out by Take
    // are used.
    CKepReader(const uint8_t* pData, int32_t nLength) : m_pData(pData), m_nLength(nLength) {}
    int32_t Remain() const { return m_nLength - m_nPos; }
    // Hands out the next nSize bytes and advances; a negative size or one past the end returns
    // nullptr and leaves the position unchanged, so a failed read consumes nothing.
    const uint8_t* Take(int32_t nSize)
    {
        if (nSize < 0 || nSize > Remain()) {
            return nullptr;
        }
        const uint8_t* p = m_pData + m_nPos;
        m_nPos += nSize;
        return p;
    }

private:
    const uint8_t* m_pData;
    int32_t m_nLength;
    int32_t m_nPos = 0;
};

template <class T>
T ReadAt(const uint8_t* p)
{
    // memcpy instead of a pointer cast keeps unaligned payload offsets and type aliasing well
    // defined; bytes are taken in host order.
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

void ConvertOldRebar(const uint8_t* p, SKepRebarInfo* pInfo)
{
    // Fields the old record lacks stay zero after the memset; fV3 has no source at all and is set
    // to -1.
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->nV1 = ReadAt<int32_t>(p + 0);
    pInfo->nV2 = ReadAt<int32_t>(p + 4);
    pInfo->fV3 = -1.0f;
    std::memcpy(&pInfo->dV4, p + 8, 8);
    pInfo->nV5 = ReadAt<int32_t>(p + 16);
    pInfo->nV6 = ReadAt<int32_t>(p + 20);
    std::memcpy(pInfo->dV7, p + 24, 24);
}

void ConvertPoint(const uint8_t* p, SKepRebarPoint* pPoint)
{
    pPoint->nID = ReadAt<int32_t>(p + 0);
    // Truncation toward zero; values outside the 32-bit range are clamped rather than left undefined.
    auto toInt = [](double d) -> int32_t {
        // NaN fails both comparisons, and d != d picks it out and maps it to 0; for example -3.7
        // gives -3, 3e9 gives INT32_MAX and -1e12 gives INT32_MIN.
        if (!(d > -2147483648.0)) return d != d ? 0 : INT32_MIN;
        if (!(d < 2147483648.0)) return INT32_MAX;
        return static_cast<int32_t>(d);
    };
    pPoint->sLeft.x = toInt(ReadAt<double>(p + 8));
    pPoint->sLeft.y = toInt(ReadAt<double>(p + 16));
    pPoint->sRight.x = toInt(ReadAt<double>(p + 32));
    pPoint->sRight.y = toInt(ReadAt<double>(p + 40));
    std::memcpy(pPoint->d3D, p + 56, 24);
}

} // namespace

void KepClearRebarResult(SKepRebarResult* pResult)
{
    if (pResult == nullptr) {
        return;
    }
    // byExtra is zeroed as well, so a reused record carries nothing over from the previous
    // message.
    SafeRelease(pResult->pISurface);
    pResult->nLeading = 0;
    pResult->vetRebar.clear();
    pResult->vetPoint.clear();
    std::memset(pResult->byExtra, 0, sizeof(pResult->byExtra));
}

int32_t KepParseRebarResult(uint32_t nProtocolVersion, const uint8_t* pData, int32_t nLength,
                            IKepSurfacePool* pISurfacePool, SKepRebarResult* pResult)
{
    if (pData == nullptr || nLength <= 0 || pResult == nullptr) {
        // The assertion fires only for the zero-length case; null pointers return the same code
        // without it.
        KEP_DEBUG_ASSERT(nLength != 0, "kepdetectfactory", "false");
        return eKepInvalidArgument;
    }
    CKepReader oReader(pData, nLength);
    uint32_t nLayout = 0;
    // From protocol version 4 the payload opens with a 4-byte layout word; older versions have
    // none and are decoded as layout 0.
    if (nProtocolVersion >= 4) {
        const uint8_t* p = oReader.Take(4);
        if (p == nullptr) {
            return eKepInvalidArgument;
        }
        nLayout = ReadAt<uint32_t>(p);
    }
    const uint8_t* pHead = oReader.Take(8);
    if (pHead == nullptr) {
        return eKepInvalidArgument;
    }
    const uint32_t nCount = ReadAt<uint32_t>(pHead);
    const int32_t nLeading = ReadAt<int32_t>(pHead + 4);
    // Layout 0 records are 48 bytes and converted field by field; any other layout is taken as the
    // in-memory SKepRebarInfo and copied whole.
    const int64_t llRecordSize = nLayout == 0 ? KEP_REBAR_OLD_SIZE : static_cast<int64_t>(sizeof(SKepRebarInfo));
    // The counts must fit the bytes present before anything is sized from them.
    const int64_t llNeeded = llRecordSize * nCount + KEP_REBAR_POINT_SIZE + sizeof(pResult->byExtra);
    // Example: layout 0 with nCount 3 needs 3 × 48 + 104 bytes plus the extra block. The 64-bit
    // product keeps a count near 2^32 from wrapping, so such a count simply fails here.
    if (llNeeded > oReader.Remain()) {
        return eKepInvalidArgument;
    }
    // After the check above these three Takes cannot fail, and the record product fits int32
    // because it is no larger than Remain.
    const uint8_t* pRecords = oReader.Take(static_cast<int32_t>(llRecordSize * nCount));
    const uint8_t* pPoint = oReader.Take(KEP_REBAR_POINT_SIZE);
    const uint8_t* pExtra = oReader.Take(sizeof(pResult->byExtra));

    pResult->nLeading = nLeading;
    pResult->vetRebar.resize(nCount);
    for (uint32_t i = 0; i < nCount; ++i) {
        const uint8_t* pRecord = pRecords + llRecordSize * i;
        if (nLayout == 0) {
            ConvertOldRebar(pRecord, &pResult->vetRebar[i]);
        } else {
            std::memcpy(&pResult->vetRebar[i], pRecord, sizeof(SKepRebarInfo));
        }
    }
    KEP_DEBUG_ASSERT(nLayout == 0 || nLayout >= KEP_REBAR_CURRENT_LAYOUT_MIN, "kepdetectfactory",
                     "nRebarVersion >= 0xfe000000");
    // Exactly one point is produced per message.
    pResult->vetPoint.resize(1);
    ConvertPoint(pPoint, &pResult->vetPoint[0]);
    std::memcpy(pResult->byExtra, pExtra, sizeof(pResult->byExtra));

    // Whatever follows the extra block is one encoded image; with no bytes left or no pool,
    // pISurface stays as the caller left it.
    const int32_t nImage = oReader.Remain();
    if (nImage > 0 && pISurfacePool != nullptr) {
        KepImageUtils::CompressData2Surface(oReader.Take(nImage), nImage, SDax2DPoint{}, pISurfacePool,
                                            &pResult->pISurface);
    }
    // Success is reported as 1, not 0.
    return 1;
}
