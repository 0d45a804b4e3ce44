// Object result kinds (shapes, circles, infrared marks, 3D model objects, laser objects, peak/valley and the
// application kinds) and the detection configuration objects.
#pragma once

#include "KepKernel.h"
#include "KepOrviCBLaserResults.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Arrays handed out by the result operations below belong to the result: they stay valid until the result is
// released (it then goes back to its pool and is cleared). A result is read on one thread at a time.

// ---------------------------------------------------------------------------------------------------------------------
// Line, rectangle and triangle records (pixels truncated toward zero)
// ---------------------------------------------------------------------------------------------------------------------

struct SDax2DLineResult {
    SDax2DPoint ptLeftStart;
    SDax2DPoint ptLeftEnd;
    SDax2DPoint ptRightStart;
    SDax2DPoint ptRightEnd;
    double dValue = 0.0;
};
static_assert(sizeof(SDax2DLineResult) == 40, "SDax2DLineResult layout");

struct SDax3DLineResult {
    double dStartX = 0.0;
    double dStartY = 0.0;
    double dStartZ = 0.0;
    double dEndX = 0.0;
    double dEndY = 0.0;
    double dEndZ = 0.0;
    double dValue = 0.0;
};
static_assert(sizeof(SDax3DLineResult) == 56, "SDax3DLineResult layout");

struct SDax2DRectResult {
    SDax2DPoint ptLeft[4];
    SDax2DPoint ptRight[4];
    double dValue[4] = {};
};
static_assert(sizeof(SDax2DRectResult) == 96, "SDax2DRectResult layout");

struct SDax3DRectResult {
    double dCorner[4][3] = {}; // x, y, z of each corner
    double dValue[4] = {};
};
static_assert(sizeof(SDax3DRectResult) == 128, "SDax3DRectResult layout");

struct SDax2DTriangleResult {
    SDax2DPoint ptLeft[3];
    SDax2DPoint ptRight[3];
    double dValue[3] = {};
};
static_assert(sizeof(SDax2DTriangleResult) == 72, "SDax2DTriangleResult layout");

struct SDax3DTriangleResult {
    double dCorner[3][3] = {};
    double dValue[3] = {};
};
static_assert(sizeof(SDax3DTriangleResult) == 96, "SDax3DTriangleResult layout");

// ---------------------------------------------------------------------------------------------------------------------
// Circle and infrared-mark records
// ---------------------------------------------------------------------------------------------------------------------

struct SDax3DCircle {
    float fValue = 0.0f;
    SDax3DFloatPoint sCentre;
    SDax3DFloatPoint sSecond;
    SDax3DFloatPoint sThird;
    SDax3DFloatPoint* pPoints = nullptr;    // nPointCount entries
    SDax3DFloatPoint* pCompanions = nullptr; // nPointCount entries
    int32_t nPointCount = 0;
};

struct SDax2DCircle {
    double dValue = 0.0;
    SDax2DPoint ptLeftCentre;
    SDax2DPoint ptRightCentre;
    SDax2DPoint* pLeftPoints = nullptr;  // nPointCount entries
    SDax2DPoint* pRightPoints = nullptr; // nPointCount entries
    int32_t nPointCount = 0;
};

struct SDax3DCircleObjectResult {
    int32_t nObjectValue = 0;
    uint8_t byFieldA[16] = {};
    uint8_t byFieldB[16] = {};
    SDax3DCircle* pCircles = nullptr; // nCircleCount entries
    int32_t nCircleCount = 0;
};

struct SDax2DCircleObjectResult {
    int32_t nObjectValue = 0;
    uint8_t byFieldA[16] = {};
    uint8_t byFieldB[16] = {};
    SDax2DCircle* pCircles = nullptr;
    int32_t nCircleCount = 0;
};

// One infrared mark as the device sends it (176 bytes); marks are sorted by dPosY, then dPosX, then dPosZ.
struct SKepCircleMarkPosInfo {
    uint8_t byHead[16] = {};
    double dPosX = 0.0; // offset 16
    double dPosY = 0.0; // offset 24
    double dPosZ = 0.0; // offset 32
    uint8_t byRest[136] = {};
};
static_assert(sizeof(SKepCircleMarkPosInfo) == 176, "SKepCircleMarkPosInfo layout");
static_assert(offsetof(SKepCircleMarkPosInfo, dPosX) == 16 && offsetof(SKepCircleMarkPosInfo, dPosY) == 24 &&
                  offsetof(SKepCircleMarkPosInfo, dPosZ) == 32,
              "SKepCircleMarkPosInfo offsets");

// ---------------------------------------------------------------------------------------------------------------------
// 3D model object records
// ---------------------------------------------------------------------------------------------------------------------

struct SKepObjVertex {
    double dValue[3] = {}; // 24 bytes as sent
};
static_assert(sizeof(SKepObjVertex) == 24, "SKepObjVertex layout");

struct SKepObjPair {
    int32_t nValue[2] = {}; // 8 bytes as sent
};
static_assert(sizeof(SKepObjPair) == 8, "SKepObjPair layout");

// A polygon panel: indices into the model's points.
using SKepObjPanel = std::vector<int32_t>;

struct SKep3DModelPart {
    SKepObjVertex sBlock;                 // the first 24-byte block as sent (zero when there was none)
    std::vector<SKepObjVertex> vetVertex;
    std::vector<SKepObjPair> vetPair;
    std::vector<SKepObjPanel> vetPanel;
};

struct SKep2DModelPart {
    SDax2DPoint ptBox1; // set only when the device sent a box
    SDax2DPoint ptBox2;
    std::vector<SDax2DPoint> vetPointA;
    std::vector<SDax2DPoint> vetPointB;
    std::vector<SKepObjPair> vetPair;
    std::vector<SKepObjPanel> vetPanel;
};

struct SKep3DModelInfo {
    int32_t nObjectId = 0;
    SKep3DModelPart s3D;
    SKep2DModelPart s2D;
};

// ---------------------------------------------------------------------------------------------------------------------
// Laser object
// ---------------------------------------------------------------------------------------------------------------------

struct SKepLaserObjectProfile {
    const SDax3DPosition* pPoints = nullptr; // points of the held profile
    int32_t nPointCount = 0;
    uint64_t llTimeStamp = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Result interfaces (slots 0 to 11: IKepDetectResult)
// ---------------------------------------------------------------------------------------------------------------------

// Lines fitted by the device (type 4); GetName "Line".
class IKepDetectLineResult : public IKepDetectResult {
public:
    // Slot 12: *pnCount records and the first (null when none).
    virtual const SDax3DLineResult* Get3DResults(int32_t* pnCount) = 0;
    // Slot 13
    virtual const SDax2DLineResult* Get2DResults(int32_t* pnCount) = 0;
};

// Rectangles (type 5); GetName "Rect".
class IKepDetectRectResult : public IKepDetectResult {
public:
    virtual const SDax3DRectResult* Get3DResults(int32_t* pnCount) = 0; // slot 12
    virtual const SDax2DRectResult* Get2DResults(int32_t* pnCount) = 0; // slot 13
};

// Triangles (type 6); GetName "Triangle".
class IKepDetectTriangleResult : public IKepDetectResult {
public:
    virtual const SDax3DTriangleResult* Get3DResults(int32_t* pnCount) = 0; // slot 12
    virtual const SDax2DTriangleResult* Get2DResults(int32_t* pnCount) = 0; // slot 13
};

// Circle objects (type 12). GetSurface hands out the left and the right image; GetName writes nothing.
class IKepDetectCircleResult : public IKepDetectResult {
public:
    virtual int32_t GetObjectCount() = 0;                                        // slot 12
    virtual const SDax3DCircleObjectResult* Get3DObjects(int32_t* pnCount) = 0;  // slot 13
    virtual const SDax2DCircleObjectResult* Get2DObjects(int32_t* pnCount) = 0;  // slot 14
};

// Infrared marks (types 18 and 19; GetDetectType answers 18). GetSurface answers false; GetName writes nothing.
class IKepDetectInfraredMarkResult : public IKepDetectResult {
public:
    virtual const SKepCircleMarkPosInfo* GetMarks(int32_t* pnCount) = 0; // slot 12
    virtual void Reserved13() = 0;                                        // slot 13: no effect
};

// 3D model objects with their fitted lines (type 11); GetName "3DObject".
class IKepDetect3DObjectResult : public IKepDetectResult {
public:
    virtual int32_t GetObjectCount() = 0;                        // slot 12
    virtual int32_t GetObjectId(int32_t nIndex) = 0;             // slot 13: -1 for a bad index
    virtual const SKep3DModelPart* GetObject3D(int32_t nIndex) = 0; // slot 14: null for a bad index
    virtual const SKep2DModelPart* GetObject2D(int32_t nIndex) = 0; // slot 15: null for a bad index
    virtual const SKep3DModelPart* GetObjectModel(int32_t nIndex) = 0; // slot 16: as slot 14
    virtual const SDax3DLineResult* Get3DLines(int32_t* pnCount) = 0;  // slot 17: null when none
    virtual const SDax2DLineResult* Get2DLines(int32_t* pnCount) = 0;  // slot 18: null when none
};

// A run of consecutive laser profiles with points above a height threshold (type 2); GetName "LaserObject".
class IKepDetectLaserObjectResult : public IKepDetectResult {
public:
    // Slot 12: adds the next profile (one reference is kept); a profile without points above the threshold ends
    // the object, and the profile after that starts a new one. A null or empty profile clears the object. 0.
    virtual int32_t AddLaserResult(IKepDetectLaserResult* pILaserResult) = 0;
    // Slot 13: the profiles of an ended object of more than 4 profiles, else null. *pnCount (when given)
    // receives the number of entries (0 with null). Entries point into the held profiles.
    virtual const SKepLaserObjectProfile* GetObjectProfiles(int32_t* pnCount) = 0;
    // Slot 14
    virtual void SetHeightThreshold(double dThreshold) = 0;
};

// Peak and valley points of a profile (type 3); GetName "Laser".
class IKepDetectLaserPeakValleyResult : public IKepDetectResult {
public:
    virtual const SDax3DPosition* Get3DPeaks(int32_t* pnCount) = 0;   // slot 12
    virtual const SDax3DPosition* Get3DValleys(int32_t* pnCount) = 0; // slot 13
    virtual const SDax2DPosition* Get2DPeaks(int32_t* pnCount) = 0;   // slot 14
    virtual const SDax2DPosition* Get2DValleys(int32_t* pnCount) = 0; // slot 15
};

// Work-piece slots (type 7); GetName "WorkPiece Slot". 2D records carry left-image pixels only.
class IKepDetectWorkPieceSlotResult : public IKepDetectResult {
public:
    virtual const SDax3DLineResult* Get3DLines(int32_t* pnCount) = 0;     // slot 12
    virtual const SDax2DLineResult* Get2DLines(int32_t* pnCount) = 0;     // slot 13
    virtual const SDax3DPosition* Get3DPositions(int32_t* pnCount) = 0;   // slot 14
    virtual const SDax2DPosition* Get2DPositions(int32_t* pnCount) = 0;   // slot 15
};

// Cow nipples (type 8); GetName "Cow Nipple".
class IKepDetectCowNippleResult : public IKepDetectResult {
public:
    virtual const SDax3DPosition* Get3DPositions(int32_t* pnCount) = 0; // slot 12
    virtual const SDax2DPosition* Get2DPositions(int32_t* pnCount) = 0; // slot 13
};

// Red dates (type 9); GetName "RedDates".
class IKepDetectRedResult : public IKepDetectResult {
public:
    virtual double GetValue1() = 0;                                                // slot 12
    virtual void GetValues234(double* pdValue2, double* pdValue3, double* pdValue4) = 0; // slot 13
    virtual void GetBlock(void* pBuffer16) = 0;                                    // slot 14: 16 bytes
};

// Asparagus (type 10); GetName "Asparagus".
class IKepDetectAsparagusResult : public IKepDetectResult {
public:
    virtual void GetValuesAB(int32_t* pnA1, int32_t* pnA2) = 0; // slot 12
    virtual double GetValueC() = 0;                             // slot 13
};

// ---------------------------------------------------------------------------------------------------------------------
// Detection configuration objects
// ---------------------------------------------------------------------------------------------------------------------

// A rectangle region and a triangle of the rectangle and triangle detections; sent to the device as they are.
struct SKepDetectRegion {
    int32_t nX = 0;
    int32_t nY = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
};
static_assert(sizeof(SKepDetectRegion) == 16, "SKepDetectRegion layout");

struct SKepDetectTriangleRegion {
    SDax2DPoint pt[3];
};
static_assert(sizeof(SKepDetectTriangleRegion) == 24, "SKepDetectTriangleRegion layout");

// One detection algorithm of the device and its settings. Setting changes are sent to the attached device on
// the caller's thread; an object is used from one thread at a time. Operations needing a device answer -1
// while detached.
class IKepDetect : public IKepUnknown {
public:
    virtual int32_t GetDetectType() = 0;         // slot 3: EKepDetectType
    virtual int32_t ReservedOp1(void* p) = 0;    // slot 4: 0
    // Slot 5: sends the detection set-up; the device's status, -1 without a device.
    virtual int32_t ApplyDetect() = 0;
    virtual int32_t ReservedOp2(bool b) = 0;     // slot 6: -80000
    virtual bool ReservedOp3() = 0;              // slot 7: false
    virtual int32_t ReservedOp4(void* p) = 0;    // slot 8: -1
    virtual void ReservedOp5(void* p) = 0;       // slot 9: no effect
    virtual void ReservedOp6() = 0;              // slot 10: no effect
    virtual int32_t ReservedOp7(void* p) = 0;    // slot 11: -59994
};

class IKepDetectShape : public IKepDetect {
public:
    // Slot 12: the detection distance range.
    virtual int32_t SetDetectDistance(int32_t nMin, int32_t nMax) = 0;
    virtual void GetDetectDistance(int32_t* pnMin, int32_t* pnMax) = 0; // slot 13
    virtual void SetShapeParam(int32_t nParam) = 0;                    // slot 14: stored only
    virtual int32_t GetShapeParam() = 0;                               // slot 15
};

class IKepDetectLine : public IKepDetectShape {
public:
    int32_t GetDetectType() override { return eKepDetectLine; }
};

class IKepDetectRect : public IKepDetectShape {
public:
    int32_t GetDetectType() override { return eKepDetectRect; }
    // Slot 16: keeps a copy; sent by ApplyDetect. -1 without a device.
    virtual int32_t SetRects(const std::vector<SKepDetectRegion>& vetRects) = 0;
    virtual void GetRects(std::vector<SKepDetectRegion>* pvetRects) = 0; // slot 17
};

class IKepDetectTriangle : public IKepDetectShape {
public:
    int32_t GetDetectType() override { return eKepDetectTriangle; }
    // Slot 16: keeps a copy; sent by ApplyDetect. -1 without a device.
    virtual int32_t SetTriangles(const std::vector<SKepDetectTriangleRegion>& vetTriangles) = 0;
    virtual void GetTriangles(std::vector<SKepDetectTriangleRegion>* pvetTriangles) = 0; // slot 17
};

class IKepDetectWorkPieceSlot : public IKepDetectShape {
public:
    int32_t GetDetectType() override { return eKepDetectWorkPieceSlot; }
    // Slot 16: the stored switch (0 or 1) when unchanged, else the device's status.
    virtual int32_t SetSwitch(bool bOn) = 0;
    virtual bool GetSwitch() = 0;                 // slot 17
    virtual void SendFileA(const char* szPath) = 0; // slot 18: sends the whole file; nothing for a missing/empty one
    virtual void SendFileB(const char* szPath) = 0; // slot 19
};

class IKepDetectCowNipple : public IKepDetect {
public:
    int32_t GetDetectType() override { return eKepDetectCowNipple; }
    // Slot 12: 0 when unchanged or sent (whatever the device answered); -1 for max < min or without a device.
    virtual int32_t SetDetectDistance(int32_t nMin, int32_t nMax) = 0;
    virtual int32_t GetDetectDistance(int32_t* pnMin, int32_t* pnMax) = 0; // slot 13: 0
};

class IKepDetectRedDates : public IKepDetect {
public:
    int32_t GetDetectType() override { return eKepDetectRedDates; }
    virtual int32_t SetDetectParam(double dParam) = 0; // slot 12: stored only; 0
};

class IKepDetectAsparagus : public IKepDetect {
public:
    int32_t GetDetectType() override { return eKepDetectAsparagus; }
    virtual int32_t SetDetectParam(double dParam) = 0; // slot 12: stored only; 0
};
