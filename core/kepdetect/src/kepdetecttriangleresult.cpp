// Triangle result: device record conversion.
#include "kepdetecttriangleresult.h"

void SKepTriangleShape::Convert(const uint8_t* pRecord, S2D* p2D, S3D* p3D)
{
    for (int32_t i = 0; i < 3; ++i) {
        const uint8_t* pCorner = pRecord + i * KEP_POINT_RECORD_SIZE;
        p2D->ptLeft[i] = KepRecordLeftPixel(pCorner);
        p2D->ptRight[i] = KepRecordRightPixel(pCorner);
        KepRecordPoint(pCorner, p3D->dCorner[i]);
        p2D->dValue[i] = p3D->dValue[i] = KepResultParse::LoadAt<double>(pRecord, 312 + 8 * i);
    }
}
