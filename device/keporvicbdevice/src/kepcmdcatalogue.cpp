// The command catalogue: which group, item and action each device command travels as.
#include "keppackageparser.h"

#include <utility>

bool CKepPackageParser::Init()
{
#define KEP_CATALOGUE_ENTRY(name, group, item, action) m_mapCommands.emplace(name, SKepCommand(group, item, action, 0));
#include "kepcmdcatalogue.inc"
#undef KEP_CATALOGUE_ENTRY
    return true;
}

bool CKepPackageParser::GetCommand(EKepOrviCBDeviceCmd eCmd, SKepCommand* pSendCmd, SKepCommand* pAckCmd) const
{
    const auto it = m_mapCommands.find(eCmd);
    if (it == m_mapCommands.end() || pSendCmd == nullptr || pAckCmd == nullptr) {
        return false;
    }
    *pSendCmd = it->second;
    *pAckCmd = it->second;
    pAckCmd->nAction = eKepActionAck;
    uint32_t nLast = m_nLastUniqueID.load();
    uint32_t nUniqueID = 0;
    do {
        nUniqueID = KepKernel::GetProcessMilliseconds();
        // Compared as a signed distance so the 32-bit wrap of the clock keeps the order.
        if (static_cast<int32_t>(nUniqueID - nLast) <= 0) {
            nUniqueID = nLast + 1;
        }
    } while (!m_nLastUniqueID.compare_exchange_weak(nLast, nUniqueID));
    pSendCmd->nUniqueID = nUniqueID;
    pAckCmd->nUniqueID = nUniqueID;
    return true;
}
