// Fuzzes the stream framer: any bytes, cut into chunks chosen by the input, must frame exactly as in one piece.
#include "kepobject.h"
#include "kepstreamframer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The copied bytes of each framed package in order, and the last Feed status, so two runs can be
// compared.
struct SResult {
    std::vector<std::vector<uint8_t>> vetPackages;
    CKepStreamFramer::EResult eResult = CKepStreamFramer::EResult::eOK;
};

// Builds a fresh framer for each call, so the whole run and the cut run start from the same state.
SResult Run(IKepMemBlockPool* pIPool, const uint8_t* pData, size_t nSize, const uint8_t* pCuts, size_t nCuts)
{
    SResult sResult;
    CKepStreamFramer oFramer;
    oFramer.Init(SKepProtocolInfo::OrviCB(), pIPool);
    // Copies each block the framer hands over, and only when Lock succeeds.
    const auto fn = [&](IKepMemBlock* p) {
        SKepMemBlockData s;
        if (p->Lock(&s)) {
            sResult.vetPackages.emplace_back(s.pData, s.pData + s.nSize);
            p->Unlock();
        }
    };
    size_t nPos = 0;
    size_t nCut = 0;
    // Feeding stops at the first status other than eOK.
    while (nPos < nSize && sResult.eResult == CKepStreamFramer::EResult::eOK) {
        // With no cuts the stream goes in one piece. Otherwise the cut bytes repeat in turn, each
        // plus 1, giving 1 to 256 bytes. Cuts {0, 4} over 10 bytes give pieces 1, 5, 1 and then 3,
        // because the last 5 is clipped.
        size_t nPiece = nCuts == 0 ? nSize : static_cast<size_t>(pCuts[nCut++ % nCuts]) + 1;
        if (nPiece > nSize - nPos) {
            nPiece = nSize - nPos;
        }
        sResult.eResult = oFramer.Feed(pData + nPos, static_cast<int32_t>(nPiece), fn);
        nPos += nPiece;
    }
    return sResult;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // A single pool for the whole process, shared by both runs, so the live-block check covers
    // every block either run took.
    static IKepMemBlockPool* s_pIPool = [] {
        IKepMemBlockPool* p = nullptr;
        KepKernel::KepCreateMemBlockPool(&p);
        return p;
    }();
    if (nSize < 1 || s_pIPool == nullptr) {
        return 0;
    }
    // First byte: how many of the following bytes give chunk sizes.
    const size_t nCuts = pData[0] % 16;
    // Inputs too short to hold all the cut bytes are skipped.
    if (nSize < 1 + nCuts) {
        return 0;
    }
    const uint8_t* pStream = pData + 1 + nCuts;
    const size_t nStream = nSize - 1 - nCuts;
    const SResult sWhole = Run(s_pIPool, pStream, nStream, nullptr, 0);
    const SResult sCut = Run(s_pIPool, pStream, nStream, pData + 1, nCuts);
    // Cutting must change neither the status nor any package.
    if (sWhole.eResult != sCut.eResult || sWhole.vetPackages != sCut.vetPackages) {
        std::abort();
    }
    for (const auto& by : sWhole.vetPackages) {
        int32_t nLength = 0;
        std::memcpy(&nLength, by.data() + 16, 4);
        // Each package needs at least 24 bytes, the "cmds" tag, and a length word at offset 16
        // that gives its size minus 24.
        if (by.size() < 24 || std::memcmp(by.data(), "cmds", 4) != 0 ||
            static_cast<size_t>(nLength) + 24 != by.size()) {
            std::abort();
        }
    }
    // Every block the framers took must be back in the pool by now.
    if (s_pIPool->GetLiveBlockCount() != 0) {
        std::abort();
    }
    return 0;
}
