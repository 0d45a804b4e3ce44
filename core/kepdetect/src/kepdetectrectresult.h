// Rectangle result (type 5): four corners and four values per 448-byte device record.
#pragma once

#include "kepdetectshaperesult.h"

// Traits for CKepDetectShapeResult. Parse steps kRecordSize bytes per record and hands each one to
// Convert, so 448 must match what Convert reads; the last value ends at 440 + 8 = 448.
struct SKepRectShape {
    using S2D = SDax2DRectResult;
    using S3D = SDax3DRectResult;
    static constexpr int32_t kType = eKepDetectRect;
    static constexpr const char* kName = "Rect";
    static constexpr const char* kSource = "kepdetectrectresult";
    static constexpr int32_t kRecordSize = 448;
    static void Convert(const uint8_t* pRecord, S2D* p2D, S3D* p3D);
};

class CKepDetectRectResult final : public CKepDetectShapeResult<IKepDetectRectResult, SKepRectShape> {};
using CKepRectResultAlloc = CKepElementAlloc<CKepDetectRectResult>;
