// Triangle result (type 6): three corners and three values per 336-byte device record.
#pragma once

#include "kepdetectshaperesult.h"

struct SKepTriangleShape {
    using S2D = SDax2DTriangleResult;
    using S3D = SDax3DTriangleResult;
    static constexpr int32_t kType = eKepDetectTriangle;
    static constexpr const char* kName = "Triangle";
    static constexpr const char* kSource = "kepdetecttriangleresult";
    static constexpr int32_t kRecordSize = 336;
    static void Convert(const uint8_t* pRecord, S2D* p2D, S3D* p3D);
};

class CKepDetectTriangleResult final : public CKepDetectShapeResult<IKepDetectTriangleResult, SKepTriangleShape> {};
using CKepTriangleAlloc = CKepElementAlloc<CKepDetectTriangleResult>;
