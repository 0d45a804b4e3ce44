// The detect factory: pools, the laser profile kind and the laser detect block.
//
// The object kinds (peak/valley, line, rectangle, triangle, work-piece slot, cow nipple, red dates, asparagus,
// 3D model objects, laser object, circles, infrared marks) and the configuration objects belong to
// kepdetectfactoryobjects.cpp: their pools are created in InitObjectPools, their results of types 11, 12, 18
// and 19 in CreateObjectResult, the configuration objects in CreateDetectConfig. Adding a kind touches only
// that file (and the pool member declared in kepdetectfactory.h).
#include "kepdetectfactory.h"

#include "kepdetectlaserresult.h"
#include "keporvicbdetectlaserblock.h"

namespace {
constexpr const char* kSource = "kepdetectfactory";

bool IsLaserProfileType(int32_t nType)
{
    return nType == eKepDetectLaser || nType == eKepDetectLaserPlain || nType == eKepDetectLaserDeviceMode0 ||
           nType == eKepDetectLaserDeviceMode3 || nType == eKepDetectLaserAlt;
}
} // namespace

CKepDetectFactory::~CKepDetectFactory()
{
    SafeRelease(m_pILaserResultPool);
    SafeRelease(m_pIPeakValleyResultPool);
    SafeRelease(m_pILineResultPool);
    SafeRelease(m_pIRectResultPool);
    SafeRelease(m_pITriangleResultPool);
    SafeRelease(m_pIWorkPieceSlotResultPool);
    SafeRelease(m_pICowNippleResultPool);
    SafeRelease(m_pIRedDatesResultPool);
    SafeRelease(m_pIAsparagusResultPool);
    SafeRelease(m_pI3DObjectResultPool);
    SafeRelease(m_pILaserObjectResultPool);
    SafeRelease(m_pICircleResultPool);
    SafeRelease(m_pIInfraredMarkResultPool);
}

// A pool that could not be created stays null and its kind is simply not produced.
bool CKepDetectFactory::Init()
{
    InitLaserPool();
    InitObjectPools();
    return true;
}

void CKepDetectFactory::InitLaserPool()
{
    KepCreateKindPool<IKepDetectLaserResult, CKepDetectLaserResult>(&m_pILaserResultPool);
}

bool CKepDetectFactory::CreateDetect(int32_t nType, intptr_t nReserved, IKepDetect** ppIDetect)
{
    KEP_DEBUG_ASSERT(ppIDetect != nullptr, kSource, "nullptr != ppIDetect");
    if (ppIDetect == nullptr) {
        return false;
    }
    KEP_DEBUG_ASSERT(nType != eKepDetectLaser && nType != eKepDetectLaserPlain && nType != eKepDetectPeakValley,
                     kSource, "false");
    try {
        return CreateDetectConfig(nType, ppIDetect);
    } catch (...) {
        return false;
    }
}

bool CKepDetectFactory::CreateDetectResult(int32_t nType, IKepOrviCBResultDataMemBlock* pIDataBlock,
                                           IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                                           IKepDetectResult** ppIResult)
{
    if (ppIResult == nullptr) {
        return false;
    }
    try {
        if (IsLaserProfileType(nType)) {
            return CreateLaserResult(pIDataBlock, pISurfacePool, sCreateParam, ppIResult);
        }
        bool bMade = false;
        if (CreateObjectResult(nType, pIDataBlock, pISurfacePool, sCreateParam, ppIResult, &bMade)) {
            return bMade;
        }
    } catch (...) {
        return false;
    }
    KEP_DEBUG_ASSERT(false, kSource, "false");
    return false;
}

bool CKepDetectFactory::CreateLaserResult(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepSurfacePool* pISurfacePool,
                                          const SKepDetectCreateParam& sCreateParam, IKepDetectResult** ppIResult)
{
    if (pIDataBlock == nullptr || m_pILaserResultPool == nullptr) {
        return false;
    }
    IKepDetectLaserResult* pIResult = nullptr;
    if (!m_pILaserResultPool->GetElement(0, 0, &pIResult)) {
        return false;
    }
    static_cast<CKepDetectLaserResult*>(pIResult)->Bind(pIDataBlock, pISurfacePool, sCreateParam);
    *ppIResult = pIResult;
    return true;
}

bool CKepDetectFactory::CreateLaserResultBlock(IKepOrviCBResultDataMemBlock* pIDataBlock,
                                               IKepMemBlockPool* pIMemBlockPool, IKepSurfacePool* pISurfacePool,
                                               const SKepDetectCreateParam& sCreateParam,
                                               IKepLaserOrviResultBlock** ppIBlock)
{
    return KepCreateDetectLaserBlock(pIDataBlock, pIMemBlockPool, pISurfacePool, sCreateParam, ppIBlock);
}

bool CKepDetectFactory::CreateLaserObjectResult(IKepDetectLaserObjectResult** ppIResult)
{
    if (ppIResult == nullptr || m_pILaserObjectResultPool == nullptr) {
        return false;
    }
    try {
        return m_pILaserObjectResultPool->GetElement(0, 0, ppIResult);
    } catch (...) {
        return false;
    }
}

bool KepCreateDetectFactory(IKepDetectFactory** ppIFactory)
{
    return KepCreateObject<CKepDetectFactory>(ppIFactory);
}
