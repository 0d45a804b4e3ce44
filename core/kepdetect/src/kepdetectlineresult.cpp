// Line result and the device line record conversion.
#include "kepdetectlineresult.h"

// pEnd lies one point record past pStart, so the end corner is read from the second point record
// inside the line record. The value is copied into both the 2D and the 3D record, so the two
// always carry the same number.
void KepConvertLineRecord(const uint8_t* pRecord, SDax2DLineResult* p2D, SDax3DLineResult* p3D)
{
    const uint8_t* pStart = pRecord;
    const uint8_t* pEnd = pRecord + KEP_POINT_RECORD_SIZE;
    const double dValue = KepResultParse::LoadAt<double>(pRecord, 208);
    p2D->ptLeftStart = KepRecordLeftPixel(pStart);
    p2D->ptLeftEnd = KepRecordLeftPixel(pEnd);
    p2D->ptRightStart = KepRecordRightPixel(pStart);
    p2D->ptRightEnd = KepRecordRightPixel(pEnd);
    p2D->dValue = dValue;
    // dXYZ is reused: it is filled from the start corner and copied out, then overwritten by the
    // end corner.
    double dXYZ[3];
    KepRecordPoint(pStart, dXYZ);
    p3D->dStartX = dXYZ[0];
    p3D->dStartY = dXYZ[1];
    p3D->dStartZ = dXYZ[2];
    KepRecordPoint(pEnd, dXYZ);
    p3D->dEndX = dXYZ[0];
    p3D->dEndY = dXYZ[1];
    p3D->dEndZ = dXYZ[2];
    p3D->dValue = dValue;
}
