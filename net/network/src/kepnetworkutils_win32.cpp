// Network cards, ARP table, host routes and echo test on Windows: IP Helper, the adapter registry, raw sockets.
#include "kepnetworkutils.h"
#include "kepnetworkbytes.h"

#include "KepKernel.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace KepNetworkBytes;

// These named error codes are compared with the DWORD results of the IP Helper calls below; the
// table size queries return the first one when they want a larger buffer.
constexpr DWORD kInsufficientBuffer = ERROR_INSUFFICIENT_BUFFER; // 122
constexpr DWORD kAccessDenied = ERROR_ACCESS_DENIED;             // 5

// IP Helper keeps IPv4 addresses as DWORDs in network order: their bytes in memory are the text's order.
DWORD BytesToAddr(const uint8_t byIP[4])
{
    DWORD n = 0;
    std::memcpy(&n, byIP, 4);
    return n;
}

bool TextToBytes(const char* szText, uint8_t byOut[4])
{
    std::memset(byOut, 0, 4);
    // Null or empty text fails before StringToIP is reached; otherwise the result is whatever
    // StringToIP reports.
    return szText != nullptr && szText[0] != '\0' && KepNetworkUtils::StringToIP(szText, byOut);
}

// The adapter list, or an empty buffer when Windows lists none or the call fails.
std::vector<uint8_t> ReadAdapters()
{
    std::vector<uint8_t> vetBuffer;
    ULONG nSize = 0;
    // The first call, with no buffer, only reports the size it needs. Any other result, or a zero
    // size, ends here with an empty buffer.
    if (GetAdaptersInfo(nullptr, &nSize) != ERROR_BUFFER_OVERFLOW || nSize == 0) {
        return vetBuffer;
    }
    // The list may grow between the size query and the read.
    for (int nTry = 0; nTry < 3; ++nTry) {
        // assign resizes and zeroes the buffer, so each try starts clean at the size the previous
        // call wrote into nSize.
        vetBuffer.assign(nSize, 0);
        const ULONG nRet = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(vetBuffer.data()), &nSize);
        if (nRet == NO_ERROR) {
            return vetBuffer;
        }
        // Only a buffer overflow is retried; any other error leaves the loop at once. After three
        // overflows the buffer is also cleared, so callers see every failure as an empty list.
        if (nRet != ERROR_BUFFER_OVERFLOW) {
            break;
        }
    }
    vetBuffer.clear();
    return vetBuffer;
}

const IP_ADAPTER_INFO* FirstAdapter(const std::vector<uint8_t>& vetBuffer)
{
    // Callers walk the records from here through their Next pointers, which point into this same
    // buffer, so the vector must stay alive for the whole walk.
    return vetBuffer.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_INFO*>(vetBuffer.data());
}

int32_t ReadLinkSpeed(DWORD nIfIndex)
{
    // Zeroing the row and setting only dwIndex is how GetIfEntry is told which interface to read.
    MIB_IFROW sRow = {};
    sRow.dwIndex = nIfIndex;
    if (GetIfEntry(&sRow) != NO_ERROR) {
        return 0;
    }
    // dwSpeed is in bits per second, so dividing by one million gives whole megabits: a 1 Gbit
    // link (1000000000) gives 1000. A link under 1 Mbit gives 0, and so does a failed lookup.
    return static_cast<int32_t>(sRow.dwSpeed / 1000000u);
}

// Everything of the record but the address and mask, from the adapter.
void FillFromAdapter(const IP_ADAPTER_INFO* pAdapter, const IP_ADDR_STRING* pGateway, SKepNetCardInfo* pCard)
{
    pCard->nIfIndex = static_cast<int32_t>(pAdapter->Index);
    // The %.255s precision limits how much of Description is read, and snprintf truncates again to
    // the field's size, always writing a terminator.
    std::snprintf(pCard->szDescription, sizeof pCard->szDescription, "%.255s", pAdapter->Description);
    // The MAC is copied only for six-byte hardware addresses; otherwise byMAC keeps what the
    // record already held.
    if (pAdapter->AddressLength == 6) {
        std::memcpy(pCard->byMAC, pAdapter->Address, 6);
    }
    std::memset(pCard->byGateway, 0, 4);
    if (pGateway != nullptr && pGateway->IpAddress.String[0] != '\0') {
        TextToBytes(pGateway->IpAddress.String, pCard->byGateway);
    }
    pCard->nSpeed = ReadLinkSpeed(pAdapter->Index);
}

void ListPhysicalCards(const IP_ADAPTER_INFO* pList, std::vector<SKepNetCardInfo>& vetCards)
{
    // Each adapter gives one record per usable address, so an adapter with two IPv4 addresses
    // yields two records that share its index, MAC and description.
    for (const IP_ADAPTER_INFO* pAdapter = pList; pAdapter != nullptr; pAdapter = pAdapter->Next) {
        if (KepNetworkUtils::IsVirtualNetCard(pAdapter->AdapterName)) {
            continue;
        }
        // Gateways are walked in step with addresses: the first record gets the first gateway
        // entry, the next record the next entry, and once the gateway list runs out the later
        // records get 0.0.0.0.
        const IP_ADDR_STRING* pGateway = &pAdapter->GatewayList;
        for (const IP_ADDR_STRING* pAddr = &pAdapter->IpAddressList; pAddr != nullptr; pAddr = pAddr->Next) {
            if (std::strcmp(pAddr->IpAddress.String, "0.0.0.0") == 0) {
                continue;
            }
            if (pAdapter->AddressLength != 6) {
                continue;
            }
            SKepNetCardInfo sCard;
            // An address or mask that fails to parse drops only that address, not the whole
            // adapter.
            if (!TextToBytes(pAddr->IpAddress.String, sCard.byIP) || !TextToBytes(pAddr->IpMask.String, sCard.byMask)) {
                continue;
            }
            FillFromAdapter(pAdapter, pGateway, &sCard);
            vetCards.push_back(sCard);
            // The gateway pointer advances only after a record is pushed, so a skipped address
            // does not use up a gateway.
            if (pGateway != nullptr) {
                pGateway = pGateway->Next;
            }
        }
    }
}

// Under KEP_NETCARDS: one record per item, from the adapter that holds the address (or whose subnet holds it),
// else synthetic. Windows lists no loopback adapter, so 127.0.0.1/8 is always a synthetic record.
bool ListFilteredCards(const IP_ADAPTER_INFO* pList, int32_t nCount, std::vector<SKepNetCardInfo>& vetCards)
{
    bool bAdded = false;
    for (int32_t i = 0; i < nCount; ++i) {
        SKepNetCardFilter sFilter = {};
        // A filter index whose setting cannot be read is skipped; bAdded becomes true only once a
        // record is pushed.
        if (!KepGlobalSetting::GetNetCardFilter(i, &sFilter)) {
            continue;
        }
        SKepNetCardInfo sCard;
        // The filter keeps the address in host order together with a prefix length; for example,
        // prefix 24 becomes mask 255.255.255.0.
        HostOrderToBytes(sFilter.nAddress, sCard.byIP);
        PrefixToMask(sFilter.nPrefix, sCard.byMask);

        const IP_ADAPTER_INFO* pExact = nullptr;
        const IP_ADAPTER_INFO* pSubnet = nullptr;
        // The outer loop stops only once an exact address match is found, so an exact match on a
        // later adapter still beats a subnet match found earlier.
        for (const IP_ADAPTER_INFO* pAdapter = pList; pAdapter != nullptr && pExact == nullptr;
             pAdapter = pAdapter->Next) {
            for (const IP_ADDR_STRING* pAddr = &pAdapter->IpAddressList; pAddr != nullptr; pAddr = pAddr->Next) {
                uint8_t byAddr[4];
                uint8_t byMask[4];
                if (!TextToBytes(pAddr->IpAddress.String, byAddr) || !TextToBytes(pAddr->IpMask.String, byMask)) {
                    continue;
                }
                if (std::memcmp(byAddr, sCard.byIP, 4) == 0) {
                    pExact = pAdapter;
                    break;
                }
                if (pSubnet == nullptr && byMask[0] != 0 && InSubnet(byAddr, sCard.byIP, byMask)) {
                    pSubnet = pAdapter;
                }
            }
        }
        const IP_ADAPTER_INFO* pAdapter = pExact != nullptr ? pExact : pSubnet;
        if (pAdapter != nullptr) {
            // A matched adapter supplies the index, description, MAC, its first gateway and the
            // speed; the address and mask stay as the filter gave them.
            FillFromAdapter(pAdapter, &pAdapter->GatewayList, &sCard);
        } else {
            char szIP[KEP_IP_TEXT_SIZE];
            KepNetworkUtils::IPToString(sCard.byIP, szIP);
            std::snprintf(sCard.szDescription, sizeof sCard.szDescription, "KEP_NETCARDS %s/%d", szIP,
                          static_cast<int>(sFilter.nPrefix));
        }
        vetCards.push_back(sCard);
        bAdded = true;
    }
    return bAdded;
}

// The IPv4 ARP table; false when the size query does not ask for a buffer or the read fails.
bool ReadArpTable(std::vector<uint8_t>& vetBuffer)
{
    ULONG nSize = 0;
    // The size query must ask for a buffer; any other result, including an immediate success,
    // counts as failure.
    if (GetIpNetTable(nullptr, &nSize, FALSE) != kInsufficientBuffer) {
        return false;
    }
    // A zero size after that request is treated as an empty table and reported as success.
    if (nSize == 0) {
        vetBuffer.clear();
        return true;
    }
    vetBuffer.assign(nSize, 0);
    return GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(vetBuffer.data()), &nSize, FALSE) == NO_ERROR;
}

template <class Fn>
void ForEachArpRow(std::vector<uint8_t>& vetBuffer, Fn&& fn)
{
    // A buffer too small to hold even the entry count yields no rows.
    if (vetBuffer.size() < sizeof(DWORD)) {
        return;
    }
    auto* pTable = reinterpret_cast<MIB_IPNETTABLE*>(vetBuffer.data());
    // The row count is capped by how many rows fit in the buffer. For example, a buffer of header
    // plus 3 rows whose dwNumEntries says 5 visits only 3 rows.
    const size_t nFit = (vetBuffer.size() - offsetof(MIB_IPNETTABLE, table)) / sizeof(MIB_IPNETROW);
    const size_t nRows = pTable->dwNumEntries < nFit ? pTable->dwNumEntries : nFit;
    for (size_t i = 0; i < nRows; ++i) {
        // Rows are passed by non-const reference so the callbacks can hand them straight to
        // DeleteIpNetEntry.
        fn(pTable->table[i]);
    }
}

// The card must name an interface that exists before any table is changed on its behalf.
bool HasInterface(const SKepNetCardInfo* pCard)
{
    // An index of zero or below cannot name an interface, so it fails without a system call.
    if (pCard == nullptr || pCard->nIfIndex <= 0) {
        return false;
    }
    MIB_IFROW sRow = {};
    sRow.dwIndex = static_cast<DWORD>(pCard->nIfIndex);
    // The row that is read is thrown away; only whether GetIfEntry found the index matters.
    return GetIfEntry(&sRow) == NO_ERROR;
}

bool RowHasMAC(const MIB_IPNETROW& sRow, const uint8_t byMAC[6])
{
    // A row whose hardware address has any other length never matches.
    return sRow.dwPhysAddrLen == 6 && std::memcmp(sRow.bPhysAddr, byMAC, 6) == 0;
}

// Keeps Winsock started for a scope.
class CWinsock {
public:
    // WSAStartup is asked for Winsock 2.2, and m_bStarted records whether it succeeded, so the
    // destructor calls WSACleanup only to balance a successful start.
    CWinsock()
    {
        WSADATA sData;
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &sData) == 0;
    }
    ~CWinsock()
    {
        if (m_bStarted) {
            WSACleanup();
        }
    }
    // Copying is deleted so that one WSAStartup can never be balanced by two WSACleanup calls.
    CWinsock(const CWinsock&) = delete;
    CWinsock& operator=(const CWinsock&) = delete;
    bool IsStarted() const { return m_bStarted; }

private:
    bool m_bStarted = false;
};

} // namespace

namespace KepNetworkUtils {

bool GetNetCardInfo(std::vector<SKepNetCardInfo>& vetCards)
{
    try {
        const std::vector<uint8_t> vetAdapters = ReadAdapters();
        // A count of zero or more selects filter mode, and a count of zero then lists no cards at
        // all. A negative count lists every physical adapter.
        const int32_t nFilterCount = KepGlobalSetting::GetNetCardFilterCount();
        if (nFilterCount >= 0) {
            ListFilteredCards(FirstAdapter(vetAdapters), nFilterCount, vetCards);
        } else {
            ListPhysicalCards(FirstAdapter(vetAdapters), vetCards);
        }
    } catch (...) {
        KepLogUtils::PrintLog(1, "GetNetCardInfo: out of memory");
    }
    // The result looks at the whole vector, so cards that were in it before the call also make it
    // true.
    return !vetCards.empty();
}

bool IsVirtualNetCard(const char* szAdapterName)
{
    if (szAdapterName == nullptr || szAdapterName[0] == '\0') {
        return false;
    }
    HKEY hClass = nullptr;
    // If the network class key cannot be opened, every adapter is treated as physical.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}", 0,
                      KEY_READ, &hClass) != ERROR_SUCCESS) {
        return false;
    }
    bool bVirtual = false;
    char szSubKey[512];
    // The adapter name plus \Connection must fit the buffer; a name too long for it skips the
    // lookup and counts as physical.
    const int nWritten = std::snprintf(szSubKey, sizeof szSubKey, "%s\\Connection", szAdapterName);
    HKEY hConnection = nullptr;
    if (nWritten > 0 && static_cast<size_t>(nWritten) < sizeof szSubKey &&
        RegOpenKeyExA(hClass, szSubKey, 0, KEY_READ, &hConnection) == ERROR_SUCCESS) {
        char szInstance[250] = {};
        DWORD nType = 0;
        DWORD nBytes = sizeof szInstance - 1; // room for a terminator the registry may not store
        if (RegQueryValueExA(hConnection, "PnPInstanceId", nullptr, &nType, reinterpret_cast<BYTE*>(szInstance),
                             &nBytes) == ERROR_SUCCESS &&
            (nType == REG_SZ || nType == REG_EXPAND_SZ)) {
            // The terminator goes right after the bytes read, clamped to the last slot, so the
            // string ends even when the stored value has no terminator.
            szInstance[nBytes < sizeof szInstance ? nBytes : sizeof szInstance - 1] = '\0';
            // An adapter counts as virtual only when its PnP instance id contains neither PCI nor
            // USB; a missing value, or one of another type, leaves it physical.
            bVirtual = std::strstr(szInstance, "PCI") == nullptr && std::strstr(szInstance, "USB") == nullptr;
        }
        RegCloseKey(hConnection);
    }
    RegCloseKey(hClass);
    return bVirtual;
}

bool SetArpInfo(const SKepNetCardInfo* pCard, const uint8_t byIP[4], const uint8_t byMAC[6], bool bStatic)
{
    // A null address or MAC, or a card whose interface cannot be found, is rejected and logged
    // before the ARP table is read.
    if (byIP == nullptr || byMAC == nullptr || !HasInterface(pCard)) {
        KepLogUtils::PrintLog(1, "Set Arp Info Failed %d", static_cast<int>(ERROR_INVALID_PARAMETER));
        return false;
    }
    try {
        const DWORD nType = bStatic ? 4 : 3; // MIB_IPNET_TYPE_STATIC / _DYNAMIC
        const DWORD nAddr = BytesToAddr(byIP);
        const DWORD nIfIndex = static_cast<DWORD>(pCard->nIfIndex);
        static const uint8_t byBroadcastMAC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        std::vector<uint8_t> vetTable;
        if (!ReadArpTable(vetTable)) {
            return false;
        }
        bool bExists = false;
        bool bSlotTaken = false;
        // Each row for this IPv4 address is examined, on any interface. A row with the same MAC,
        // type and interface means nothing needs doing. A row with the same MAC in another slot is
        // deleted, unless that MAC is broadcast. A row with a different MAC is deleted when its
        // type or interface differs; otherwise it marks the slot as taken.
        ForEachArpRow(vetTable, [&](MIB_IPNETROW& sRow) {
            if (sRow.dwAddr != nAddr) {
                return;
            }
            const bool bSameSlot = sRow.dwType == nType && sRow.dwIndex == nIfIndex;
            if (RowHasMAC(sRow, byMAC)) {
                if (bSameSlot) {
                    bExists = true;
                } else if (!RowHasMAC(sRow, byBroadcastMAC)) {
                    DeleteIpNetEntry(&sRow);
                }
            } else if (!bSameSlot) {
                DeleteIpNetEntry(&sRow);
            } else {
                bSlotTaken = true;
            }
        });
        // An identical entry already in the table counts as success without writing anything.
        if (bExists) {
            return true;
        }
        MIB_IPNETROW sWanted = {};
        sWanted.dwIndex = nIfIndex;
        sWanted.dwPhysAddrLen = 6;
        std::memcpy(sWanted.bPhysAddr, byMAC, 6);
        sWanted.dwAddr = nAddr;
        sWanted.dwType = nType;
        // A taken slot is overwritten in place; otherwise a new row is created. For example, a row
        // on the same interface and of the same type, but holding an old MAC, is updated by
        // SetIpNetEntry.
        const DWORD nRet = bSlotTaken ? SetIpNetEntry(&sWanted) : CreateIpNetEntry(&sWanted);
        if (nRet == kAccessDenied) {
            KepLogUtils::PrintLog(3, "ERROR ACCESS DENIED");
        } else if (nRet != NO_ERROR) {
            KepLogUtils::PrintLog(1, "Set Arp Info Failed %d", static_cast<int>(nRet));
        }
        return nRet == NO_ERROR;
    } catch (...) {
        KepLogUtils::PrintLog(1, "Set Arp Info Failed %d", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return false;
    }
}

bool DeleteArpInfo(const SKepNetCardInfo* pCard, const uint8_t byIP[4], const uint8_t byMAC[6])
{
    if (byIP == nullptr || byMAC == nullptr || !HasInterface(pCard)) {
        KepLogUtils::PrintLog(1, "Delete Arp Info Failed %d", static_cast<int>(ERROR_INVALID_PARAMETER));
        return false;
    }
    try {
        std::vector<uint8_t> vetTable;
        if (!ReadArpTable(vetTable)) {
            return false;
        }
        const DWORD nAddr = BytesToAddr(byIP);
        // Only rows that match the interface, the address and the MAC are deleted. Delete results
        // are ignored, so the call returns true once the table is read, whether or not anything
        // was removed.
        ForEachArpRow(vetTable, [&](MIB_IPNETROW& sRow) {
            if (sRow.dwIndex == static_cast<DWORD>(pCard->nIfIndex) && sRow.dwAddr == nAddr && RowHasMAC(sRow, byMAC)) {
                DeleteIpNetEntry(&sRow);
            }
        });
        return true;
    } catch (...) {
        return false;
    }
}

bool AddRoute(const SKepNetCardInfo* pCard, const uint8_t byDevIP[4])
{
    if (byDevIP == nullptr || !HasInterface(pCard)) {
        KepLogUtils::PrintLog(1, "Get Route Info Failed %d", static_cast<int>(ERROR_INVALID_PARAMETER));
        return false;
    }
    try {
        MIB_IPFORWARDROW sRoute = {};
        // A mask of all ones makes this a host route to exactly byDevIP, using the card's own
        // address as next hop on the card's interface.
        sRoute.dwForwardDest = BytesToAddr(byDevIP);
        sRoute.dwForwardMask = 0xFFFFFFFFu;
        sRoute.dwForwardNextHop = BytesToAddr(pCard->byIP);
        sRoute.dwForwardIfIndex = static_cast<DWORD>(pCard->nIfIndex);
        sRoute.dwForwardProto = 3; // MIB_IPPROTO_NETMGMT

        ULONG nSize = 0;
        std::vector<uint8_t> vetTable;
        DWORD nRet = GetIpForwardTable(nullptr, &nSize, FALSE);
        if (nRet != kInsufficientBuffer || nSize == 0) {
            return false;
        }
        vetTable.assign(nSize, 0);
        auto* pTable = reinterpret_cast<MIB_IPFORWARDTABLE*>(vetTable.data());
        if (GetIpForwardTable(pTable, &nSize, FALSE) != NO_ERROR) {
            return false;
        }
        // The row count is capped the same way ForEachArpRow caps it, so a stale entry count
        // cannot run past the buffer.
        const size_t nFit = (vetTable.size() - offsetof(MIB_IPFORWARDTABLE, table)) / sizeof(MIB_IPFORWARDROW);
        const size_t nRows = pTable->dwNumEntries < nFit ? pTable->dwNumEntries : nFit;
        bool bExists = false;
        for (size_t i = 0; i < nRows; ++i) {
            MIB_IPFORWARDROW& sRow = pTable->table[i];
            if (sRow.dwForwardDest != sRoute.dwForwardDest) {
                continue;
            }
            // Every other route to the same destination is deleted: those with a different
            // interface or next hop, and those whose first metric is 0xFFFFFFFF.
            if (sRow.dwForwardMetric1 != 0xFFFFFFFFu && sRow.dwForwardIfIndex == sRoute.dwForwardIfIndex &&
                sRow.dwForwardNextHop == sRoute.dwForwardNextHop) {
                bExists = true;
            } else {
                DeleteIpForwardEntry(&sRow);
            }
        }
        if (bExists) {
            return true;
        }
        DWORD nBest = 0;
        // The metric comes from the interface that GetBestInterface picks for the destination,
        // which need not be the card's own interface.
        nRet = GetBestInterface(sRoute.dwForwardDest, &nBest);
        MIB_IPINTERFACE_ROW sInterface;
        if (nRet == NO_ERROR) {
            InitializeIpInterfaceEntry(&sInterface);
            sInterface.Family = AF_INET;
            sInterface.InterfaceIndex = nBest;
            nRet = GetIpInterfaceEntry(&sInterface);
        }
        if (nRet != NO_ERROR) {
            KepLogUtils::PrintLog(1, "Get Route Info Failed %d", static_cast<int>(nRet));
            return false;
        }
        // The new route sits one above that interface's metric: for example, a metric of 25 gives
        // 26.
        sRoute.dwForwardMetric1 = sInterface.Metric + 1;
        nRet = CreateIpForwardEntry(&sRoute);
        // Only access denied is logged; any other failure just returns false.
        if (nRet == kAccessDenied) {
            KepLogUtils::PrintLog(3, "NetWork ACCESS DENIED ");
        }
        return nRet == NO_ERROR;
    } catch (...) {
        return false;
    }
}

bool PingIP(const uint8_t byIP[4], int nTimeout)
{
    if (byIP == nullptr) {
        return false;
    }
    // oWinsock is declared before oCloser, so on every return the socket is closed before
    // WSACleanup runs.
    CWinsock oWinsock;
    if (!oWinsock.IsStarted()) {
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (s == INVALID_SOCKET) {
        KepLogUtils::PrintLog(3, "PingIP: no ICMP socket (%d)", WSAGetLastError());
        return false;
    }
    // Closes the socket on every way out.
    struct SCloser {
        SOCKET s;
        ~SCloser() { ::closesocket(s); }
    } oCloser{s};

    std::random_device oRandom;
    // The identifier is random, from 0 to 65534, so replies to other echo requests can be told
    // apart.
    const uint16_t nIdent = static_cast<uint16_t>(oRandom() % 65535u);
    // The request is eight bytes: type 8, code 0, a checksum left zero while it is computed, the
    // identifier high byte first, and sequence 0.
    uint8_t byRequest[8] = {8, 0, 0, 0, static_cast<uint8_t>(nIdent >> 8), static_cast<uint8_t>(nIdent), 0, 0};
    // The checksum covers the message with its checksum field still zero and is stored high byte
    // first in bytes 2 and 3.
    const uint16_t nChecksum = IcmpChecksum(byRequest, sizeof byRequest);
    byRequest[2] = static_cast<uint8_t>(nChecksum >> 8);
    byRequest[3] = static_cast<uint8_t>(nChecksum);

    sockaddr_in sTo = {};
    sTo.sin_family = AF_INET;
    // byIP is already in network order, so it is copied straight into the address.
    std::memcpy(&sTo.sin_addr.s_addr, byIP, 4);
    if (::sendto(s, reinterpret_cast<const char*>(byRequest), sizeof byRequest, 0, reinterpret_cast<sockaddr*>(&sTo),
                 sizeof sTo) == SOCKET_ERROR) {
        return false;
    }

    // Other ICMP traffic may arrive on a raw socket first: keep reading until the deadline.
    const int nSeconds = nTimeout < 0 ? 0 : (nTimeout > 3600 ? 3600 : nTimeout);
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    for (;;) {
        // The time left is worked out again on each pass, so discarded packets use up the wait
        // rather than restarting it.
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::microseconds>(tDeadline - std::chrono::steady_clock::now()).count();
        if (nLeft < 0) {
            return false;
        }
        fd_set sRead;
        FD_ZERO(&sRead);
        FD_SET(s, &sRead);
        // The microseconds left are split into seconds and a remainder: 2500000 becomes 2 s and
        // 500000 µs.
        timeval sTime = {static_cast<long>(nLeft / 1000000), static_cast<long>(nLeft % 1000000)};
        // Winsock ignores the first argument. A timeout or a select error both end the wait with
        // false.
        if (::select(0, &sRead, nullptr, nullptr, &sTime) <= 0) {
            return false;
        }
        uint8_t byReply[1024];
        const int nRead = ::recv(s, reinterpret_cast<char*>(byReply), sizeof byReply, 0);
        if (nRead == SOCKET_ERROR) {
            return false;
        }
        // 28 bytes is a 20-byte minimum IP header plus the 8-byte ICMP header; shorter packets are
        // ignored.
        if (nRead < 28) {
            continue;
        }
        // Raw ICMP reads include the IP header, whose length in 32-bit words is the low nibble of
        // its first byte: 0x45 gives 20 bytes.
        const size_t nOffset = static_cast<size_t>(byReply[0] & 0x0F) * 4;
        if (nOffset < 20 || nOffset + 8 > static_cast<size_t>(nRead)) {
            continue;
        }
        const uint8_t* pIcmp = byReply + nOffset;
        const uint16_t nReplyIdent = static_cast<uint16_t>(pIcmp[4] << 8 | pIcmp[5]);
        // Only an echo reply, type 0, carrying this identifier ends the wait with success; its
        // sequence number and source address are not checked.
        if (pIcmp[0] == 0 && nReplyIdent == nIdent) {
            return true;
        }
    }
}

} // namespace KepNetworkUtils
