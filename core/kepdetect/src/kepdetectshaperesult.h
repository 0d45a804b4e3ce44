// The shape result family (line, rectangle, triangle): one pooled class shape, differing only in the record.
#pragma once

#include "kepobjectresultbase.h"

#include <new>
#include <vector>

// TShape supplies S2D, S3D, kType, kName, kSource, kRecordSize and Convert(record, S2D*, S3D*).
template <class I, class TShape>
class CKepDetectShapeResult : public CKepObjectResultBase<I> {
public:
    using S2D = typename TShape::S2D;
    using S3D = typename TShape::S3D;

    void Reset() override
    {
        SafeRelease(this->m_pISurface);
        m_vet3D.clear();
        m_vet2D.clear();
    }
    int32_t GetDetectType() override { return TShape::kType; }
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(static_cast<int64_t>(m_nTimeStamp)); }
    void GetName(char* szName) override { KepCopyResultName(szName, TShape::kName); }

    const S3D* Get3DResults(int32_t* pnCount) override { return KepHandOut(m_vet3D, pnCount); }
    const S2D* Get2DResults(int32_t* pnCount) override { return KepHandOut(m_vet2D, pnCount); }

    virtual void SetSurface(IKepSurface* pISurface) { this->ReplaceSurface(pISurface); } // slot 14
    virtual void SetTimeStamp(int32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; }      // slot 15
    virtual void SetReservedFlag(bool bFlag) { m_bReservedFlag = bFlag; }              // slot 16
    virtual bool GetReservedFlag() { return m_bReservedFlag; }                         // slot 17

    // Count, records, optional image. -59998 without bytes (or too few for the count), -59997 for a count of 0 or
    // below or one the bytes cannot hold; the result is then empty.
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool)
    {
        if (pData == nullptr || nLength <= 0) {
            return -59998;
        }
        Reset();
        KepResultParse::CKepByteReader oReader(pData, nLength);
        int32_t nCount = 0;
        if (!oReader.Read(&nCount)) {
            return -59998;
        }
        if (nCount <= 0 || !oReader.Has(static_cast<int64_t>(nCount) * TShape::kRecordSize)) {
            return -59997;
        }
        try {
            m_vet3D.resize(static_cast<size_t>(nCount));
            m_vet2D.resize(static_cast<size_t>(nCount));
        } catch (const std::bad_alloc&) {
            Reset();
            return -59998;
        }
        for (int32_t i = 0; i < nCount; ++i) {
            TShape::Convert(oReader.Current(), &m_vet2D[i], &m_vet3D[i]);
            oReader.Skip(TShape::kRecordSize);
        }
        this->DecodeTrailingImage(oReader.Current(), oReader.Remain(), pISurfacePool, TShape::kSource);
        return 0;
    }

private:
    std::vector<S3D> m_vet3D;
    std::vector<S2D> m_vet2D;
    int32_t m_nTimeStamp = 0;
    bool m_bReservedFlag = false;
};
