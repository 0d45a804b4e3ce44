// Object-info memory block decoding into linked lists; every read is bounded by the bytes that remain.
#include "objinfomanager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class T>
T LoadLE(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// calloc zero-fills the node, so every link and list head starts null; the list builders and the
// Free functions rely on that, and nodes are released with free.
template <class T>
T* AllocNode()
{
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Moves both cursors without any check; each caller compares *pnLength with the bytes it will
// consume beforehand.
void Advance(int32_t* pnLength, const uint8_t** ppData, int32_t nBytes)
{
    *pnLength -= nBytes;
    *ppData += nBytes;
}

void FreeValueList(SKepGeoValueNode* pNode)
{
    while (pNode != nullptr) {
        SKepGeoValueNode* pNext = pNode->pNext;
        std::free(pNode);
        pNode = pNext;
    }
}

void FreeDetailList(SKepObjDetailNode* pNode)
{
    while (pNode != nullptr) {
        SKepObjDetailNode* pNext = pNode->pNext;
        std::free(pNode);
        pNode = pNext;
    }
}

// Also used for a node whose reading stopped midway: lists not yet built are still null from
// calloc and free nothing.
void FreeObject(SKepObjInfoNode* pObj)
{
    ObjDetectAndMeasure_ReleaseGeoObjList(pObj->pGeoList);
    FreeDetailList(pObj->pDetailList);
    std::free(pObj);
}

} // namespace

int32_t ObjDetectAndMeasure_MemBlockToObjInfoList(int32_t nLength, const uint8_t* pBlock, SKepObjInfoNode** ppHead)
{
    if (ppHead != nullptr) {
        *ppHead = nullptr;
    }
    if (ppHead == nullptr || pBlock == nullptr || nLength < KEP_OBJINFO_HEADER_SIZE) {
        return 0;
    }
    const uint32_t nMagic = LoadLE<uint32_t>(pBlock);
    const int32_t nObjCount = LoadLE<int32_t>(pBlock + 4);
    const int32_t nDataLength = LoadLE<int32_t>(pBlock + 8);
    // The declared data length must match the bytes after the header exactly: a 1000-byte block
    // must declare 988.
    if (nMagic != KEP_OBJINFO_BLOCK_MAGIC || nDataLength != nLength - KEP_OBJINFO_HEADER_SIZE) {
        std::printf("ObjDetectAndMeasure_MemBlockToObjInfoList: Check Mem Hdr Error !!!\n");
        return 1;
    }
    if (nObjCount < 1) {
        return 0;
    }
    int32_t nRemain = nDataLength;
    const uint8_t* pData = pBlock + KEP_OBJINFO_HEADER_SIZE;
    SKepObjInfoNode* pHead = ObjDetectAndMeasure_GetObjInfoFromMemBLock(&nRemain, &pData);
    if (pHead == nullptr) {
        return 2;
    }
    SKepObjInfoNode* pTail = pHead;
    // The count only bounds the loop; each object must find its own bytes.
    for (int32_t i = 1; i < nObjCount; ++i) {
        // A later object that cannot be read ends the list there; the call still returns 0 with
        // the objects read so far.
        SKepObjInfoNode* pObj = ObjDetectAndMeasure_GetObjInfoFromMemBLock(&nRemain, &pData);
        if (pObj == nullptr) {
            std::printf("ObjDetectAndMeasure_MemBlockToObjInfoList: Can not get all Obj Info!!!\n");
            break;
        }
        pTail->pNext = pObj;
        pTail = pObj;
    }
    *ppHead = pHead;
    return 0;
}

SKepObjInfoNode* ObjDetectAndMeasure_GetObjInfoFromMemBLock(int32_t* pnLength, const uint8_t** ppData)
{
    if (pnLength == nullptr || ppData == nullptr || *ppData == nullptr || *pnLength < KEP_OBJINFO_START_SIZE) {
        std::printf("ObjDetectAndMeasure_GetObjInfoFromMemBLock: Datalen is not correct!!!\n");
        return nullptr;
    }
    // A wrong start flag is only logged; the 8 start bytes are consumed and the record is read
    // regardless.
    if (LoadLE<uint32_t>(*ppData) != KEP_OBJINFO_START_FLAG) {
        std::printf("ObjDetectAndMeasure_GetObjInfoFromMemBLock: ObjINfo Mem StartFlag Error!!!\n");
    }
    Advance(pnLength, ppData, KEP_OBJINFO_START_SIZE);
    if (*pnLength < KEP_OBJINFO_RECORD_SIZE) {
        std::printf("ObjDetectAndMeasure_GetObjInfoFromMemBLock: Datalen is not correct!!!\n");
        return nullptr;
    }
    auto* pObj = AllocNode<SKepObjInfoNode>();
    if (pObj == nullptr) {
        std::printf("ObjDetectAndMeasure_GetObjINfoFromMemBLock: Create Kep3D Obj Error!!!\n");
        return nullptr;
    }
    const int32_t nRet = GetKep3DObjectInfo(pObj, pnLength, ppData);
    if (nRet != 0) {
        // FreeObject also releases whatever details and geometry were linked before the failure.
        FreeObject(pObj);
        std::printf("ObjDetectAndMeasure_GetObjInfoFromMemBLock: GetKep3DObjectInfo Error: %d\n", nRet);
        return nullptr;
    }
    return pObj;
}

int32_t GetKep3DObjectInfo(SKepObjInfoNode* pObj, int32_t* pnLength, const uint8_t** ppData)
{
    if (pObj == nullptr || pnLength == nullptr || ppData == nullptr || *ppData == nullptr ||
        *pnLength < KEP_OBJINFO_RECORD_SIZE) {
        return -1;
    }
    const uint8_t* pRecord = *ppData;
    // Bytes 116..119 stay zero and the last 24 bytes hold the node's own links.
    std::memcpy(pObj->byInfo, pRecord, 116);
    std::memcpy(pObj->byInfo + 120, pRecord + 120, sizeof(pObj->byInfo) - 120);
    // The detail count sits at record offset 584, inside the bytes the node uses for its links, so
    // both counts are read from the raw record rather than from byInfo.
    const int32_t nGeoCount = LoadLE<int32_t>(pRecord + KEP_OBJINFO_GEO_COUNT_OFFSET);
    const int32_t nDetailCount = LoadLE<int32_t>(pRecord + KEP_OBJINFO_DETAIL_COUNT_OFFSET);
    Advance(pnLength, ppData, KEP_OBJINFO_RECORD_SIZE);

    // All detail records are bounded up front in 64 bits: a count of 3 needs 312 bytes after the
    // record. Geometry objects are bounded one by one as they are read.
    if (nDetailCount < 0 || nGeoCount < 0 ||
        static_cast<int64_t>(nDetailCount) * KEP_OBJINFO_DETAIL_SIZE > *pnLength) {
        std::printf("ObjDetectAndMeasure_GetObjInfoFromMemBLock: Datalen is not correct!!!\n");
        return -1;
    }
    SKepObjDetailNode* pTail = nullptr;
    for (int32_t i = 0; i < nDetailCount; ++i) {
        auto* pDetail = AllocNode<SKepObjDetailNode>();
        if (pDetail == nullptr) {
            // The details linked so far stay on pObj, and the caller's FreeObject releases them.
            return -1;
        }
        std::memcpy(pDetail->byRecord, *ppData, KEP_OBJINFO_DETAIL_SIZE);
        Advance(pnLength, ppData, KEP_OBJINFO_DETAIL_SIZE);
        (pTail == nullptr ? pObj->pDetailList : pTail->pNext) = pDetail;
        pTail = pDetail;
    }
    if (nGeoCount > 0) {
        // A nonzero answer (1 or 2) makes the caller free the whole object, including any geometry
        // list already hung on pGeoList.
        return ObjDetectAndMeasure_GetKepsimpleGeoObjListFromMem(nGeoCount, pnLength, ppData, &pObj->pGeoList);
    }
    return 0;
}

int32_t ObjDetectAndMeasure_GetKepsimpleGeoObjListFromMem(int32_t nCount, int32_t* pnLength, const uint8_t** ppData,
                                                          SKepSimpleGeoObj** ppHead)
{
    if (ppHead == nullptr) {
        return 1;
    }
    *ppHead = nullptr;
    SKepSimpleGeoObj* pTail = nullptr;
    // Objects are appended in payload order; on failure the ones already linked stay reachable
    // through *ppHead.
    for (int32_t i = 0; i < nCount; ++i) {
        SKepSimpleGeoObj* pGeo = ObjDetectAndMeasure_GetKepsimpleGeoObjInfoFromMem(pnLength, ppData);
        if (pGeo == nullptr) {
            if (i == 0) {
                std::printf("ObjDetectAndMeasure_GetKepsimpleGeoObjListFromMem: memory SimpleGeoBuf Error!\n");
                return 1;
            }
            std::printf("ObjDetectAndMeasure_GetSimpleGeoObj Error!!\n");
            return 2;
        }
        (pTail == nullptr ? *ppHead : pTail->pNext) = pGeo;
        pTail = pGeo;
    }
    return 0;
}

SKepSimpleGeoObj* ObjDetectAndMeasure_GetKepsimpleGeoObjInfoFromMem(int32_t* pnLength, const uint8_t** ppData)
{
    if (pnLength == nullptr || ppData == nullptr || *ppData == nullptr || *pnLength < KEP_OBJINFO_GEO_HEADER_SIZE) {
        return nullptr;
    }
    // Header layout: word 0 is the value and word 1 is the count of 4-byte values that follow; the
    // other 8 header bytes are skipped. A count of 5 needs 16 + 20 = 36 bytes.
    const int32_t nNodeCount = LoadLE<int32_t>(*ppData + 4);
    if (nNodeCount < 0 || static_cast<int64_t>(nNodeCount) * 4 > *pnLength - KEP_OBJINFO_GEO_HEADER_SIZE) {
        return nullptr;
    }
    auto* pGeo = AllocNode<SKepSimpleGeoObj>();
    if (pGeo == nullptr) {
        std::printf("ObjDetectAndMeasure_GetKepsimpleGeoObjInfoFromMem: create KepSimpleGeoObj Error!!!\n");
        return nullptr;
    }
    pGeo->nValue = LoadLE<uint32_t>(*ppData);
    // The cursors move only after the whole object has been bounded, so a null answer from the
    // checks above leaves them where they were.
    Advance(pnLength, ppData, KEP_OBJINFO_GEO_HEADER_SIZE);
    SKepGeoValueNode* pTail = nullptr;
    for (int32_t i = 0; i < nNodeCount; ++i) {
        auto* pValue = AllocNode<SKepGeoValueNode>();
        if (pValue == nullptr) {
            if (i == 0) {
                std::printf("ObjDetectAndMeasure_GetKepsimpleGeoObjInfoFromMem: create NodeList Error!!!\n");
            }
            FreeValueList(pGeo->pValueList);
            std::free(pGeo);
            return nullptr;
        }
        std::memcpy(pValue->byValue, *ppData, 4);
        Advance(pnLength, ppData, 4);
        // Values are doubly linked: the first node's pPrev stays null, and each later node points
        // back to its predecessor.
        pValue->pPrev = pTail;
        (pTail == nullptr ? pGeo->pValueList : pTail->pNext) = pValue;
        pTail = pValue;
    }
    return pGeo;
}

void ObjDetectAndMeasure_ReleaseGeoObjList(SKepSimpleGeoObj* pHead)
{
    // A null head frees nothing.
    while (pHead != nullptr) {
        SKepSimpleGeoObj* pNext = pHead->pNext;
        FreeValueList(pHead->pValueList);
        std::free(pHead);
        pHead = pNext;
    }
}

void ObjDetectAndMeasure_ReleaseObjInfoList(SKepObjInfoNode* pHead)
{
    while (pHead != nullptr) {
        SKepObjInfoNode* pNext = pHead->pNext;
        FreeObject(pHead);
        pHead = pNext;
    }
}
