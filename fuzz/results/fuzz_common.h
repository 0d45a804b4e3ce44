// Shared set-up of the object result fuzz targets: a surface pool and creation parameters.
#pragma once

#include "kepdetectresultbase.h"
#include "kepobject.h"

#include <cstring>

inline IKepSurfacePool* FuzzSurfacePool()
{
    static IKepSurfacePool* s_pIPool = [] {
        IKepSurfacePool* p = nullptr;
        KepKernel::KepCreateSurfacePool(&p);
        return p;
    }();
    return s_pIPool;
}

// A plain Q; when the input is long enough its tail also supplies a Q, so odd matrices (NaN, infinities,
// zeros) reach the projection.
inline SKepDetectCreateParam FuzzCreateParam(const uint8_t* pData, size_t nSize)
{
    SKepDetectCreateParam s;
    s.dQMatrix[3] = -320.0;
    s.dQMatrix[7] = -240.0;
    s.dQMatrix[11] = 100.0;
    s.dQMatrix[14] = 1.0;
    if (nSize > 256 && (pData[0] & 1) != 0) {
        std::memcpy(s.dQMatrix, pData + nSize - sizeof(s.dQMatrix), sizeof(s.dQMatrix));
    }
    s.sLeftOriPos.nX = 3;
    s.sRightOriPos.nY = 4;
    return s;
}
