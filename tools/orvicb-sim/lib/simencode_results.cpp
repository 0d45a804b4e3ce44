// Payload builders for the object result kinds.
#include "simencode_results.h"

#include <cstring>

namespace orvicbsim {

// Appends n bytes from p and returns the writer for chaining. When n is 0 it does nothing, so p is
// never read in that case.
SimWriter& SimWriter::Raw(const void* p, size_t n)
{
    if (n > 0) {
        const size_t nOld = m_byData.size();
        m_byData.resize(nOld + n);
        std::memcpy(m_byData.data() + nOld, p, n);
    }
    return *this;
}

// Overwrites 4 bytes at nOffset in host byte order. An offset whose 4 bytes would pass the end is
// silently ignored, so a patch can only change bytes already written.
void SimWriter::PatchU32(size_t nOffset, uint32_t n)
{
    if (nOffset + 4 <= m_byData.size()) {
        std::memcpy(m_byData.data() + nOffset, &n, 4);
    }
}

void SimPutBlockHeader(SimWriter& oOut, SimBlockHeader eHeader, uint32_t nRawTimeStamp, uint32_t nRawFrame)
{
    switch (eHeader) {
    // The short header is always the fixed word 0x01000001 here, unlike the laser builder's
    // configurable word.
    case SimBlockHeader::eNone:
        break;
    case SimBlockHeader::eShort:
        oOut.U32(0x01000001u);
        break;
    case SimBlockHeader::eLong:
        oOut.U32(0x01000000u).U32(nRawTimeStamp).U32(nRawFrame);
        break;
    }
}

void SimPutImages(SimWriter& oOut, const SimImagePair& sImages)
{
    // Uses the same image rule as the laser payload: a right image alone still emits a left length
    // of 0.
    if (sImages.bLeft || sImages.bRight) {
        oOut.U32(static_cast<uint32_t>(sImages.byLeft.size())).Bytes(sImages.byLeft);
    }
    if (sImages.bRight) {
        oOut.U32(static_cast<uint32_t>(sImages.byRight.size())).Bytes(sImages.byRight);
    }
}

// Writes a 104-byte corner record: id, 4 zero bytes, the left pair, 8 zero bytes, the right pair,
// 8 zero bytes and x, y, z, which come to 80 bytes. The last line then pads 24 zero bytes.
void SimPutCorner(SimWriter& oOut, const SimCorner& s)
{
    const size_t nStart = oOut.Size();
    oOut.I32(s.nId).Zeros(4).F64(s.dLeftX).F64(s.dLeftY).Zeros(8).F64(s.dRightX).F64(s.dRightY).Zeros(8);
    oOut.F64(s.dX).F64(s.dY).F64(s.dZ);
    oOut.Zeros(104 - (oOut.Size() - nStart));
}

int32_t SimShapeRecordSize(int32_t nKind)
{
    // The sizes follow from the corner records: kind 4 is 2*104 + 8 = 216, kind 5 is 4*104 + 4*8 =
    // 448 and kind 6 is 3*104 + 3*8 = 336. Any other kind gives 0.
    switch (nKind) {
    case 4:
        return 216;
    case 5:
        return 448;
    case 6:
        return 336;
    default:
        return 0;
    }
}

void SimPutShapeRecord(SimWriter& oOut, int32_t nKind, const SimShape& sShape)
{
    // Any kind other than 4 or 5 is written with three corners. Corners beyond the given ones are
    // written as zero records, and extra corners are dropped.
    const size_t nCorners = nKind == 4 ? 2 : nKind == 5 ? 4 : 3;
    for (size_t i = 0; i < nCorners; ++i) {
        SimPutCorner(oOut, i < sShape.vetCorners.size() ? sShape.vetCorners[i] : SimCorner{});
    }
    if (nKind == 4) {
        // Two corners already end at offset 208, so this pads zero bytes.
        oOut.Zeros(208 - 2 * 104); // the line record's value sits at 208
    }
    // A line (kind 4) carries one value; the other kinds carry one value per corner. Missing
    // values are written as 0.0.
    for (size_t i = 0; i < (nKind == 4 ? 1 : nCorners); ++i) {
        oOut.F64(i < sShape.vetValues.size() ? sShape.vetValues[i] : 0.0);
    }
}

// Writes the shape count, the fixed-size records, then the image bytes with no length prefix.
std::vector<uint8_t> SimEncodeShapes(int32_t nKind, const std::vector<SimShape>& vetShapes,
                                     const std::vector<uint8_t>& byImage)
{
    SimWriter oOut;
    oOut.I32(static_cast<int32_t>(vetShapes.size()));
    for (const SimShape& sShape : vetShapes) {
        SimPutShapeRecord(oOut, nKind, sShape);
    }
    oOut.Bytes(byImage);
    return oOut.Take();
}

namespace {
void PutTriple(SimWriter& oOut, const std::array<float, 3>& f)
{
    oOut.F32(f[0]).F32(f[1]).F32(f[2]);
}
// Writes the panel count, then for each panel its index count followed by its indices.
void PutPanels(SimWriter& oOut, const std::vector<std::vector<int32_t>>& vetPanels)
{
    oOut.U32(static_cast<uint32_t>(vetPanels.size()));
    for (const auto& vetPanel : vetPanels) {
        oOut.U32(static_cast<uint32_t>(vetPanel.size()));
        for (int32_t n : vetPanel) {
            oOut.I32(n);
        }
    }
}
} // namespace

std::vector<uint8_t> SimEncodeCircles(SimBlockHeader eHeader, const std::vector<SimCircleObject>& vetObjects,
                                      const SimImagePair& sImages)
{
    SimWriter oOut;
    SimPutBlockHeader(oOut, eHeader);
    oOut.I32(static_cast<int32_t>(vetObjects.size()));
    for (const SimCircleObject& sObject : vetObjects) {
        // Each object starts with its value and exactly 16 raw bytes from each of the two fields.
        oOut.I32(sObject.nValue).Raw(sObject.byFieldA.data(), 16).Raw(sObject.byFieldB.data(), 16);
        oOut.I32(static_cast<int32_t>(sObject.vetCircles.size()));
        for (const SimCircle& sCircle : sObject.vetCircles) {
            // Each circle takes 40 bytes (one float and three 12-byte triples), then a count and
            // 24 bytes per point.
            oOut.F32(sCircle.fValue);
            PutTriple(oOut, sCircle.fCentre);
            PutTriple(oOut, sCircle.fSecond);
            PutTriple(oOut, sCircle.fThird);
            oOut.U32(static_cast<uint32_t>(sCircle.vetPoints.size()));
            for (const SimCirclePoint& sPoint : sCircle.vetPoints) {
                PutTriple(oOut, sPoint.fPoint);
                PutTriple(oOut, sPoint.fCompanion);
            }
        }
    }
    SimPutImages(oOut, sImages);
    return oOut.Take();
}

SimMark SimMakeMark(int32_t nTag, double dX, double dY, double dZ)
{
    // The mark starts zeroed, so only the tag at offset 0 and the doubles at 16, 24 and 32 are
    // set; bytes 4 to 15 and any bytes after 40 stay zero.
    SimMark byMark{};
    std::memcpy(byMark.data(), &nTag, 4);
    std::memcpy(byMark.data() + 16, &dX, 8);
    std::memcpy(byMark.data() + 24, &dY, 8);
    std::memcpy(byMark.data() + 32, &dZ, 8);
    return byMark;
}

std::vector<uint8_t> SimEncodeInfraredMarks(SimBlockHeader eHeader, int32_t nValueCount,
                                            const std::vector<SimMark>& vetMarks, const SimImagePair& sImages)
{
    SimWriter oOut;
    SimPutBlockHeader(oOut, eHeader);
    // nValueCount is written exactly as given and is not checked against vetMarks.size().
    oOut.I32(nValueCount);
    for (const SimMark& byMark : vetMarks) {
        oOut.Raw(byMark.data(), byMark.size());
    }
    SimPutImages(oOut, sImages);
    return oOut.Take();
}

std::vector<uint8_t> SimEncode3DObjects(const std::vector<SimModel3D>& vetModels, const std::vector<SimModel2D>& vet2D,
                                        const std::vector<SimShape>& vetLines, const std::vector<uint8_t>& byImage)
{
    SimWriter oOut;
    // The leading words are 0x3D, 0 and 0. The word at offset 12 is a placeholder, patched after
    // the 2D models with the byte offset of the line section.
    oOut.U32(0x3D).U32(0).U32(0);
    const size_t nLineOffsetField = oOut.Size();
    oOut.U32(0).U32(static_cast<uint32_t>(vetModels.size()));
    for (const SimModel3D& sModel : vetModels) {
        oOut.U32(0).U32(0).U32(static_cast<uint32_t>(sModel.vetBlocks.size()));
        for (const SimBlock24& byBlock : sModel.vetBlocks) {
            oOut.Raw(byBlock.data(), byBlock.size());
        }
        oOut.U32(static_cast<uint32_t>(sModel.vetVertices.size()));
        for (const SimBlock24& byVertex : sModel.vetVertices) {
            oOut.Raw(byVertex.data(), byVertex.size());
        }
        oOut.U32(static_cast<uint32_t>(sModel.vetPairs.size()));
        for (const SimPair8& byPair : sModel.vetPairs) {
            oOut.Raw(byPair.data(), byPair.size());
        }
        PutPanels(oOut, sModel.vetPanels);
    }
    oOut.U32(static_cast<uint32_t>(vet2D.size()));
    for (const SimModel2D& s2D : vet2D) {
        // A 2D model starts with a zero word, its id and a box flag. The two box points (32 bytes)
        // follow only when the flag is 1.
        oOut.U32(0).I32(s2D.nId).U32(s2D.bBox ? 1u : 0u);
        if (s2D.bBox) {
            oOut.F64(s2D.sBox1.dX).F64(s2D.sBox1.dY).F64(s2D.sBox2.dX).F64(s2D.sBox2.dY);
        }
        oOut.U32(static_cast<uint32_t>(s2D.vetPointPairs.size()));
        for (const auto& sPair : s2D.vetPointPairs) {
            oOut.F64(sPair[0].dX).F64(sPair[0].dY).F64(sPair[1].dX).F64(sPair[1].dY);
        }
        oOut.U32(static_cast<uint32_t>(s2D.vetPairs.size()));
        for (const SimPair8& byPair : s2D.vetPairs) {
            oOut.Raw(byPair.data(), byPair.size());
        }
        PutPanels(oOut, s2D.vetPanels);
    }
    // The patch stores the current size, which is where the line count begins. With no models and
    // no 2D entries that is 12 + 4 + 4 + 4 = 24.
    oOut.PatchU32(nLineOffsetField, static_cast<uint32_t>(oOut.Size()));
    oOut.I32(static_cast<int32_t>(vetLines.size()));
    for (const SimShape& sLine : vetLines) {
        // Lines are kind-4 shape records, 216 bytes each.
        SimPutShapeRecord(oOut, 4, sLine);
    }
    oOut.Bytes(byImage);
    return oOut.Take();
}

std::vector<uint8_t> SimEncodeObjInfoBlock(const std::vector<SimObjInfo>& vetObjects)
{
    SimWriter oOut;
    // The third word is a placeholder for the length after the first 12 bytes, patched at the end.
    oOut.U32(0x11121314u).I32(static_cast<int32_t>(vetObjects.size())).I32(0);
    for (const SimObjInfo& sObject : vetObjects) {
        oOut.U32(sObject.nStartFlag).U32(0);
        // The record is copied so that the counts at offsets 16 and 584 always match the vectors,
        // whatever the given record holds.
        std::array<uint8_t, 600> byRecord = sObject.byRecord;
        const int32_t nGeoCount = static_cast<int32_t>(sObject.vetGeos.size());
        const int32_t nDetailCount = static_cast<int32_t>(sObject.vetDetails.size());
        std::memcpy(byRecord.data() + 16, &nGeoCount, 4);
        std::memcpy(byRecord.data() + 584, &nDetailCount, 4);
        oOut.Raw(byRecord.data(), byRecord.size());
        for (const auto& byDetail : sObject.vetDetails) {
            oOut.Raw(byDetail.data(), byDetail.size());
        }
        for (const SimGeoObject& sGeo : sObject.vetGeos) {
            // Each geo entry is its value, its value count, 8 zero bytes, then the 4-byte values.
            oOut.U32(sGeo.nValue).I32(static_cast<int32_t>(sGeo.vetValues.size())).Zeros(8);
            for (uint32_t n : sGeo.vetValues) {
                oOut.U32(n);
            }
        }
    }
    // Stores the byte count after the 12-byte header; for example, one object with no details and
    // no geos gives 8 + 600 = 608.
    oOut.PatchU32(8, static_cast<uint32_t>(oOut.Size() - 12));
    return oOut.Take();
}

std::vector<uint8_t> SimEncodePeakValley(const std::vector<SimCorner>& vetPeaks, const std::vector<SimCorner>& vetValleys)
{
    SimWriter oOut;
    // Writes the peak count and 104-byte corners, then the valley count and corners, with no
    // header or image.
    oOut.I32(static_cast<int32_t>(vetPeaks.size()));
    for (const SimCorner& s : vetPeaks) {
        SimPutCorner(oOut, s);
    }
    oOut.I32(static_cast<int32_t>(vetValleys.size()));
    for (const SimCorner& s : vetValleys) {
        SimPutCorner(oOut, s);
    }
    return oOut.Take();
}

std::vector<uint8_t> SimEncodeWorkPieceSlot(const std::vector<SimSlot>& vetSlots, const std::vector<SimSlotPoint>& vetPoints,
                                            const std::vector<uint8_t>& byImage)
{
    SimWriter oOut;
    oOut.U32(0).U32(static_cast<uint32_t>(vetSlots.size()));
    for (const SimSlot& s : vetSlots) {
        // Each slot is 8 zero bytes followed by 11 doubles, 96 bytes in all; each point after the
        // second count is 5 doubles, 40 bytes.
        oOut.Zeros(8).F64(s.dValue).F64(s.dStart[0]).F64(s.dStart[1]).F64(s.dStart[2]);
        oOut.F64(s.dStartPixel[0]).F64(s.dStartPixel[1]).F64(s.dEnd[0]).F64(s.dEnd[1]).F64(s.dEnd[2]);
        oOut.F64(s.dEndPixel[0]).F64(s.dEndPixel[1]);
    }
    oOut.U32(static_cast<uint32_t>(vetPoints.size()));
    for (const SimSlotPoint& s : vetPoints) {
        oOut.F64(s.dPixel[0]).F64(s.dPixel[1]).F64(s.dPoint[0]).F64(s.dPoint[1]).F64(s.dPoint[2]);
    }
    oOut.Bytes(byImage);
    return oOut.Take();
}

std::vector<uint8_t> SimEncodeCowNipple(int32_t nCapacity, const std::vector<SimCorner>& vetEntries,
                                        const std::vector<uint8_t>& byImage)
{
    SimWriter oOut;
    // The second word is vetEntries.size(), which may differ from nCapacity.
    oOut.I32(nCapacity).I32(static_cast<int32_t>(vetEntries.size()));
    // Exactly nCapacity slots of 128 bytes are written (a 104-byte corner plus 24 zero bytes).
    // Missing entries are zero corners, entries past the capacity are dropped and a negative
    // capacity writes no slots.
    for (int32_t i = 0; i < nCapacity; ++i) {
        SimPutCorner(oOut, static_cast<size_t>(i) < vetEntries.size() ? vetEntries[i] : SimCorner{});
        oOut.Zeros(128 - 104);
    }
    // Only a zero or negative capacity with an image under 8 bytes reaches this. For example,
    // capacity 0 and no image gives 8 bytes, padded with 8 zero bytes to 16.
    if (oOut.Size() + byImage.size() < 16) {
        oOut.Zeros(16 - oOut.Size() - byImage.size()); // the kind's minimum length
    }
    oOut.Bytes(byImage);
    return oOut.Take();
}

std::vector<uint8_t> SimEncodeRedDates(double dValue1, double dValue2, double dValue3, double dValue4,
                                       const std::array<uint8_t, 16>& byBlock, const std::vector<uint8_t>& byImage)
{
    // The 104-byte header holds value1 at 0, 8 zero bytes, value2 to value4 at 16, 24 and 32, and
    // the 16-byte block at 40 to 55; the rest is zero.
    std::array<uint8_t, 104> byHeader{};
    std::memcpy(byHeader.data(), &dValue1, 8);
    std::memcpy(byHeader.data() + 16, &dValue2, 8);
    std::memcpy(byHeader.data() + 24, &dValue3, 8);
    std::memcpy(byHeader.data() + 32, &dValue4, 8);
    std::memcpy(byHeader.data() + 40, byBlock.data(), 16);
    SimWriter oOut;
    oOut.Raw(byHeader.data(), byHeader.size()).Bytes(byImage);
    return oOut.Take();
}

std::vector<uint8_t> SimEncodeAsparagus(int32_t nA1, double dA2, double dA3, const std::vector<uint8_t>& byImage)
{
    SimWriter oOut;
    // The two doubles and the int take 20 bytes, and 84 zero bytes pad the header to 104 before
    // the image.
    oOut.F64(dA2).F64(dA3).I32(nA1).Zeros(104 - 20);
    oOut.Bytes(byImage);
    return oOut.Take();
}

} // namespace orvicbsim
