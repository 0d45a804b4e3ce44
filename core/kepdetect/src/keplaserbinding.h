// What the laser profile result and the laser detect block share: the payload window they are bound to, the
// parameters of the binding, the post-processing parameters and the images decoded from the payload.
#pragma once

#include "kepdetectresultbase.h"
#include "keplaserpayload.h"
#include "keporvicbresultdatamemblock.h"

struct SKepLaserBinding {
    IKepOrviCBResultDataMemBlock* pIDataBlock = nullptr;
    IKepSurfacePool* pISurfacePool = nullptr;
    IKepSurface* pILeftSurface = nullptr;
    IKepSurface* pIRightSurface = nullptr;
    int64_t llTimeStamp = 0;
    int64_t llFrameIdx = 0;
    SKepLaserResultAfterProcParam sAfterProcParam;
    double dQMatrix[16] = {};
    SKepOriRegion sLeftOriPos;
    SKepOriRegion sRightOriPos;
    int32_t nRightOffsetX = 0;
    bool bImagesDecoded = false; // the images do not depend on the parameters: decoded once per binding
    bool bDirty = true;          // the decoded points no longer match the parameters

    SKepLaserBinding() = default;
    SKepLaserBinding(const SKepLaserBinding&) = delete;
    SKepLaserBinding& operator=(const SKepLaserBinding&) = delete;
    ~SKepLaserBinding() { Unbind(); }

    // Keeps the window and the surface pool (one reference each) and copies the parameters; the
    // post-processing parameters stay.
    void Bind(IKepOrviCBResultDataMemBlock* pINewDataBlock, IKepSurfacePool* pINewSurfacePool,
              const SKepDetectCreateParam& sCreateParam)
    {
        Keep(pIDataBlock, pINewDataBlock);
        Keep(pISurfacePool, pINewSurfacePool);
        sLeftOriPos = sCreateParam.sLeftOriPos;
        sRightOriPos = sCreateParam.sRightOriPos;
        std::memcpy(dQMatrix, sCreateParam.dQMatrix, sizeof(dQMatrix));
        llTimeStamp = sCreateParam.llTimeStamp;
        llFrameIdx = sCreateParam.llFrameIdx;
        nRightOffsetX = sCreateParam.nRightOffsetX;
        bImagesDecoded = false;
        bDirty = true;
    }

    // Lets go of everything and clears every parameter, the post-processing ones included.
    void Unbind()
    {
        ReleaseImages();
        llFrameIdx = 0;
        llTimeStamp = 0;
        SafeRelease(pISurfacePool);
        SafeRelease(pIDataBlock);
        bDirty = true;
        sAfterProcParam = SKepLaserResultAfterProcParam();
        std::memset(dQMatrix, 0, sizeof(dQMatrix));
    }

    void ReleaseImages()
    {
        SafeRelease(pILeftSurface);
        SafeRelease(pIRightSurface);
        bImagesDecoded = false;
    }

    void DecodeImagesOnce(const SKepLaserPayload& sPayload)
    {
        if (!bImagesDecoded) {
            KepDecodeTrailingImages(sPayload.sLeftImage, sPayload.sRightImage, sLeftOriPos.Origin(),
                                    sRightOriPos.Origin(), pISurfacePool, &pILeftSurface, &pIRightSurface);
            bImagesDecoded = true;
        }
    }

    // Hands the images out with a reference each; null where there is none.
    void LendSurfaces(IKepSurface** ppILeft, IKepSurface** ppIRight) const
    {
        Lend(pILeftSurface, ppILeft);
        Lend(pIRightSurface, ppIRight);
    }

    void SetAfterProcParam(const SKepLaserResultAfterProcParam& sParam)
    {
        if (!sAfterProcParam.IsEqual(sParam)) {
            sAfterProcParam = sParam;
            bDirty = true;
        }
    }

    void GetAfterProcOffset(double* pdXOffset, double* pdOffset2) const
    {
        if (pdXOffset != nullptr) {
            *pdXOffset = sAfterProcParam.dXOffset;
        }
        if (pdOffset2 != nullptr) {
            *pdOffset2 = sAfterProcParam.dOffset2;
        }
    }

    template <class T>
    static void Keep(T*& pIMember, T* pINew)
    {
        if (pINew != nullptr) {
            pINew->AddRef();
        }
        SafeRelease(pIMember);
        pIMember = pINew;
    }

private:
    static void Lend(IKepSurface* pISurface, IKepSurface** ppISurface)
    {
        if (ppISurface != nullptr) {
            *ppISurface = pISurface;
            if (pISurface != nullptr) {
                pISurface->AddRef();
            }
        }
    }
};
