// Fuzzes the object-info block decoding and release.
#include "objinfomanager.h"

#include <cstddef>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // Most inputs fail the header's length check; patch it in half of the cases so the body is reached.
    std::vector<uint8_t> byBlock(pData, pData + nSize);
    if (byBlock.size() >= 12 && (byBlock[0] & 1) != 0) {
        const uint32_t nMagic = 0x11121314u;
        const int32_t nLength = static_cast<int32_t>(byBlock.size()) - 12;
        std::memcpy(byBlock.data(), &nMagic, 4);
        std::memcpy(byBlock.data() + 8, &nLength, 4);
    }
    SKepObjInfoNode* pHead = nullptr;
    ObjDetectAndMeasure_MemBlockToObjInfoList(static_cast<int32_t>(byBlock.size()), byBlock.data(), &pHead);
    volatile size_t nNodes = 0;
    for (SKepObjInfoNode* p = pHead; p != nullptr; p = p->pNext) {
        for (SKepSimpleGeoObj* g = p->pGeoList; g != nullptr; g = g->pNext) {
            for (SKepGeoValueNode* v = g->pValueList; v != nullptr; v = v->pNext) {
                nNodes = nNodes + 1;
            }
        }
    }
    ObjDetectAndMeasure_ReleaseObjInfoList(pHead);
    return 0;
}
