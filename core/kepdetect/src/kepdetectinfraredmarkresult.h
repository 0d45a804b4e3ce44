// Infrared-mark result (types 18 and 19): fixed 176-byte mark records, sorted.
#pragma once

#include "KepOrviCBObjectResults.h"
#include "kepdetectresultbase.h"
#include "keppool.h"

#include <vector>

class CKepDetectInfraredMarkResult final : public CKepPoolElementImpl<IKepDetectInfraredMarkResult> {
public:
    ~CKepDetectInfraredMarkResult() override;

    void Reset() override;
    int32_t GetDetectType() override { return eKepDetectInfraredMark; }
    // The images are decoded but not handed out.
    bool GetSurface(IKepSurface** /*ppISurface*/, IKepSurface** /*ppISurface2*/) override { return false; }
    uint64_t GetTimeStamp() override { return m_llTimeStamp; }
    uint64_t GetFrameIdx() override { return m_llFrameIdx; }
    void GetName(char* /*szName*/) override {}
    bool IsValid() override { return true; }
    bool HasError() override { return false; }

    const SKepCircleMarkPosInfo* GetMarks(int32_t* pnCount) override;
    void Reserved13() override {}
    virtual void Reserved14() {}             // slot 14
    virtual bool Reserved15() { return true; } // slot 15

    // Block header, count word v, v / 5 marks, optional images. -79993 without bytes, for a negative count, or
    // when the header, the marks or an image do not fit; the result is then empty.
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool,
                  const SKepDetectCreateParam& sCreateParam);

    // Ascending by the value at offset 24, then 16, then 32; NaN sorts after every number.
    static bool MarkLess(const SKepCircleMarkPosInfo& a, const SKepCircleMarkPosInfo& b);

private:
    std::vector<SKepCircleMarkPosInfo> m_vetMarks;
    uint64_t m_llTimeStamp = 0;
    uint64_t m_llFrameIdx = 0;
    IKepSurface* m_pILeftSurface = nullptr;
    IKepSurface* m_pIRightSurface = nullptr;
};

using CKepInfraredMarkResultAlloc = CKepElementAlloc<CKepDetectInfraredMarkResult>;
