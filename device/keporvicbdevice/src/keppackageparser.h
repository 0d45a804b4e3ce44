// Package format: command header, protocol description for stream framing, and the package parser that owns
// the command catalogue.
#pragma once

#include "KepKernel.h"
#include "KepOrviCBCommands.h"

#include <atomic>
#include <cstdint>
#include <map>

constexpr uint32_t KEP_PACKAGE_HEAD = 0x73646D63; // "cmds"
constexpr uint32_t KEP_PACKAGE_TAIL = 0x65646D63; // "cmde"
constexpr int32_t KEP_PACKAGE_OVERHEAD = 24;      // head 20 bytes + tail 4 bytes
constexpr int32_t KEP_PACKAGE_HEADER_SIZE = 20;

enum EKepCmdAction : int32_t {
    eKepActionSet = 1,
    eKepActionGet = 2,
    eKepActionExec = 3,
    eKepActionReport = 4,
    eKepActionAck = 6,
};

// Identity of a package: command group, item, action and unique id.
struct SKepCommand {
    int32_t nCmd = 0;
    int32_t nItem = 0;
    int32_t nAction = 0;
    uint32_t nUniqueID = 0;

    SKepCommand() = default;
    SKepCommand(int32_t cmd, int32_t item, int32_t action, uint32_t uid = 0)
        : nCmd(cmd), nItem(item), nAction(action), nUniqueID(uid) {}
    SKepCommand(const SKepCommand& o) = default;
    virtual ~SKepCommand() = default;

    virtual SKepCommand& operator=(const SKepCommand& o)
    {
        nCmd = o.nCmd;
        nItem = o.nItem;
        nAction = o.nAction;
        nUniqueID = o.nUniqueID;
        return *this;
    }
    virtual bool operator==(const SKepCommand& o) const
    {
        return nCmd == o.nCmd && nItem == o.nItem && nAction == o.nAction && nUniqueID == o.nUniqueID;
    }
    bool operator!=(const SKepCommand& o) const { return !(*this == o); }
};

// How the TCP client finds packages in a byte stream.
struct SKepProtocolInfo {
    uint8_t byProtocolHead[128] = {};
    uint8_t byProtocolTail[128] = {};
    int32_t nProtocolHeadSize = 0;
    int32_t nProtocolTailSize = 0;
    int32_t nProtocolSizeOffset = 0;
    int32_t nProtocolSizeLength = 0;
    bool bProtocolSizeAll = false;
    bool bProtocolSizeNetOrder = false;

    // The description of this device's packages: "cmds", 16-byte offset of a 4-byte payload length, "cmde".
    static SKepProtocolInfo OrviCB();
};

// Builds and parses packages and looks commands up in the catalogue. Stateless after creation, so one parser
// may serve several threads.
class CKepPackageParser : public IKepUnknown {
public:
    bool Init();

    // Finds eCmd; fills the command to send and the acknowledgement to expect (action 6). The unique id is the
    // process millisecond clock, moved on by one where it would repeat or step back from the last id.
    // False, outputs untouched, when the catalogue has no such command.
    bool GetCommand(EKepOrviCBDeviceCmd eCmd, SKepCommand* pSendCmd, SKepCommand* pAckCmd) const;

    // With pBuffer null: stores nStructLength + 24 in *pnPackageLength. Otherwise writes the package into
    // pBuffer, which must hold exactly that many bytes.
    bool BuildPackage(const SKepCommand* pCmd, const void* pStruct, int32_t nStructLength, uint8_t* pBuffer,
                      int32_t* pnPackageLength) const;

    // Parses a whole package; *ppStruct points into the given memory.
    bool ParsePackage(IKepMemBlock* pIMemBlock, SKepCommand* pCmd, void** ppStruct, int32_t* pnStructLength) const;
    bool ParsePackage(const uint8_t* pBuffer, int32_t nLength, SKepCommand* pCmd, void** ppStruct,
                      int32_t* pnStructLength) const;

    size_t GetCatalogueSize() const { return m_mapCommands.size(); }

private:
    std::map<EKepOrviCBDeviceCmd, SKepCommand> m_mapCommands;
    // Last unique id handed out: two commands in one millisecond must not share an id, or a late report of
    // the first would end the second. Starts one behind the clock so the first id is the clock itself, even
    // when the clock still reads 0.
    mutable std::atomic<uint32_t> m_nLastUniqueID{KepKernel::GetProcessMilliseconds() - 1};
};

bool KepCreatePackageParser(CKepPackageParser** ppParser);
