// The detect factory's object kinds: their pools, their results and the configuration objects.
#include "kepdetectfactory.h"

// Pools of peak/valley, line, rectangle, triangle, work-piece slot, cow nipple, red dates, asparagus, laser
// object, circles, infrared marks and 3D model objects, one line per kind, e.g.
//   KepCreateKindPool<IKepDetectLineResult, CKepDetectLineResult>(&m_pILineResultPool);
void CKepDetectFactory::InitObjectPools() {}

// Types 11, 12, 18 and 19: take an element from the kind's pool, parse the locked window into it, store it.
bool CKepDetectFactory::CreateObjectResult(int32_t nType, IKepOrviCBResultDataMemBlock* pIDataBlock,
                                           IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                                           IKepDetectResult** ppIResult, bool* pbMade)
{
    *pbMade = false;
    return false;
}

// Types 4 to 10; every other type makes nothing and leaves *ppIDetect as it was.
bool CKepDetectFactory::CreateDetectConfig(int32_t nType, IKepDetect** ppIDetect)
{
    return false;
}
