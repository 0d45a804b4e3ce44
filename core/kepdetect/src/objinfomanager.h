// Object-info memory block of the measuring routines: decoding into heap-allocated linked lists, and release.
#pragma once

#include <cstdint>

constexpr uint32_t KEP_OBJINFO_BLOCK_MAGIC = 0x11121314u;
constexpr uint32_t KEP_OBJINFO_START_FLAG = 0x21222324u;
constexpr int32_t KEP_OBJINFO_HEADER_SIZE = 12;
constexpr int32_t KEP_OBJINFO_START_SIZE = 8;
constexpr int32_t KEP_OBJINFO_RECORD_SIZE = 600;
constexpr int32_t KEP_OBJINFO_DETAIL_SIZE = 104;
constexpr int32_t KEP_OBJINFO_GEO_HEADER_SIZE = 16;
constexpr int32_t KEP_OBJINFO_GEO_COUNT_OFFSET = 16;     // in the information record
constexpr int32_t KEP_OBJINFO_DETAIL_COUNT_OFFSET = 584; // in the information record, as sent

struct SKepGeoValueNode {
    uint8_t byValue[4];
    SKepGeoValueNode* pNext;
    SKepGeoValueNode* pPrev;
};

struct SKepSimpleGeoObj {
    uint32_t nValue;
    SKepGeoValueNode* pValueList;
    SKepSimpleGeoObj* pNext;
};

struct SKepObjDetailNode {
    uint8_t byRecord[KEP_OBJINFO_DETAIL_SIZE];
    SKepObjDetailNode* pNext;
};

// The 600-byte information record; its last 24 bytes are the three list links.
struct SKepObjInfoNode {
    uint8_t byInfo[576];
    SKepSimpleGeoObj* pGeoList;
    SKepObjDetailNode* pDetailList;
    SKepObjInfoNode* pNext;
};
static_assert(sizeof(SKepObjInfoNode) == KEP_OBJINFO_RECORD_SIZE, "object-info node layout");

// 0 (also an empty list for a block under 12 bytes or a count below 1), 1 header check failed, 2 the first
// object could not be read. *ppHead receives the list, which the caller frees with
// ObjDetectAndMeasure_ReleaseObjInfoList.
int32_t ObjDetectAndMeasure_MemBlockToObjInfoList(int32_t nLength, const uint8_t* pBlock, SKepObjInfoNode** ppHead);

// One object from *ppData (at most *pnLength bytes); advances both. Null when it cannot be read.
SKepObjInfoNode* ObjDetectAndMeasure_GetObjInfoFromMemBLock(int32_t* pnLength, const uint8_t** ppData);

// Detail records and geometry objects of pObj; 0, or the geometry list's answer.
int32_t GetKep3DObjectInfo(SKepObjInfoNode* pObj, int32_t* pnLength, const uint8_t** ppData);

// 0 all read, 1 the first failed (empty list), 2 a later one failed (the list holds those read).
int32_t ObjDetectAndMeasure_GetKepsimpleGeoObjListFromMem(int32_t nCount, int32_t* pnLength, const uint8_t** ppData,
                                                          SKepSimpleGeoObj** ppHead);

SKepSimpleGeoObj* ObjDetectAndMeasure_GetKepsimpleGeoObjInfoFromMem(int32_t* pnLength, const uint8_t** ppData);

// Frees the objects with their geometry, value and detail nodes.
void ObjDetectAndMeasure_ReleaseObjInfoList(SKepObjInfoNode* pHead);
void ObjDetectAndMeasure_ReleaseGeoObjList(SKepSimpleGeoObj* pHead);
