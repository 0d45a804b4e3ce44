// Package building and parsing.
#include "keppackageparser.h"

#include "kepobject.h"

#include <cstring>

namespace {

void PutU32(uint8_t* p, uint32_t v)
{
    // Writes the low byte first whatever the host order, so the package is little-endian on every
    // platform.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p)
{
    // Reads the low byte first, the inverse of PutU32; for example, bytes 0x20 0x00 0x01 0x07 give
    // 0x07010020.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

SKepProtocolInfo SKepProtocolInfo::OrviCB()
{
    SKepProtocolInfo s;
    std::memcpy(s.byProtocolHead, "cmds", 4);
    std::memcpy(s.byProtocolTail, "cmde", 4);
    s.nProtocolHeadSize = 4;
    s.nProtocolTailSize = 4;
    // Offset 16 and length 4 match where BuildPackage writes the payload length, and PutU32 writes
    // it low byte first.
    s.nProtocolSizeOffset = 16;
    s.nProtocolSizeLength = 4;
    s.bProtocolSizeAll = false;
    s.bProtocolSizeNetOrder = false;
    return s;
}

bool KepCreatePackageParser(CKepPackageParser** ppParser)
{
    return KepCreateObject<CKepPackageParser>(ppParser);
}

bool CKepPackageParser::BuildPackage(const SKepCommand* pCmd, const void* pStruct, int32_t nStructLength,
                                     uint8_t* pBuffer, int32_t* pnPackageLength) const
{
    // A null buffer is a size query, and it succeeds even with a null command. For example, a
    // 4-byte payload needs 28 bytes.
    if (pBuffer == nullptr) {
        if (pnPackageLength != nullptr) {
            *pnPackageLength = nStructLength + KEP_PACKAGE_OVERHEAD;
        }
        return true;
    }
    if (pnPackageLength == nullptr || pCmd == nullptr || nStructLength < 0 || (nStructLength > 0 && pStruct == nullptr)) {
        return false;
    }
    // The group goes in the top byte, the action in the next byte and the item in the low 16 bits.
    // Group 7, action 1 and item 32 give 0x07010020; wider values are cut to those widths.
    const uint32_t nCmdData = (static_cast<uint32_t>(pCmd->nCmd) & 0xFF) << 24 |
                              (static_cast<uint32_t>(pCmd->nAction) & 0xFF) << 16 |
                              (static_cast<uint32_t>(pCmd->nItem) & 0xFFFF);
    PutU32(pBuffer, KEP_PACKAGE_HEAD);
    PutU32(pBuffer + 4, pCmd->nUniqueID);
    PutU32(pBuffer + 8, nCmdData);
    // Bytes 12..15 are always 0xFF.
    PutU32(pBuffer + 12, 0xFFFFFFFFu);
    PutU32(pBuffer + 16, static_cast<uint32_t>(nStructLength));
    if (nStructLength > 0) {
        std::memcpy(pBuffer + KEP_PACKAGE_HEADER_SIZE, pStruct, static_cast<size_t>(nStructLength));
    }
    // The tail follows the payload directly at offset 20 + nStructLength.
    PutU32(pBuffer + KEP_PACKAGE_HEADER_SIZE + nStructLength, KEP_PACKAGE_TAIL);
    return true;
}

bool CKepPackageParser::ParsePackage(IKepMemBlock* pIMemBlock, SKepCommand* pCmd, void** ppStruct,
                                     int32_t* pnStructLength) const
{
    SKepMemBlockData sData;
    if (pIMemBlock == nullptr || !pIMemBlock->Lock(&sData)) {
        return false;
    }
    // The block is unlocked whether or not parsing succeeded; *ppStruct points into that block's
    // memory.
    const bool bOK = ParsePackage(sData.pData, sData.nSize, pCmd, ppStruct, pnStructLength);
    pIMemBlock->Unlock();
    return bOK;
}

bool CKepPackageParser::ParsePackage(const uint8_t* pBuffer, int32_t nLength, SKepCommand* pCmd, void** ppStruct,
                                     int32_t* pnStructLength) const
{
    // Too short, or a length field that disagrees with the bytes present, cannot be a package: a datagram
    // can carry anything.
    if (pBuffer == nullptr || nLength < KEP_PACKAGE_OVERHEAD) {
        return false;
    }
    // The tail is read from the last four bytes of the whole buffer, not from the position after
    // the declared payload.
    if (GetU32(pBuffer) != KEP_PACKAGE_HEAD || GetU32(pBuffer + nLength - 4) != KEP_PACKAGE_TAIL) {
        return false;
    }
    const int32_t nStructLength = static_cast<int32_t>(GetU32(pBuffer + 16));
    // A length above INT32_MAX becomes negative after the cast and is rejected; for a 30-byte
    // buffer, any payload above 6 is rejected.
    if (nStructLength < 0 || nStructLength > nLength - KEP_PACKAGE_OVERHEAD) {
        return false;
    }
    const uint32_t nCmdData = GetU32(pBuffer + 8);
    if (pCmd != nullptr) {
        pCmd->nUniqueID = GetU32(pBuffer + 4);
        // These decode the reverse of BuildPackage's packing, so nCmd and nAction come back in
        // 0..255 and nItem in 0..65535.
        pCmd->nCmd = static_cast<int32_t>(nCmdData >> 24);
        pCmd->nAction = static_cast<int32_t>((nCmdData >> 16) & 0xFF);
        pCmd->nItem = static_cast<int32_t>(nCmdData & 0xFFFF);
    }
    // The payload is not copied: *ppStruct points into pBuffer and is valid only as long as that
    // memory is.
    if (ppStruct != nullptr) {
        *ppStruct = const_cast<uint8_t*>(pBuffer + KEP_PACKAGE_HEADER_SIZE);
    }
    if (pnStructLength != nullptr) {
        *pnStructLength = nStructLength;
    }
    return true;
}
