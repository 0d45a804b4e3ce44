// Payload builders for the object result kinds: shapes, circles, infrared marks, 3D model objects, the
// object-info block, peak/valley and the application kinds. Tests use them as reference encoders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvicbsim {

// Appends little-endian values.
class SimWriter {
public:
    SimWriter& I32(int32_t n) { return Raw(&n, 4); }
    SimWriter& U32(uint32_t n) { return Raw(&n, 4); }
    SimWriter& F32(float f) { return Raw(&f, 4); }
    SimWriter& F64(double d) { return Raw(&d, 8); }
    SimWriter& Zeros(size_t n)
    {
        m_byData.resize(m_byData.size() + n);
        return *this;
    }
    SimWriter& Bytes(const std::vector<uint8_t>& by) { return Raw(by.data(), by.size()); }
    SimWriter& Raw(const void* p, size_t n);
    // Overwrites bytes already written (for fields whose value is known later).
    void PatchU32(size_t nOffset, uint32_t n);

    size_t Size() const { return m_byData.size(); }
    const std::vector<uint8_t>& Data() const { return m_byData; }
    std::vector<uint8_t> Take() { return std::move(m_byData); }

private:
    std::vector<uint8_t> m_byData;
};

// The data-block header in front of circle and infrared-mark payloads.
enum class SimBlockHeader { eNone, eShort, eLong };
void SimPutBlockHeader(SimWriter& oOut, SimBlockHeader eHeader, uint32_t nRawTimeStamp = 0, uint32_t nRawFrame = 0);

// Optional encoded images after the lists: a length word and the bytes for each present image.
struct SimImagePair {
    bool bLeft = false;
    std::vector<uint8_t> byLeft;
    bool bRight = false;
    std::vector<uint8_t> byRight;
};
void SimPutImages(SimWriter& oOut, const SimImagePair& sImages);

// ---- Shapes -------------------------------------------------------------------------------------------------------

// The 104-byte point record: id, left pixel, right pixel, 3D point.
struct SimCorner {
    int32_t nId = 0;
    double dLeftX = 0, dLeftY = 0;
    double dRightX = 0, dRightY = 0;
    double dX = 0, dY = 0, dZ = 0;
};
void SimPutCorner(SimWriter& oOut, const SimCorner& sCorner);

// A line (2 corners, 1 value), rectangle (4, 4) or triangle (3, 3).
struct SimShape {
    std::vector<SimCorner> vetCorners;
    std::vector<double> vetValues;
};
// nKind 4 line (216 bytes), 5 rectangle (448), 6 triangle (336).
int32_t SimShapeRecordSize(int32_t nKind);
void SimPutShapeRecord(SimWriter& oOut, int32_t nKind, const SimShape& sShape);
// Count, records, then the image bytes (if any).
std::vector<uint8_t> SimEncodeShapes(int32_t nKind, const std::vector<SimShape>& vetShapes,
                                     const std::vector<uint8_t>& byImage = {});

// ---- Circles ------------------------------------------------------------------------------------------------------

struct SimCirclePoint {
    std::array<float, 3> fPoint{};
    std::array<float, 3> fCompanion{};
};
struct SimCircle {
    float fValue = 0;
    std::array<float, 3> fCentre{};
    std::array<float, 3> fSecond{};
    std::array<float, 3> fThird{};
    std::vector<SimCirclePoint> vetPoints;
};
struct SimCircleObject {
    int32_t nValue = 0;
    std::array<uint8_t, 16> byFieldA{};
    std::array<uint8_t, 16> byFieldB{};
    std::vector<SimCircle> vetCircles;
};
std::vector<uint8_t> SimEncodeCircles(SimBlockHeader eHeader, const std::vector<SimCircleObject>& vetObjects,
                                      const SimImagePair& sImages = {});

// ---- Infrared marks -----------------------------------------------------------------------------------------------

using SimMark = std::array<uint8_t, 176>;
// A mark with its sort keys at offsets 16, 24, 32 and a tag in its first 4 bytes.
SimMark SimMakeMark(int32_t nTag, double dX, double dY, double dZ);
// nValueCount is the count word as sent (marks = nValueCount / 5); every given mark is written.
std::vector<uint8_t> SimEncodeInfraredMarks(SimBlockHeader eHeader, int32_t nValueCount,
                                            const std::vector<SimMark>& vetMarks, const SimImagePair& sImages = {});

// ---- 3D model objects ---------------------------------------------------------------------------------------------

using SimBlock24 = std::array<uint8_t, 24>;
using SimPair8 = std::array<uint8_t, 8>;
struct SimModel3D {
    std::vector<SimBlock24> vetBlocks;
    std::vector<SimBlock24> vetVertices;
    std::vector<SimPair8> vetPairs;
    std::vector<std::vector<int32_t>> vetPanels;
};
struct SimPoint2D {
    double dX = 0, dY = 0;
};
struct SimModel2D {
    int32_t nId = 0;
    bool bBox = false;
    SimPoint2D sBox1, sBox2;
    std::vector<std::array<SimPoint2D, 2>> vetPointPairs; // list A point, list B point
    std::vector<SimPair8> vetPairs;
    std::vector<std::vector<int32_t>> vetPanels;
};
// Header, models, 2D records, line list (count, then 216-byte line records), image.
std::vector<uint8_t> SimEncode3DObjects(const std::vector<SimModel3D>& vetModels, const std::vector<SimModel2D>& vet2D,
                                        const std::vector<SimShape>& vetLines, const std::vector<uint8_t>& byImage = {});

// ---- Object-info block --------------------------------------------------------------------------------------------

struct SimGeoObject {
    uint32_t nValue = 0;
    std::vector<uint32_t> vetValues;
};
struct SimObjInfo {
    uint32_t nStartFlag = 0x21222324u;
    std::array<uint8_t, 600> byRecord{}; // the counts at 16 and 584 are written from the lists below
    std::vector<std::array<uint8_t, 104>> vetDetails;
    std::vector<SimGeoObject> vetGeos;
};
std::vector<uint8_t> SimEncodeObjInfoBlock(const std::vector<SimObjInfo>& vetObjects);

// ---- Peak/valley and application kinds ----------------------------------------------------------------------------

std::vector<uint8_t> SimEncodePeakValley(const std::vector<SimCorner>& vetPeaks, const std::vector<SimCorner>& vetValleys);

struct SimSlot {
    double dValue = 0;
    double dStart[3] = {};
    double dStartPixel[2] = {};
    double dEnd[3] = {};
    double dEndPixel[2] = {};
};
struct SimSlotPoint {
    double dPixel[2] = {};
    double dPoint[3] = {};
};
std::vector<uint8_t> SimEncodeWorkPieceSlot(const std::vector<SimSlot>& vetSlots, const std::vector<SimSlotPoint>& vetPoints,
                                            const std::vector<uint8_t>& byImage = {});

// Capacity, count, then nCapacity inline 128-byte entries (each starting with a point record), then the image.
std::vector<uint8_t> SimEncodeCowNipple(int32_t nCapacity, const std::vector<SimCorner>& vetEntries,
                                        const std::vector<uint8_t>& byImage = {});

std::vector<uint8_t> SimEncodeRedDates(double dValue1, double dValue2, double dValue3, double dValue4,
                                       const std::array<uint8_t, 16>& byBlock, const std::vector<uint8_t>& byImage = {});

// a2 is sent as a float at offset 0, a3 at 8, a1 as a 32-bit value at 16.
std::vector<uint8_t> SimEncodeAsparagus(int32_t nA1, double dA2, double dA3, const std::vector<uint8_t>& byImage = {});

} // namespace orvicbsim
