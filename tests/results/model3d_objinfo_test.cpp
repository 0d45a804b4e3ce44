// 3D model object result and object-info block against hand-written payloads.
#include "resulttestutil.h"

#include "kepdetect3dmodelobjectresult.h"
#include "objinfomanager.h"
#include "simencode_results.h"

namespace {

// One 216-byte line record: two 104-byte point records, start then end, then the 8-byte value.
// Worked: the start has left (1.9, 2.7), right (3.2, 4.8) and 3D (10, 11, 12), so the decoded left
// start is (1, 2) and the right start y is 4.
void PutLine(HandBytes& b, double dStartLeftX, double dValue)
{
    PutPointRecord(b, 0, dStartLeftX, 2.7, 3.2, 4.8, 10, 11, 12);
    PutPointRecord(b, 0, -5.5, 6.1, 7.9, -8.2, 13, 14, 15);
    b.F64(dValue);
}

// Five 32-bit words, 20 bytes in all: three fixed words, the line offset at byte 12 and the model
// count at byte 16. These are the offsets the refusal cases patch.
void Header(HandBytes& b, uint32_t nModels)
{
    b.U32(0xAA).U32(0xBB).U32(0xCC).U32(0 /* line offset, patched */).U32(nModels);
}

// One model: b = 3 blocks (the first kept), 1 vertex, 1 pair, 1 panel of 3 indices; its 2D record: id 42, box
// (-1.7, 2.9) (3.2, -0.5), 1 point pair, 1 pair record, no panel. Then one line and an optional image.
HandBytes OneModelPayload(const std::vector<uint8_t>& byImage, uint32_t n2DCount = 1)
{
    // Offsets in this payload: header 0..19, then two zero words. The block count is at 28,
    // 24-byte blocks start at 32, and the vertex count is at 104. The panel index count is at 148,
    // the 2D count at 164 and the 2D record starts at 168.
    HandBytes b;
    Header(b, 1);
    b.U32(0).U32(0).U32(3);
    b.F64(1.25).F64(2.5).F64(3.75);         // block 0, kept
    b.Zeros(48);                            // blocks 1, 2 skipped
    b.U32(1).F64(4).F64(5).F64(6);          // vertex
    b.U32(1).I32(8).I32(9);                 // pair
    b.U32(1).U32(3).I32(0).I32(1).I32(2);   // one panel
    b.U32(n2DCount);
    b.U32(0).I32(42).U32(1);
    b.F64(-1.7).F64(2.9).F64(3.2).F64(-0.5); // box
    b.U32(1).F64(10.9).F64(-20.9).F64(30.1).F64(40.5);
    b.U32(1).I32(-1).I32(-2);
    b.U32(0);
    // Points the header's line offset at the line count written next, so the line table can be
    // found past the variable-length models.
    b.PutI32At(12, static_cast<int32_t>(b.Size()));
    b.I32(1);
    PutLine(b, 1.9, 0.125);
    // An empty vector adds nothing, leaving a payload that ends right after its line.
    b.Bytes(byImage);
    return b;
}

TEST(ModelObjectResult, DecodesModelsBoxLinesAndImage)
{
    auto pIPool = MakeSurfacePool();
    const HandBytes b = OneModelPayload(MakePng(7, 2));
    CKepDetect3DModelObjectResult oResult;
    // Parse answers 0 on success; the surface pool is what lets the trailing PNG become a surface.
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get()), 0);
    ASSERT_EQ(oResult.GetObjectCount(), 1);
    EXPECT_EQ(oResult.GetObjectId(0), 42);
    const SKep3DModelPart* p3D = oResult.GetObject3D(0);
    ASSERT_NE(p3D, nullptr);
    EXPECT_EQ(oResult.GetObjectModel(0), p3D);
    EXPECT_DOUBLE_EQ(p3D->sBlock.dValue[2], 3.75);
    ASSERT_EQ(p3D->vetVertex.size(), 1u);
    EXPECT_DOUBLE_EQ(p3D->vetVertex[0].dValue[1], 5.0);
    ASSERT_EQ(p3D->vetPair.size(), 1u);
    EXPECT_EQ(p3D->vetPair[0].nValue[1], 9);
    ASSERT_EQ(p3D->vetPanel.size(), 1u);
    EXPECT_EQ(p3D->vetPanel[0], (std::vector<int32_t>{0, 1, 2}));

    const SKep2DModelPart* p2D = oResult.GetObject2D(0);
    ASSERT_NE(p2D, nullptr);
    // Box corners truncate toward zero: -1.7 becomes -1, 2.9 becomes 2, 3.2 becomes 3 and -0.5
    // becomes 0. The point pair 10.9, -20.9, 30.1, 40.5 gives 10, -20, 30, 40 the same way.
    EXPECT_EQ(p2D->ptBox1.x, -1);
    EXPECT_EQ(p2D->ptBox1.y, 2);
    EXPECT_EQ(p2D->ptBox2.x, 3);
    EXPECT_EQ(p2D->ptBox2.y, 0);
    ASSERT_EQ(p2D->vetPointA.size(), 1u);
    EXPECT_EQ(p2D->vetPointA[0].x, 10);
    EXPECT_EQ(p2D->vetPointA[0].y, -20);
    EXPECT_EQ(p2D->vetPointB[0].x, 30);
    EXPECT_EQ(p2D->vetPointB[0].y, 40);
    EXPECT_EQ(p2D->vetPair[0].nValue[0], -1);
    EXPECT_TRUE(p2D->vetPanel.empty());

    int32_t n = 0;
    const SDax2DLineResult* pLine2D = oResult.Get2DLines(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(pLine2D->ptLeftStart.x, 1);
    EXPECT_EQ(pLine2D->ptLeftStart.y, 2);
    EXPECT_EQ(pLine2D->ptRightStart.y, 4);
    EXPECT_EQ(pLine2D->ptLeftEnd.x, -5);
    EXPECT_EQ(pLine2D->ptRightEnd.y, -8);
    EXPECT_DOUBLE_EQ(pLine2D->dValue, 0.125);
    const SDax3DLineResult* pLine3D = oResult.Get3DLines(&n);
    // 3D lines take the records' x, y, z: the start z is the first record's 12 and the end x is
    // the second record's 13.
    EXPECT_DOUBLE_EQ(pLine3D->dStartZ, 12);
    EXPECT_DOUBLE_EQ(pLine3D->dEndX, 13);

    KepPtr<IKepSurface> pISurface;
    ASSERT_TRUE(oResult.GetSurface(pISurface.Out(), nullptr));
    EXPECT_EQ(pISurface->GetWidth(), 7);
    // A call with both outputs null is refused.
    EXPECT_FALSE(oResult.GetSurface(nullptr, nullptr));

    // With one object, both -1 and 1 are out of range; the id getter answers -1 and the part
    // getters answer null.
    for (int32_t nBad : {-1, 1}) {
        EXPECT_EQ(oResult.GetObjectId(nBad), -1);
        EXPECT_EQ(oResult.GetObject2D(nBad), nullptr);
        EXPECT_EQ(oResult.GetObject3D(nBad), nullptr);
    }
    char szName[256] = {};
    oResult.GetName(szName);
    EXPECT_STREQ(szName, "3DObject");
    EXPECT_EQ(oResult.GetDetectType(), 11);
    // Parsed directly rather than through the factory, so no create parameter supplies a time
    // stamp.
    EXPECT_EQ(oResult.GetTimeStamp(), 0u);
    EXPECT_TRUE(oResult.GetReservedFlag());
}

TEST(ModelObjectResult, NoModelsTwoLinesNoImage)
{
    HandBytes b;
    Header(b, 0);
    // With no models this word is the 2D count, which is zero as well.
    b.U32(0);
    b.PutI32At(12, static_cast<int32_t>(b.Size()));
    b.I32(2);
    PutLine(b, 1, 1);
    PutLine(b, 2, 2);
    CKepDetect3DModelObjectResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), MakeSurfacePool().Get()), 0);
    EXPECT_EQ(oResult.GetObjectCount(), 0);
    int32_t n2D = 0;
    int32_t n3D = 0;
    EXPECT_NE(oResult.Get2DLines(&n2D), nullptr);
    EXPECT_NE(oResult.Get3DLines(&n3D), nullptr);
    EXPECT_EQ(n2D, 2);
    EXPECT_EQ(n3D, 2);
    // Line values also reach the 3D list: the second line's value 2 is found there.
    EXPECT_DOUBLE_EQ(oResult.Get3DLines(&n3D)[1].dValue, 2.0);
    IKepSurface* pISurface = nullptr;
    // No bytes follow the lines, so no surface is made.
    EXPECT_FALSE(oResult.GetSurface(&pISurface, nullptr));
}

TEST(ModelObjectResult, LineCountZeroIsAnEmptyListAndTheImageFollowsIt)
{
    auto pIPool = MakeSurfacePool();
    for (int32_t nLines : {0, -1}) {
        SCOPED_TRACE(nLines);
        HandBytes b;
        Header(b, 0);
        // Here the 2D count 0 is followed at once by the line count and then the PNG.
        b.U32(0).I32(nLines).Bytes(MakePng(3, 3));
        CKepDetect3DModelObjectResult oResult;
        ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get()), 0);
        int32_t n = -1;
        EXPECT_EQ(oResult.Get2DLines(&n), nullptr);
        // The count out-parameter is set to 0 even though it started at -1.
        EXPECT_EQ(n, 0);
        // A negative count is not consumed: its 4 bytes spoil the image.
        KepPtr<IKepSurface> pISurface;
        EXPECT_EQ(oResult.GetSurface(pISurface.Out(), nullptr), nLines == 0);
    }
}

TEST(ModelObjectResult, RefusalsLeaveTheResultEmpty)
{
    // Without an image the payload ends with its single line record, so the line count sits 4 +
    // 216 bytes before the end.
    const HandBytes sGood = OneModelPayload({});
    auto Cut = [&](size_t nKeep) { return std::vector<uint8_t>(sGood.by.begin(), sGood.by.begin() + nKeep); };
    auto Patched = [&](size_t nOffset, uint32_t nValue) {
        HandBytes b = sGood;
        b.PutI32At(nOffset, static_cast<int32_t>(nValue));
        return b.by;
    };
    // The 20-byte header plus two zero words puts the block count at 28. Then 4 + 3 * 24 bytes put
    // the vertex count at 104. The vertex (28 bytes), pair (12) and panel count (4) then put the
    // panel index count at 148.
    const size_t nBlockCountAt = 20 + 8;
    const size_t nVertexCountAt = nBlockCountAt + 4 + 72;
    const size_t nPanelIndexCountAt = nVertexCountAt + 28 + 12 + 4;
    HandBytes sLinesBeyond = sGood;
    // Claims three lines where one is present.
    sLinesBeyond.PutI32At(sGood.Size() - 4 - 216, 3);
    // Cut(19) is one byte short of the header and Cut(40) ends inside block 0. 0x40000000 vertices
    // of 24 bytes come to exactly 6 * 2^32, which is 0 in 32-bit arithmetic. Cut at 148 + 32 = 180
    // ends just before the 2D box.
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
    } aCases[] = {
        {"header cut", Cut(19)},
        {"model cut", Cut(40)},
        {"block count beyond bytes", Patched(nBlockCountAt, 100000)},
        {"vertex count beyond bytes", Patched(nVertexCountAt, 0x40000000)},
        {"panel index count beyond bytes", Patched(nPanelIndexCountAt, 0xFFFFFFFF)},
        {"model count beyond bytes", Patched(16, 2)},
        {"2D count differs from the model count", OneModelPayload({}, 2).by},
        {"2D count zero", OneModelPayload({}, 0).by},
        {"2D record cut", Cut(nPanelIndexCountAt + 20 + 4 + 8)},
        {"line count beyond bytes", sLinesBeyond.by},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        CKepDetect3DModelObjectResult oResult;
        // Parsing the good payload first shows that a refused parse also clears what the earlier
        // parse left.
        ASSERT_EQ(oResult.Parse(sGood.Data(), sGood.Length(), nullptr), 0);
        // Every refusal in this table answers -59998.
        EXPECT_EQ(oResult.Parse(c.by.data(), static_cast<int32_t>(c.by.size()), nullptr), -59998);
        EXPECT_EQ(oResult.GetObjectCount(), 0);
        int32_t n = -1;
        EXPECT_EQ(oResult.Get3DLines(&n), nullptr);
        EXPECT_EQ(n, 0);
    }
    CKepDetect3DModelObjectResult oResult;
    // A zero length is refused too.
    EXPECT_EQ(oResult.Parse(sGood.Data(), 0, nullptr), -59998);
}

TEST(ModelObjectResult, MatchesTheSimulatorEncoder)
{
    orvicbsim::SimModel3D s3D;
    s3D.vetBlocks.resize(2);
    s3D.vetBlocks[0][0] = 0x11;
    s3D.vetVertices.resize(3);
    s3D.vetPanels = {{1, 2, 3, 4}, {}};
    orvicbsim::SimModel2D s2D;
    s2D.nId = 9;
    s2D.vetPointPairs.resize(2);
    // The second pair's B point (-4.6, 8.2) comes back with x truncated to -4.
    s2D.vetPointPairs[1][1] = {-4.6, 8.2};
    s2D.vetPanels = {{5}};
    orvicbsim::SimShape sLine;
    sLine.vetCorners.resize(2);
    // The second corner's right x 77.7 becomes the line end's right x 77.
    sLine.vetCorners[1].dRightX = 77.7;
    // Two 3D models and two 2D records, so the two counts agree.
    const auto by = orvicbsim::SimEncode3DObjects({s3D, s3D}, {s2D, s2D}, {sLine}, MakePng(3, 3));
    CKepDetect3DModelObjectResult oResult;
    ASSERT_EQ(oResult.Parse(by.data(), static_cast<int32_t>(by.size()), MakeSurfacePool().Get()), 0);
    ASSERT_EQ(oResult.GetObjectCount(), 2);
    EXPECT_EQ(oResult.GetObjectId(1), 9);
    EXPECT_EQ(oResult.GetObject3D(1)->vetVertex.size(), 3u);
    EXPECT_EQ(oResult.GetObject3D(1)->vetPanel[0].size(), 4u);
    EXPECT_EQ(oResult.GetObject2D(1)->vetPointB[1].x, -4);
    EXPECT_EQ(oResult.GetObject2D(1)->vetPanel[0][0], 5);
    int32_t n = 0;
    EXPECT_EQ(oResult.Get2DLines(&n)->ptRightEnd.x, 77);
    KepPtr<IKepSurface> pISurface;
    EXPECT_TRUE(oResult.GetSurface(pISurface.Out(), nullptr));
}

// ---- Object-info block ----------------------------------------------------------------------------------------------

// One object: start flag, record (G at 16, K at 584, a marker at 0 and bytes 116..119 set), K details, G geometry
// objects with the given value counts.
void PutObject(HandBytes& b, uint32_t nFlag, uint8_t byMarker, int32_t nDetails, const std::vector<int32_t>& vetGeos)
{
    // Start flag, a filler word, then the 600-byte record. The record therefore begins 8 bytes
    // into the object, which is why the cases patch at 8 + 16 and 8 + 584.
    b.U32(nFlag).U32(0xDEADBEEF);
    const size_t n0 = b.Size();
    b.Zeros(600);
    b.by[n0] = byMarker;
    // Bytes 116..119 become 0xFF so that the decoder's zeroing of them can be seen.
    b.PutI32At(n0 + 116, -1);
    b.PutI32At(n0 + 16, static_cast<int32_t>(vetGeos.size()));
    b.PutI32At(n0 + 584, nDetails);
    for (int32_t i = 0; i < nDetails; ++i) {
        // Each 104-byte detail record is marked 0x40 + i in its first byte so that the order can
        // be checked.
        b.Zeros(104);
        b.by[b.Size() - 104] = static_cast<uint8_t>(0x40 + i);
    }
    for (size_t g = 0; g < vetGeos.size(); ++g) {
        // Each geometry object is a 16-byte head (value, value count, 8 zero bytes) followed by 4
        // bytes per value, numbered from 1.
        b.U32(static_cast<uint32_t>(100 + g)).I32(vetGeos[g]).Zeros(8);
        for (int32_t v = 0; v < vetGeos[g]; ++v) {
            b.U32(static_cast<uint32_t>(v + 1));
        }
    }
}

// Block header: magic, object count and body length, 12 bytes in all, then the body.
HandBytes Block(int32_t nCount, const HandBytes& sBody)
{
    HandBytes b;
    b.U32(0x11121314u).I32(nCount).I32(static_cast<int32_t>(sBody.Size())).Bytes(sBody.by);
    return b;
}

// Owns a decoded list and releases it when the test ends, even after a failed assertion.
struct ObjList {
    SKepObjInfoNode* pHead = nullptr;
    ~ObjList() { ObjDetectAndMeasure_ReleaseObjInfoList(pHead); }
    size_t Count() const
    {
        size_t n = 0;
        for (auto* p = pHead; p != nullptr; p = p->pNext) {
            ++n;
        }
        return n;
    }
};

TEST(ObjInfoBlock, DecodesObjectsDetailsAndGeometryLists)
{
    HandBytes sBody;
    PutObject(sBody, 0x21222324u, 0xA1, 2, {3, 0});
    PutObject(sBody, 0x21222324u, 0xA2, 0, {});
    const HandBytes b = Block(2, sBody);
    ObjList o;
    ASSERT_EQ(ObjDetectAndMeasure_MemBlockToObjInfoList(b.Length(), b.Data(), &o.pHead), 0);
    ASSERT_EQ(o.Count(), 2u);
    const SKepObjInfoNode* p0 = o.pHead;
    EXPECT_EQ(p0->byInfo[0], 0xA1);
    EXPECT_EQ(p0->byInfo[116] | p0->byInfo[117] | p0->byInfo[118] | p0->byInfo[119], 0); // left zero
    ASSERT_NE(p0->pDetailList, nullptr);
    EXPECT_EQ(p0->pDetailList->byRecord[0], 0x40);
    ASSERT_NE(p0->pDetailList->pNext, nullptr);
    EXPECT_EQ(p0->pDetailList->pNext->byRecord[0], 0x41);
    EXPECT_EQ(p0->pDetailList->pNext->pNext, nullptr);
    const SKepSimpleGeoObj* g0 = p0->pGeoList;
    ASSERT_NE(g0, nullptr);
    EXPECT_EQ(g0->nValue, 100u);
    const SKepGeoValueNode* v = g0->pValueList;
    uint32_t nExpected = 1;
    const SKepGeoValueNode* pPrev = nullptr;
    // The value list is doubly linked: each node's pPrev must be the node before, and the first
    // node's is null. Three values leave nExpected at 4.
    for (; v != nullptr; v = v->pNext, ++nExpected) {
        uint32_t nValue = 0;
        std::memcpy(&nValue, v->byValue, 4);
        EXPECT_EQ(nValue, nExpected);
        EXPECT_EQ(v->pPrev, pPrev);
        pPrev = v;
    }
    EXPECT_EQ(nExpected, 4u);
    ASSERT_NE(g0->pNext, nullptr);
    EXPECT_EQ(g0->pNext->nValue, 101u);
    // A geometry with zero values has no value list.
    EXPECT_EQ(g0->pNext->pValueList, nullptr);
    EXPECT_EQ(o.pHead->pNext->byInfo[0], 0xA2);
    EXPECT_EQ(o.pHead->pNext->pGeoList, nullptr);
}

TEST(ObjInfoBlock, AnswersOfTheBlockLevel)
{
    HandBytes sOne;
    PutObject(sOne, 0x21222324u, 1, 1, {2});
    HandBytes sWrongFlag;
    PutObject(sWrongFlag, 0x01020304u, 1, 0, {});
    HandBytes sSecondCut = sOne;
    PutObject(sSecondCut, 0x21222324u, 2, 0, {});
    sSecondCut.by.resize(sSecondCut.Size() - 1);
    HandBytes sNegativeDetails;
    PutObject(sNegativeDetails, 0x21222324u, 1, -1, {});
    HandBytes sDetailsBeyond;
    PutObject(sDetailsBeyond, 0x21222324u, 1, 1, {});
    sDetailsBeyond.PutI32At(8 + 584, 1000);
    HandBytes sNegativeGeo;
    PutObject(sNegativeGeo, 0x21222324u, 1, 0, {});
    sNegativeGeo.PutI32At(8 + 16, -2);
    HandBytes sGeoValuesBeyond;
    PutObject(sGeoValuesBeyond, 0x21222324u, 1, 0, {1});
    // In the one-value geometry at the end, the count word sits 4 + 12 bytes from the end, behind
    // the value and the 8 zero bytes.
    sGeoValuesBeyond.PutI32At(sGeoValuesBeyond.Size() - 4 - 12, 0x7FFFFFFF);

    HandBytes sFirstCut = sOne;
    // 300 bytes ends inside the first object's 600-byte record.
    sFirstCut.by.resize(300);
    HandBytes sShortLength = Block(1, sOne);
    // The body length word at offset 8 is one short of the body.
    sShortLength.PutI32At(8, static_cast<int32_t>(sOne.Size()) - 1);
    HandBytes sBadMagic = Block(1, sOne);
    sBadMagic.by[0] ^= 1;
    // Answer 1 means the block header disagrees with the bytes (length or magic). Answer 2 means
    // the first object cannot be read. Otherwise the answer is 0, and a bad or missing later
    // object only ends the list at the objects already read; fewer than 12 bytes also answers 0
    // with nothing read.
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
        int32_t nAnswer;
        size_t nObjects;
    } aCases[] = {
        {"11 bytes", std::vector<uint8_t>(11, 0x14), 0, 0},
        {"data length one byte short", sShortLength.by, 1, 0},
        {"wrong magic", sBadMagic.by, 1, 0},
        {"count zero", Block(0, sOne).by, 0, 0},
        {"count negative", Block(-3, sOne).by, 0, 0},
        {"one object", Block(1, sOne).by, 0, 1},
        {"wrong start flag is only reported", Block(1, sWrongFlag).by, 0, 1},
        {"count above the objects present", Block(5, sOne).by, 0, 1},
        {"second object cut", Block(2, sSecondCut).by, 0, 1},
        {"first object cut", Block(1, sFirstCut).by, 2, 0},
        {"negative detail count", Block(1, sNegativeDetails).by, 2, 0},
        {"details beyond bytes", Block(1, sDetailsBeyond).by, 2, 0},
        {"negative geometry count", Block(1, sNegativeGeo).by, 2, 0},
        {"geometry values beyond bytes", Block(1, sGeoValuesBeyond).by, 2, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        ObjList o;
        EXPECT_EQ(ObjDetectAndMeasure_MemBlockToObjInfoList(static_cast<int32_t>(c.by.size()), c.by.data(), &o.pHead),
                  c.nAnswer);
        EXPECT_EQ(o.Count(), c.nObjects);
    }
}

TEST(ObjInfoBlock, GeometryListAnswers)
{
    HandBytes b;
    // The first geometry takes 16 + 4 = 20 bytes; the second is a 16-byte head with no values
    // after it.
    b.U32(7).I32(1).Zeros(8).U32(99); // one geometry object with one value
    b.U32(8).I32(5).Zeros(8);         // a second that claims 5 values and has none
    int32_t nLength = b.Length();
    const uint8_t* p = b.Data();
    SKepSimpleGeoObj* pHead = nullptr;
    // Length and cursor are passed by address so the call can walk the buffer. Here it answers 2
    // and keeps only the complete first object.
    EXPECT_EQ(ObjDetectAndMeasure_GetKepsimpleGeoObjListFromMem(2, &nLength, &p, &pHead), 2);
    ASSERT_NE(pHead, nullptr);
    EXPECT_EQ(pHead->nValue, 7u);
    EXPECT_EQ(pHead->pNext, nullptr);
    ObjDetectAndMeasure_ReleaseGeoObjList(pHead);

    // 10 bytes cannot hold one 16-byte head. Nothing is built, and pHead, still holding the
    // released list's address, is set to null.
    nLength = 10;
    p = b.Data();
    EXPECT_EQ(ObjDetectAndMeasure_GetKepsimpleGeoObjListFromMem(1, &nLength, &p, &pHead), 1);
    EXPECT_EQ(pHead, nullptr);
}

TEST(ObjInfoBlock, MatchesTheSimulatorEncoder)
{
    orvicbsim::SimObjInfo sObject;
    // Set on every copy and checked on the third object.
    sObject.byRecord[5] = 0x55;
    sObject.vetDetails.resize(3);
    // Geometry ids 1, 2 and 3 come back in list order.
    sObject.vetGeos = {{1, {1, 2}}, {2, {}}, {3, {4}}};
    const auto by = orvicbsim::SimEncodeObjInfoBlock({sObject, sObject, sObject});
    ObjList o;
    ASSERT_EQ(ObjDetectAndMeasure_MemBlockToObjInfoList(static_cast<int32_t>(by.size()), by.data(), &o.pHead), 0);
    ASSERT_EQ(o.Count(), 3u);
    EXPECT_EQ(o.pHead->pNext->pNext->byInfo[5], 0x55);
    EXPECT_EQ(o.pHead->pGeoList->pNext->pNext->nValue, 3u);
}

} // namespace
