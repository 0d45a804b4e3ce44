// Rectangle result: device record conversion.
#include "kepdetectrectresult.h"

// Corner i starts i point records into the record. The four values follow the corners at bytes
// 416, 424, 432 and 440, and each is written to both the 2D and 3D records.
void SKepRectShape::Convert(const uint8_t* pRecord, S2D* p2D, S3D* p3D)
{
    for (int32_t i = 0; i < 4; ++i) {
        const uint8_t* pCorner = pRecord + i * KEP_POINT_RECORD_SIZE;
        p2D->ptLeft[i] = KepRecordLeftPixel(pCorner);
        p2D->ptRight[i] = KepRecordRightPixel(pCorner);
        KepRecordPoint(pCorner, p3D->dCorner[i]);
        p2D->dValue[i] = p3D->dValue[i] = KepResultParse::LoadAt<double>(pRecord, 416 + 8 * i);
    }
}
