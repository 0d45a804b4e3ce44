// 3D model object result: every count is checked against the bytes present before anything is sized.
#include "kepdetect3dmodelobjectresult.h"

#include "kepdetectlineresult.h"

#include <algorithm>
#include <new>

using KepResultParse::CKepByteReader;

namespace {

// Count word, then count records of T copied as sent.
template <class T>
bool ReadRecords(CKepByteReader& oReader, std::vector<T>* pvet)
{
    // The count is checked against the bytes present before the vector is resized, so a huge count
    // fails here rather than allocating. For example, a count of 3 with a 12-byte T needs 36 bytes
    // after the count word.
    uint32_t nCount = 0;
    if (!oReader.Read(&nCount) || !oReader.Has(static_cast<int64_t>(nCount) * sizeof(T))) {
        return false;
    }
    pvet->resize(nCount);
    // Records are taken byte for byte with no conversion. The size is computed in 64 bits, so
    // count times record size cannot wrap.
    return oReader.ReadBytes(pvet->data(), static_cast<int64_t>(nCount) * sizeof(T));
}

// A panel list is a count word followed by that many record lists, appended in stream order. On
// failure, panels already appended stay in the model, which Parse then discards with its local
// vector.
bool ReadPanels(CKepByteReader& oReader, std::vector<SKepObjPanel>* pvetPanels)
{
    uint32_t nPanels = 0;
    // The panel count is not checked against the bytes up front. Each iteration needs at least a
    // 4-byte count word, so an oversized count stops at the first failed read.
    if (!oReader.Read(&nPanels)) {
        return false;
    }
    for (uint32_t i = 0; i < nPanels; ++i) {
        SKepObjPanel sObjPanel;
        if (!ReadRecords(oReader, &sObjPanel)) {
            return false;
        }
        pvetPanels->push_back(std::move(sObjPanel));
    }
    return true;
}

// A pixel is two doubles, 16 bytes. The read results are ignored here, so every caller first
// checks Has for the whole run of pixels it is about to read.
SDax2DPoint ReadPixel(CKepByteReader& oReader)
{
    double dX = 0.0;
    double dY = 0.0;
    oReader.Read(&dX);
    oReader.Read(&dY);
    return KepResultParse::TruncPoint(dX, dY);
}

// The 3D part is laid out as 8 skipped bytes, a block count, the blocks at 24 bytes each, then
// vertex records, pair records and panels.
bool ReadModel3D(CKepByteReader& oReader, SKep3DModelPart* p3D)
{
    uint32_t nBlocks = 0;
    if (!oReader.Has(24) || !oReader.Skip(8) || !oReader.Read(&nBlocks)) {
        return false;
    }
    // Only the first block is kept; a count of 0 leaves sBlock as it was constructed.
    if (nBlocks > 0 && !oReader.ReadBytes(&p3D->sBlock, sizeof(p3D->sBlock))) {
        return false;
    }
    // Because of the guard nBlocks > 1, nBlocks - 1 cannot wrap. The skip length is computed in 64
    // bits.
    if (nBlocks > 1 && !oReader.Skip(static_cast<int64_t>(nBlocks - 1) * 24)) {
        return false;
    }
    // The three lists follow each other in the stream, so this order is required. The && chain
    // stops at the first failure.
    return ReadRecords(oReader, &p3D->vetVertex) && ReadRecords(oReader, &p3D->vetPair) &&
           ReadPanels(oReader, &p3D->vetPanel);
}

// This fills the model whose 3D part was read earlier. The layout is 4 skipped bytes, object id,
// box flag, optional box, point count, point pairs, pair records and panels.
bool ReadModel2D(CKepByteReader& oReader, SKep3DModelInfo* pModel)
{
    SKep2DModelPart& s2D = pModel->s2D;
    uint32_t nBoxFlag = 0;
    if (!oReader.Skip(4) || !oReader.Read(&pModel->nObjectId) || !oReader.Read(&nBoxFlag)) {
        return false;
    }
    // Any nonzero flag means a box of two pixels (32 bytes) follows. A zero flag leaves ptBox1 and
    // ptBox2 unset by this call.
    if (nBoxFlag != 0) {
        if (!oReader.Has(32)) {
            return false;
        }
        s2D.ptBox1 = ReadPixel(oReader);
        s2D.ptBox2 = ReadPixel(oReader);
    }
    uint32_t nPoints = 0;
    // Each point is an A and a B pixel, 32 bytes in total. For example, 10 points need 320 bytes.
    if (!oReader.Read(&nPoints) || !oReader.Has(static_cast<int64_t>(nPoints) * 32)) {
        return false;
    }
    // Both vectors get the same size, so index i pairs vetPointA[i] with vetPointB[i].
    s2D.vetPointA.resize(nPoints);
    s2D.vetPointB.resize(nPoints);
    for (uint32_t i = 0; i < nPoints; ++i) {
        s2D.vetPointA[i] = ReadPixel(oReader);
        s2D.vetPointB[i] = ReadPixel(oReader);
    }
    return ReadRecords(oReader, &s2D.vetPair) && ReadPanels(oReader, &s2D.vetPanel);
}

} // namespace

// Reset releases the image and clears the lists. The timestamp and the reserved flag are left as
// they are.
void CKepDetect3DModelObjectResult::Reset()
{
    SafeRelease(m_pISurface);
    m_vetDetect3DObjResult.clear();
    m_vet3DLines.clear();
    m_vet2DLines.clear();
}

// This is the bounds check shared by the three getters. A negative index or one past the end gives
// null. The cast to size_t happens only after negatives are excluded.
const SKep3DModelInfo* CKepDetect3DModelObjectResult::At(int32_t nIndex) const
{
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_vetDetect3DObjResult.size()) {
        return nullptr;
    }
    return &m_vetDetect3DObjResult[static_cast<size_t>(nIndex)];
}

int32_t CKepDetect3DModelObjectResult::GetObjectId(int32_t nIndex)
{
    const SKep3DModelInfo* pModel = At(nIndex);
    // -1 marks an out-of-range index.
    return pModel != nullptr ? pModel->nObjectId : -1;
}

const SKep3DModelPart* CKepDetect3DModelObjectResult::GetObject3D(int32_t nIndex)
{
    const SKep3DModelInfo* pModel = At(nIndex);
    return pModel != nullptr ? &pModel->s3D : nullptr;
}

const SKep2DModelPart* CKepDetect3DModelObjectResult::GetObject2D(int32_t nIndex)
{
    const SKep3DModelInfo* pModel = At(nIndex);
    return pModel != nullptr ? &pModel->s2D : nullptr;
}

int32_t CKepDetect3DModelObjectResult::Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool)
{
    if (pData == nullptr || nLength <= 0) {
        return -59998;
    }
    // The lists are cleared before anything is read, so every failure return below leaves the
    // result empty.
    m_vetDetect3DObjResult.clear();
    m_vet3DLines.clear();
    m_vet2DLines.clear();
    try {
        CKepByteReader oReader(pData, nLength);
        uint32_t nLineOffset = 0;
        uint32_t nModels = 0;
        // The header is 12 skipped bytes, the line offset, then the model count.
        if (!oReader.Skip(12) || !oReader.Read(&nLineOffset) || !oReader.Read(&nModels)) {
            return -59998;
        }
        // Models are built locally and swapped in only after every part has decoded.
        std::vector<SKep3DModelInfo> vetModels;
        // Each model takes at least 24 bytes, so the loop is bounded by the payload, not by the count.
        for (uint32_t i = 0; i < nModels; ++i) {
            SKep3DModelInfo s3DModelInfo;
            if (!ReadModel3D(oReader, &s3DModelInfo.s3D)) {
                return -59998;
            }
            vetModels.push_back(std::move(s3DModelInfo));
        }
        uint32_t n2DResultCnt = 0;
        // The 2D records come in the same order as the 3D parts, so record i completes model i. A
        // count mismatch refuses the message.
        if (!oReader.Read(&n2DResultCnt) || n2DResultCnt != vetModels.size()) {
            KEP_DEBUG_ASSERT(n2DResultCnt == vetModels.size(), "kepdetect3dmodelobjectresult",
                             "m_vetDetect3DObjResult.size() == n2DResultCnt");
            return -59998;
        }
        for (SKep3DModelInfo& sModel : vetModels) {
            if (!ReadModel2D(oReader, &sModel)) {
                return -59998;
            }
        }
        // The line list sits at the current position; the line offset only bounds the bytes it may use.
        const int64_t llLineBytes = std::min<int64_t>(oReader.Remain(), static_cast<int64_t>(nLength) - nLineOffset);
        std::vector<SDax3DLineResult> vet3DLines;
        std::vector<SDax2DLineResult> vet2DLines;
        int32_t nLines = 0;
        if (llLineBytes >= 4) {
            // This peeks at the count without consuming it. memcpy avoids an unaligned read.
            std::memcpy(&nLines, oReader.Current(), 4);
        }
        // A count of 0 is an empty list and is consumed, so that an image behind it still decodes; a negative
        // count is no list and its bytes stay with the image.
        if (llLineBytes >= 4 && nLines == 0) {
            oReader.Skip(4);
        }
        if (nLines > 0) {
            // For example, 3 lines need 3 * KEP_LINE_RECORD_SIZE bytes after the 4-byte count
            // word.
            if (static_cast<int64_t>(nLines) * KEP_LINE_RECORD_SIZE > llLineBytes - 4) {
                return -59998;
            }
            oReader.Skip(4);
            vet3DLines.resize(static_cast<size_t>(nLines));
            vet2DLines.resize(static_cast<size_t>(nLines));
            for (int32_t i = 0; i < nLines; ++i) {
                // Each record is converted into both a 2D and a 3D line at the same index.
                KepConvertLineRecord(oReader.Current(), &vet2DLines[i], &vet3DLines[i]);
                oReader.Skip(KEP_LINE_RECORD_SIZE);
            }
        }
        // The swaps commit the decoded models and lines together.
        m_vetDetect3DObjResult.swap(vetModels);
        m_vet3DLines.swap(vet3DLines);
        m_vet2DLines.swap(vet2DLines);
        // The image starts after the line list, or after a negative count's bytes. Its decoding
        // does not affect the return value.
        DecodeTrailingImage(oReader.Current(), oReader.Remain(), pISurfacePool, "kepdetect3dmodelobjectresult");
        return 0;
    } catch (const std::bad_alloc&) {
        return -59998;
    }
}
