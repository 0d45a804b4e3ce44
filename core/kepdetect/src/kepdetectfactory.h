// The detect factory: one pool per result kind, results and laser detect blocks made from payload windows, and
// detection configuration objects made by type.
#pragma once

#include "kepdetectresultbase.h"
#include "keporvicbresultdatamemblock.h"
#include "keppool.h"

// The object kinds are declared in the public object-results header; the factory only keeps their pools.
class IKepDetect;
class IKepDetectLaserPeakValleyResult;
class IKepDetectLineResult;
class IKepDetectRectResult;
class IKepDetectTriangleResult;
class IKepDetectWorkPieceSlotResult;
class IKepDetectCowNippleResult;
class IKepDetectRedResult;
class IKepDetectAsparagusResult;
class IKepDetect3DObjectResult;
class IKepDetectLaserObjectResult;
class IKepDetectCircleResult;
class IKepDetectInfraredMarkResult;

class IKepDetectFactory : public IKepUnknown {
public:
    // Slot 3: a detection configuration object of type 4 to 10 with one reference; false (and *ppIDetect
    // untouched) for every other type. nReserved is not read.
    virtual bool CreateDetect(int32_t nType, intptr_t nReserved, IKepDetect** ppIDetect) = 0;
    // Slot 4: a pooled result for the data block; the laser profile binds the block and decodes on demand,
    // the other kinds decode here. False and *ppIResult untouched for types without a result.
    virtual bool CreateDetectResult(int32_t nType, IKepOrviCBResultDataMemBlock* pIDataBlock,
                                    IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                                    IKepDetectResult** ppIResult) = 0;
    // Slot 5: a new laser detect block over the data block, drawing its working buffers from pIMemBlockPool.
    virtual bool CreateLaserResultBlock(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepMemBlockPool* pIMemBlockPool,
                                        IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                                        IKepLaserOrviResultBlock** ppIBlock) = 0;
};

class CKepDetectFactory : public IKepDetectFactory {
public:
    CKepDetectFactory() = default;
    ~CKepDetectFactory() override;

    bool Init();

    bool CreateDetect(int32_t nType, intptr_t nReserved, IKepDetect** ppIDetect) override;
    bool CreateDetectResult(int32_t nType, IKepOrviCBResultDataMemBlock* pIDataBlock, IKepSurfacePool* pISurfacePool,
                            const SKepDetectCreateParam& sCreateParam, IKepDetectResult** ppIResult) override;
    bool CreateLaserResultBlock(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepMemBlockPool* pIMemBlockPool,
                                IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                                IKepLaserOrviResultBlock** ppIBlock) override;
    // Slot 6: an empty laser-object result from its pool.
    virtual bool CreateLaserObjectResult(IKepDetectLaserObjectResult** ppIResult);

    // For tests: the laser profile pool (no reference added).
    IKepPool<IKepDetectLaserResult>* GetLaserResultPool() const { return m_pILaserResultPool; }

private:
    // Laser profile kind (kepdetectfactory.cpp).
    void InitLaserPool();
    bool CreateLaserResult(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepSurfacePool* pISurfacePool,
                           const SKepDetectCreateParam& sCreateParam, IKepDetectResult** ppIResult);

    // Object kinds (kepdetectfactoryobjects.cpp): their pools, in the order peak/valley, line, rectangle,
    // triangle, work-piece slot, cow nipple, red dates, asparagus, laser object, circles, infrared marks, 3D model
    // objects; their results of types 11, 12, 18 and 19; the configuration objects of types 4 to 10.
    void InitObjectPools();
    // Answers whether nType is one of the object kinds made here; *pbMade tells whether a result was stored.
    bool CreateObjectResult(int32_t nType, IKepOrviCBResultDataMemBlock* pIDataBlock, IKepSurfacePool* pISurfacePool,
                            const SKepDetectCreateParam& sCreateParam, IKepDetectResult** ppIResult, bool* pbMade);
    bool CreateDetectConfig(int32_t nType, IKepDetect** ppIDetect);

    // One reference each, in this order.
    IKepPool<IKepDetectLaserResult>* m_pILaserResultPool = nullptr;
    IKepPool<IKepDetectLaserPeakValleyResult>* m_pIPeakValleyResultPool = nullptr;
    IKepPool<IKepDetectLineResult>* m_pILineResultPool = nullptr;
    IKepPool<IKepDetectRectResult>* m_pIRectResultPool = nullptr;
    IKepPool<IKepDetectTriangleResult>* m_pITriangleResultPool = nullptr;
    IKepPool<IKepDetectWorkPieceSlotResult>* m_pIWorkPieceSlotResultPool = nullptr;
    IKepPool<IKepDetectCowNippleResult>* m_pICowNippleResultPool = nullptr;
    IKepPool<IKepDetectRedResult>* m_pIRedDatesResultPool = nullptr;
    IKepPool<IKepDetectAsparagusResult>* m_pIAsparagusResultPool = nullptr;
    IKepPool<IKepDetect3DObjectResult>* m_pI3DObjectResultPool = nullptr;
    IKepPool<IKepDetectLaserObjectResult>* m_pILaserObjectResultPool = nullptr;
    IKepPool<IKepDetectCircleResult>* m_pICircleResultPool = nullptr;
    IKepPool<IKepDetectInfraredMarkResult>* m_pIInfraredMarkResultPool = nullptr;
};

// Creates the pool of one kind (capacity unbounded) with the allocator of TClass; a failure leaves *ppIPool null.
template <class TInterface, class TClass>
void KepCreateKindPool(IKepPool<TInterface>** ppIPool)
{
    IKepElementAlloc* pIAlloc = new (std::nothrow) CKepElementAlloc<TClass>();
    if (pIAlloc == nullptr) {
        return;
    }
    KepCreatePool<TInterface>(pIAlloc, -1, ppIPool);
    pIAlloc->Release(); // the pool keeps its own reference
}

bool KepCreateDetectFactory(IKepDetectFactory** ppIFactory);
