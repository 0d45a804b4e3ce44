// Line result (type 4) and the conversion of the device's 216-byte line record into the public line records.
#pragma once

#include "kepdetectshaperesult.h"

constexpr int32_t KEP_LINE_RECORD_SIZE = 216;

// Corner 0 at 0, corner 1 at 104, the value at 208; pixels truncated toward zero.
void KepConvertLineRecord(const uint8_t* pRecord, SDax2DLineResult* p2D, SDax3DLineResult* p3D);

struct SKepLineShape {
    using S2D = SDax2DLineResult;
    using S3D = SDax3DLineResult;
    static constexpr int32_t kType = eKepDetectLine;
    static constexpr const char* kName = "Line";
    static constexpr const char* kSource = "kepdetectlineresult";
    static constexpr int32_t kRecordSize = KEP_LINE_RECORD_SIZE;
    static void Convert(const uint8_t* pRecord, S2D* p2D, S3D* p3D) { KepConvertLineRecord(pRecord, p2D, p3D); }
};

class CKepDetectLineResult final : public CKepDetectShapeResult<IKepDetectLineResult, SKepLineShape> {};
using CKepLineResultAlloc = CKepElementAlloc<CKepDetectLineResult>;
