// The detect factory's object kinds: their pools, their results and the configuration objects.
#include "kepdetectfactory.h"

#include "kepdetect3dmodelobjectresult.h"
#include "kepdetectasparagus.h"
#include "kepdetectasparagusresult.h"
#include "kepdetectcircleresult.h"
#include "kepdetectcownipple.h"
#include "kepdetectcownippleresult.h"
#include "kepdetectinfraredmarkresult.h"
#include "kepdetectlaserobjectresult.h"
#include "kepdetectlaserpeakvalleyresult.h"
#include "kepdetectline.h"
#include "kepdetectlineresult.h"
#include "kepdetectrect.h"
#include "kepdetectrectresult.h"
#include "kepdetectreddates.h"
#include "kepdetectreddatesresult.h"
#include "kepdetecttriangle.h"
#include "kepdetecttriangleresult.h"
#include "kepdetectworkpieceslot.h"
#include "kepdetectworkpieceslotresult.h"

namespace {

// Takes an element of TClass from the pool, parses the locked window into it and stores it. The parse's own
// answer is not a reason to withhold the result: a refused payload yields an empty result.
template <class TInterface, class TClass, class FParse>
bool MakeParsedResult(IKepPool<TInterface>* pIPool, IKepOrviCBResultDataMemBlock* pIDataBlock,
                      IKepDetectResult** ppIResult, FParse&& fnParse)
{
    // A missing data block or pool ends the call before an element is taken, so nothing has to be
    // given back and *ppIResult stays untouched.
    if (pIDataBlock == nullptr || pIPool == nullptr) {
        return false;
    }
    TInterface* pIElement = nullptr;
    // If the pool hands out no element, the result is withheld and the data block is never locked.
    if (!pIPool->GetElement(0, 0, &pIElement)) {
        return false;
    }
    // When GetData fails, the parser is handed a null pointer and length 0. The parsers then
    // refuse the payload but still leave an empty result, which is stored.
    SKepMemBlockData sData;
    const bool bData = pIDataBlock->GetData(&sData);
    // An exception out of the parse gives the element back and unlocks the block. Only then does
    // the call report that no result was made.
    try {
        fnParse(static_cast<TClass*>(pIElement), bData ? sData.pData : nullptr, bData ? sData.nSize : 0);
    } catch (...) {
        pIDataBlock->Unlock();
        pIElement->Release();
        return false;
    }
    // On the normal path the block is unlocked before the result is stored, and the element's
    // reference passes to the caller.
    pIDataBlock->Unlock();
    *ppIResult = pIElement;
    return true;
}

} // namespace

// Each kind gets its own unbounded pool. A pool that fails to be created leaves its member null,
// and MakeParsedResult then answers false for that kind instead of crashing.
void CKepDetectFactory::InitObjectPools()
{
    KepCreateKindPool<IKepDetectLaserPeakValleyResult, CKepDetectLaserPeakValleyResult>(&m_pIPeakValleyResultPool);
    KepCreateKindPool<IKepDetectLineResult, CKepDetectLineResult>(&m_pILineResultPool);
    KepCreateKindPool<IKepDetectRectResult, CKepDetectRectResult>(&m_pIRectResultPool);
    KepCreateKindPool<IKepDetectTriangleResult, CKepDetectTriangleResult>(&m_pITriangleResultPool);
    KepCreateKindPool<IKepDetectWorkPieceSlotResult, CKepDetectWorkPieceSlotResult>(&m_pIWorkPieceSlotResultPool);
    KepCreateKindPool<IKepDetectCowNippleResult, CKepDetectCowNippleResult>(&m_pICowNippleResultPool);
    KepCreateKindPool<IKepDetectRedResult, CKepDetectRedDatesResult>(&m_pIRedDatesResultPool);
    KepCreateKindPool<IKepDetectAsparagusResult, CKepDetectAsparagusResult>(&m_pIAsparagusResultPool);
    KepCreateKindPool<IKepDetectLaserObjectResult, CKepDetectLaserObjectResult>(&m_pILaserObjectResultPool);
    KepCreateKindPool<IKepDetectCircleResult, CKepDetectCircleResult>(&m_pICircleResultPool);
    KepCreateKindPool<IKepDetectInfraredMarkResult, CKepDetectInfraredMarkResult>(&m_pIInfraredMarkResultPool);
    KepCreateKindPool<IKepDetect3DObjectResult, CKepDetect3DModelObjectResult>(&m_pI3DObjectResultPool);
}

// The return value says whether nType belongs to this file, and *pbMade says whether a result was
// stored. For example, a circle type with a null data block returns true with *pbMade false:
// handled, nothing made.
bool CKepDetectFactory::CreateObjectResult(int32_t nType, IKepOrviCBResultDataMemBlock* pIDataBlock,
                                           IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                                           IKepDetectResult** ppIResult, bool* pbMade)
{
    *pbMade = false;
    switch (nType) {
    // The 3D model parse takes no create parameters, so no timestamp or image origins reach it.
    case eKepDetect3DObject:
        *pbMade = MakeParsedResult<IKepDetect3DObjectResult, CKepDetect3DModelObjectResult>(
            m_pI3DObjectResultPool, pIDataBlock, ppIResult,
            [&](CKepDetect3DModelObjectResult* p, const uint8_t* pData, int32_t nSize) {
                p->Parse(pData, nSize, pISurfacePool);
            });
        return true;
    case eKepDetectCircle:
        *pbMade = MakeParsedResult<IKepDetectCircleResult, CKepDetectCircleResult>(
            m_pICircleResultPool, pIDataBlock, ppIResult,
            [&](CKepDetectCircleResult* p, const uint8_t* pData, int32_t nSize) {
                p->Parse(pData, nSize, pISurfacePool, sCreateParam);
            });
        return true;
    // Both infrared types share one pool and one parser, so GetDetectType reports
    // eKepDetectInfraredMark for either.
    case eKepDetectInfraredMark:
    case eKepDetectInfraredMarkMode:
        *pbMade = MakeParsedResult<IKepDetectInfraredMarkResult, CKepDetectInfraredMarkResult>(
            m_pIInfraredMarkResultPool, pIDataBlock, ppIResult,
            [&](CKepDetectInfraredMarkResult* p, const uint8_t* pData, int32_t nSize) {
                p->Parse(pData, nSize, pISurfacePool, sCreateParam);
            });
        return true;
    // Any other type answers false with *pbMade false, leaving the caller free to try its other
    // kinds.
    default:
        return false;
    }
}

// Each call makes a fresh object rather than a pooled one. *ppIDetect is written only when
// creation succeeded, so a failure leaves the caller's pointer as it was.
bool CKepDetectFactory::CreateDetectConfig(int32_t nType, IKepDetect** ppIDetect)
{
    IKepDetect* pIDetect = nullptr;
    bool bMade = false;
    switch (nType) {
    case eKepDetectLine:
        bMade = KepCreateObject<CKepDetectLine>(&pIDetect);
        break;
    case eKepDetectRect:
        bMade = KepCreateObject<CKepDetectRect>(&pIDetect);
        break;
    case eKepDetectTriangle:
        bMade = KepCreateObject<CKepDetectTriangle>(&pIDetect);
        break;
    case eKepDetectWorkPieceSlot:
        bMade = KepCreateObject<CKepDetectWorkpieceSlot>(&pIDetect);
        break;
    case eKepDetectCowNipple:
        bMade = KepCreateObject<CKepDetectCowNipple>(&pIDetect);
        break;
    case eKepDetectRedDates:
        bMade = KepCreateObject<CKepDetectRedDates>(&pIDetect);
        break;
    case eKepDetectAsparagus:
        bMade = KepCreateObject<CKepDetectAsparagus>(&pIDetect);
        break;
    default:
        // Types without a configuration object return before ppIDetect is touched.
        return false;
    }
    if (bMade) {
        *ppIDetect = pIDetect;
    }
    return bMade;
}
