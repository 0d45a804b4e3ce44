// Common part of the object result kinds that carry one image: surface hand-out, frame index, validity.
#pragma once

#include "KepOrviCBObjectResults.h"
#include "kepdetectresultbase.h"
#include "keppool.h"
#include "kepresultparse.h"

#include <cstdint>

template <class I>
class CKepObjectResultBase : public CKepPoolElementImpl<I> {
public:
    ~CKepObjectResultBase() override { SafeRelease(m_pISurface); }

    // Writes the first pointer only; true when the result holds an image.
    bool GetSurface(IKepSurface** ppISurface, IKepSurface** /*ppISurface2*/) override
    {
        if (ppISurface == nullptr) {
            return false;
        }
        *ppISurface = m_pISurface;
        if (m_pISurface == nullptr) {
            return false;
        }
        m_pISurface->AddRef();
        return true;
    }
    uint64_t GetFrameIdx() override { return 0; }
    bool IsValid() override { return true; }
    bool HasError() override { return false; }

protected:
    void ReplaceSurface(IKepSurface* pISurface)
    {
        if (pISurface != nullptr) {
            pISurface->AddRef();
        }
        SafeRelease(m_pISurface);
        m_pISurface = pISurface;
    }

    // The image filling the rest of a payload, origin (0, 0).
    void DecodeTrailingImage(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, const char* szSource)
    {
        if (nLength <= 0 || pISurfacePool == nullptr) {
            return;
        }
        KEP_DEBUG_ASSERT(m_pISurface == nullptr, szSource, "nullptr == m_pISurface");
        SafeRelease(m_pISurface);
        KepResultParse::DecodeImage(pData, nLength, SDax2DPoint{}, pISurfacePool, &m_pISurface);
    }

    IKepSurface* m_pISurface = nullptr;
};

// The 104-byte point record: id at 0, left pixel at 8 and 16, right pixel at 32 and 40, 3D point at 56, 64, 72.
constexpr int32_t KEP_POINT_RECORD_SIZE = 104;

inline SDax2DPoint KepRecordLeftPixel(const uint8_t* pRecord)
{
    using namespace KepResultParse;
    return TruncPoint(LoadAt<double>(pRecord, 8), LoadAt<double>(pRecord, 16));
}
inline SDax2DPoint KepRecordRightPixel(const uint8_t* pRecord)
{
    using namespace KepResultParse;
    return TruncPoint(LoadAt<double>(pRecord, 32), LoadAt<double>(pRecord, 40));
}
inline void KepRecordPoint(const uint8_t* pRecord, double* pdXYZ)
{
    using KepResultParse::LoadAt;
    pdXYZ[0] = LoadAt<double>(pRecord, 56);
    pdXYZ[1] = LoadAt<double>(pRecord, 64);
    pdXYZ[2] = LoadAt<double>(pRecord, 72);
}
// Point record into the public position records: id and 3D point; id and truncated pixels.
inline void KepRecordToPositions(const uint8_t* pRecord, SDax3DPosition* p3D, SDax2DPosition* p2D)
{
    using KepResultParse::LoadAt;
    const int32_t nId = LoadAt<int32_t>(pRecord, 0);
    double dXYZ[3];
    KepRecordPoint(pRecord, dXYZ);
    *p3D = SDax3DPosition{};
    p3D->nIndex = nId;
    p3D->dX = dXYZ[0];
    p3D->dY = dXYZ[1];
    p3D->dZ = dXYZ[2];
    *p2D = SDax2DPosition{};
    p2D->nIndex = nId;
    p2D->ptLeft = KepRecordLeftPixel(pRecord);
    p2D->ptRight = KepRecordRightPixel(pRecord);
}

// Count and first element of an array a result hands out (null when empty).
template <class T>
inline const T* KepHandOut(const std::vector<T>& vet, int32_t* pnCount)
{
    if (pnCount != nullptr) {
        *pnCount = static_cast<int32_t>(vet.size());
    }
    return vet.empty() ? nullptr : vet.data();
}
