// Stream framing: header collection, head-marker search, size field, and filling the package block.
#include "kepstreamframer.h"

#include <algorithm>
#include <cstring>

CKepStreamFramer::~CKepStreamFramer()
{
    _DropBlock();
}

CKepStreamFramer::EResult CKepStreamFramer::Init(const SKepProtocolInfo& sInfo, IKepMemBlockPool* pIMemBlockPool)
{
    // Resetting first drops any half package left from a previous configuration before the new
    // settings apply.
    Reset();
    m_sInfo = sInfo;
    m_pIMemBlockPool = pIMemBlockPool;
    const int32_t nHeader = sInfo.nProtocolSizeOffset + sInfo.nProtocolSizeLength;
    // Network order accepts only 2- or 4-byte size fields, while little-endian fields may be 1 to
    // 4 bytes wide.
    const bool bSizeWidthOK = sInfo.bProtocolSizeNetOrder
                                  ? (sInfo.nProtocolSizeLength == 2 || sInfo.nProtocolSizeLength == 4)
                                  : (sInfo.nProtocolSizeLength >= 1 && sInfo.nProtocolSizeLength <= 4);
    // The header must fit the 100-byte buffer, and the head marker must be non-empty and lie
    // within it; for example offset 4 and width 4 give a header of 8 bytes, which allows a marker
    // of 1 to 8 bytes.
    if (pIMemBlockPool == nullptr || !bSizeWidthOK || sInfo.nProtocolSizeOffset < 0 ||
        nHeader > static_cast<int32_t>(sizeof(m_byHeader)) || sInfo.nProtocolHeadSize < 1 ||
        sInfo.nProtocolHeadSize > nHeader || sInfo.nProtocolTailSize < 0 ||
        sInfo.nProtocolTailSize > static_cast<int32_t>(sizeof(sInfo.byProtocolTail))) {
        // A header length of 0 marks the framer as unusable; Feed checks it and returns
        // eBadProtocol.
        m_nHeaderLength = 0;
        return EResult::eBadProtocol;
    }
    m_nHeaderLength = nHeader;
    return EResult::eOK;
}

void CKepStreamFramer::_DropBlock()
{
    if (m_pIMemBlock != nullptr) {
        m_pIMemBlock->Unlock();
        SafeRelease(m_pIMemBlock);
    }
    m_pBlockData = nullptr;
}

void CKepStreamFramer::Reset()
{
    _DropBlock();
    m_bBodyPhase = false;
    m_nHeld = 0;
    m_nAllLength = 0;
    std::memset(m_byHeader, 0, sizeof(m_byHeader));
}

CKepStreamFramer::EResult CKepStreamFramer::_OnHeaderComplete()
{
    const int32_t nHead = m_sInfo.nProtocolHeadSize;
    const uint8_t* pHead = m_sInfo.byProtocolHead;
    if (std::memcmp(m_byHeader, pHead, static_cast<size_t>(nHead)) != 0) {
        // The marker may only start where a whole marker still fits before the end of the size field is due;
        // a header with nothing usable is dropped whole.
        int32_t nFound = -1;
        // With H 8 and a 2-byte marker, k runs from 0 to 5; offset 0 has already failed the
        // comparison above, and the first- and last-byte test skips most offsets before memcmp.
        for (int32_t k = 0; k < m_nHeaderLength - nHead; ++k) {
            if (m_byHeader[k] == pHead[0] && m_byHeader[k + nHead - 1] == pHead[nHead - 1] &&
                std::memcmp(m_byHeader + k, pHead, static_cast<size_t>(nHead)) == 0) {
                nFound = k;
                break;
            }
        }
        if (nFound < 0) {
            m_nHeld = 0;
        } else {
            std::memmove(m_byHeader, m_byHeader + nFound, static_cast<size_t>(m_nHeaderLength - nFound));
            // The marker moves to the front and H minus k bytes stay held; for example k 3 with H
            // 8 keeps 5, so the next pass takes only 3 more bytes.
            m_nHeld = m_nHeaderLength - nFound;
        }
        // eOK without a block: Feed goes on collecting header bytes from the rest of its input.
        return EResult::eOK;
    }

    const uint8_t* pSize = m_byHeader + m_sInfo.nProtocolSizeOffset;
    const int32_t nWidth = m_sInfo.nProtocolSizeLength;
    int64_t llSize = 0;
    if (m_sInfo.bProtocolSizeNetOrder) {
        uint32_t nValue = 0;
        for (int32_t i = 0; i < nWidth; ++i) {
            nValue = nValue << 8 | pSize[i];
        }
        // A 2-byte field is read as int16, so 0xFFFF becomes -1 and fails the length checks below;
        // a 4-byte field is read as int32.
        llSize = nWidth == 2 ? static_cast<int16_t>(nValue) : static_cast<int32_t>(nValue);
    } else {
        uint32_t nValue = 0;
        for (int32_t i = 0; i < nWidth; ++i) {
            nValue |= static_cast<uint32_t>(pSize[i]) << (8 * i);
        }
        // Fewer than four bytes fill the low bytes of a zeroed integer, so they read as non-negative.
        llSize = static_cast<int32_t>(nValue);
    }

    int64_t llAll = 0;
    if (m_sInfo.bProtocolSizeAll) {
        llAll = llSize;
        // When the size counts the whole package, it must at least cover the header and the tail.
        if (llAll < m_nHeaderLength + m_sInfo.nProtocolTailSize) {
            return EResult::eBadLength;
        }
    } else {
        if (llSize < 0) {
            return EResult::eBadLength;
        }
        // For example, H 8, size 100 and a 2-byte tail give a package of 110 bytes.
        llAll = m_nHeaderLength + llSize + m_sInfo.nProtocolTailSize;
    }
    if (llAll - m_nHeaderLength - m_sInfo.nProtocolTailSize > KEP_MAX_PAYLOAD_LENGTH) {
        return EResult::eBadLength;
    }
    // The payload limit keeps llAll at most H plus 64 MiB plus the tail, which fits int32.
    m_nAllLength = static_cast<int32_t>(llAll);

    IKepMemBlock* pIBlock = nullptr;
    if (!m_pIMemBlockPool->CreateMemBlock(m_nAllLength, &pIBlock) || pIBlock == nullptr) {
        return EResult::eNoBlock;
    }
    SKepMemBlockData sData;
    // The block must be exactly the package size; it is unlocked only when Lock produced data,
    // then released.
    if (!pIBlock->Lock(&sData) || sData.pData == nullptr || sData.nSize != m_nAllLength) {
        if (sData.pData != nullptr) {
            pIBlock->Unlock();
        }
        pIBlock->Release();
        return EResult::eNoBlock;
    }
    m_pIMemBlock = pIBlock;
    m_pBlockData = sData.pData;
    // The header goes to the start of the block so that the block holds the whole package from its
    // first byte.
    std::memcpy(m_pBlockData, m_byHeader, static_cast<size_t>(m_nHeaderLength));
    m_nHeld = m_nHeaderLength;
    m_bBodyPhase = true;
    return EResult::eOK;
}

void CKepStreamFramer::_Complete(const FnPackage& fnPackage)
{
    IKepMemBlock* pIBlock = m_pIMemBlock;
    // State is cleared before the callback runs, so the framer is idle during it; its own
    // reference ends with the Release after the call.
    m_pIMemBlock = nullptr;
    m_pBlockData = nullptr;
    pIBlock->Unlock();
    m_bBodyPhase = false;
    m_nHeld = 0;
    m_nLastLength = m_nAllLength;
    m_nAllLength = 0;
    std::memset(m_byHeader, 0, static_cast<size_t>(m_nHeaderLength));
    if (fnPackage) {
        fnPackage(pIBlock);
    }
    pIBlock->Release();
}

CKepStreamFramer::EResult CKepStreamFramer::Feed(const uint8_t* pData, int32_t nLength, const FnPackage& fnPackage)
{
    if (m_nHeaderLength == 0) {
        return EResult::eBadProtocol;
    }
    if (pData == nullptr || nLength <= 0) {
        return EResult::eOK;
    }
    int32_t nPos = 0;
    while (nPos < nLength) {
        const int32_t nAvail = nLength - nPos;
        if (!m_bBodyPhase) {
            // Only the bytes the header still lacks are taken, so the rest of the chunk goes on to
            // the body.
            const int32_t nTake = std::min(nAvail, m_nHeaderLength - m_nHeld);
            std::memcpy(m_byHeader + m_nHeld, pData + nPos, static_cast<size_t>(nTake));
            m_nHeld += nTake;
            nPos += nTake;
            if (m_nHeld < m_nHeaderLength) {
                break;
            }
            const EResult eResult = _OnHeaderComplete();
            if (eResult != EResult::eOK) {
                return eResult;
            }
            if (m_bBodyPhase && m_nHeld == m_nAllLength) {
                _Complete(fnPackage); // only possible when the size counts the whole package as the header
            }
        } else {
            // The body phase takes only up to the package end; the bytes after it start the next
            // header on the next pass.
            const int32_t nTake = std::min(nAvail, m_nAllLength - m_nHeld);
            std::memcpy(m_pBlockData + m_nHeld, pData + nPos, static_cast<size_t>(nTake));
            m_nHeld += nTake;
            nPos += nTake;
            if (m_nHeld == m_nAllLength) {
                _Complete(fnPackage);
            }
        }
    }
    return EResult::eOK;
}

uint8_t* CKepStreamFramer::GetBodyWindow(int32_t* pnRemain)
{
    if (!m_bBodyPhase || m_pBlockData == nullptr) {
        if (pnRemain != nullptr) {
            *pnRemain = 0;
        }
        return nullptr;
    }
    if (pnRemain != nullptr) {
        *pnRemain = m_nAllLength - m_nHeld;
    }
    // The window starts right after the bytes already held, so a direct read into it continues the
    // package in place.
    return m_pBlockData + m_nHeld;
}

void CKepStreamFramer::CommitBody(int32_t nLength, const FnPackage& fnPackage)
{
    if (!m_bBodyPhase || nLength <= 0) {
        return;
    }
    // Lengths beyond the window are clamped to what the package still needs, so m_nHeld never
    // passes m_nAllLength.
    m_nHeld += std::min(nLength, m_nAllLength - m_nHeld);
    if (m_nHeld == m_nAllLength) {
        _Complete(fnPackage);
    }
}
