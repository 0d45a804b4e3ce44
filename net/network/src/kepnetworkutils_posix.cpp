// Network cards, neighbour table, host routes and echo test on Linux: getifaddrs, /proc and /sys, ioctls.
#include "kepnetworkutils.h"
#include "kepnetworkbytes.h"

#include "KepKernel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace KepNetworkBytes;

// Closes a descriptor when leaving scope.
class CFd {
public:
    // Takes ownership of a descriptor. A negative value, such as a failed socket() result, is
    // never closed. Copying is deleted so that exactly one object closes the descriptor.
    explicit CFd(int nFd) : m_nFd(nFd) {}
    ~CFd()
    {
        if (m_nFd >= 0) {
            ::close(m_nFd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_nFd; }

private:
    int m_nFd;
};

// Adapter names index files under /sys; anything that could leave that folder is not a name.
bool IsPlainIfName(const char* szName)
{
    // IFNAMSIZ counts the terminator, so a name that long or longer cannot be an interface.
    // Refusing "/", "." and ".." keeps "/sys/class/net/" plus the name inside that folder.
    if (szName == nullptr || szName[0] == '\0' || std::strlen(szName) >= IFNAMSIZ) {
        return false;
    }
    if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0) {
        return false;
    }
    return std::strchr(szName, '/') == nullptr;
}

void AddrToBytes(const sockaddr* pAddr, uint8_t byOut[4])
{
    std::memset(byOut, 0, 4);
    if (pAddr != nullptr && pAddr->sa_family == AF_INET) {
        const auto* pIn = reinterpret_cast<const sockaddr_in*>(pAddr);
        // For a non-IPv4 or null address the output stays all zero. Callers treat that as no
        // address.
        std::memcpy(byOut, &pIn->sin_addr.s_addr, 4); // network order is most significant first
    }
}

int32_t ReadLinkSpeed(const char* szIfName)
{
    if (!IsPlainIfName(szIfName)) {
        return 0;
    }
    const std::string strPath = std::string("/sys/class/net/") + szIfName + "/speed";
    FILE* pFile = std::fopen(strPath.c_str(), "r");
    if (pFile == nullptr) {
        return 0;
    }
    long nSpeed = 0;
    // Reading fails (EINVAL) for adapters without a link speed, and a link that is down reports -1.
    if (std::fscanf(pFile, "%ld", &nSpeed) != 1 || nSpeed < 0 || nSpeed > INT32_MAX) {
        // An unreadable value and an out-of-range value both become 0, the field's "unknown". The
        // INT32_MAX bound keeps the cast below lossless.
        nSpeed = 0;
    }
    std::fclose(pFile);
    return static_cast<int32_t>(nSpeed);
}

// A row of /proc/net/route; addresses as bytes, most significant first.
struct SRouteRow {
    char szIface[IFNAMSIZ] = {};
    uint8_t byDest[4] = {};
    uint8_t byGateway[4] = {};
    uint8_t byMask[4] = {};
    unsigned nFlags = 0;
    long nMetric = 0;
};

void RouteHexToBytes(unsigned long nValue, uint8_t byOut[4])
{
    // The kernel prints the address as the in-memory word, so its bytes are in network order.
    const uint32_t n = static_cast<uint32_t>(nValue);
    std::memcpy(byOut, &n, 4);
}

// The first line is the column header and is skipped. Rows that do not scan all eight fields are
// skipped silently. False is returned only when the file cannot be opened, so true may come back
// with the callback never run.
template <class Fn>
bool ForEachRoute(Fn&& fn)
{
    FILE* pFile = std::fopen("/proc/net/route", "r");
    if (pFile == nullptr) {
        return false;
    }
    char szLine[512];
    bool bHeader = true;
    while (std::fgets(szLine, sizeof szLine, pFile) != nullptr) {
        if (bHeader) {
            bHeader = false;
            continue;
        }
        char szIface[IFNAMSIZ] = {};
        unsigned long nDest = 0, nGateway = 0, nMask = 0;
        unsigned nFlags = 0;
        int nRefCnt = 0, nUse = 0;
        long nMetric = 0;
        // The fields follow the table's columns: interface, destination, gateway, flags, reference
        // count, use, metric, mask. %15s keeps the name within IFNAMSIZ - 1 characters.
        if (std::sscanf(szLine, "%15s %lx %lx %x %d %d %ld %lx", szIface, &nDest, &nGateway, &nFlags, &nRefCnt, &nUse,
                        &nMetric, &nMask) != 8) {
            continue;
        }
        SRouteRow sRow;
        std::memcpy(sRow.szIface, szIface, sizeof sRow.szIface);
        RouteHexToBytes(nDest, sRow.byDest);
        RouteHexToBytes(nGateway, sRow.byGateway);
        RouteHexToBytes(nMask, sRow.byMask);
        sRow.nFlags = nFlags;
        sRow.nMetric = nMetric;
        fn(sRow);
    }
    std::fclose(pFile);
    return true;
}

// The default gateway of the adapter that lies in the address's own subnet; zero when there is none.
void FindGateway(const char* szIfName, const uint8_t byIP[4], const uint8_t byMask[4], uint8_t byGateway[4])
{
    std::memset(byGateway, 0, 4);
    bool bFound = false;
    // Only default routes count: RTF_GATEWAY set, destination and mask both zero, on exactly this
    // interface name. The first gateway inside the address's subnet wins, and bFound makes every
    // later row return at once.
    ForEachRoute([&](const SRouteRow& sRow) {
        static const uint8_t byZero[4] = {};
        if (bFound || std::strcmp(sRow.szIface, szIfName) != 0 || (sRow.nFlags & RTF_GATEWAY) == 0 ||
            std::memcmp(sRow.byDest, byZero, 4) != 0 || std::memcmp(sRow.byMask, byZero, 4) != 0) {
            return;
        }
        if (InSubnet(sRow.byGateway, byIP, byMask)) {
            std::memcpy(byGateway, sRow.byGateway, 4);
            bFound = true;
        }
    });
}

struct SAdapterLink {
    int32_t nIfIndex = 0;
    bool bHasMAC = false;
    uint8_t byMAC[6] = {};
};

SAdapterLink FindLink(const ifaddrs* pList, const char* szIfName)
{
    SAdapterLink sLink;
    // if_nametoindex answers 0 for an unknown name. The packet entry's own index is then used as a
    // fallback.
    sLink.nIfIndex = static_cast<int32_t>(if_nametoindex(szIfName));
    // Only the first AF_PACKET entry with this name is looked at. A hardware address counts only
    // when it is 6 bytes long, so links with other address lengths get bHasMAC false.
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET || p->ifa_name == nullptr ||
            std::strcmp(p->ifa_name, szIfName) != 0) {
            continue;
        }
        const auto* pLink = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
        if (pLink->sll_halen == 6) {
            std::memcpy(sLink.byMAC, pLink->sll_addr, 6);
            sLink.bHasMAC = true;
        }
        if (sLink.nIfIndex == 0) {
            sLink.nIfIndex = pLink->sll_ifindex;
        }
        break;
    }
    return sLink;
}

// An address alias is listed under a label such as "eth0:1"; its link, routes and /sys entry are the adapter's.
std::string LinkName(const char* szIfName)
{
    // "eth0:1" gives "eth0", and a name without a colon comes back whole.
    const char* szColon = std::strchr(szIfName, ':');
    return szColon != nullptr ? std::string(szIfName, szColon) : std::string(szIfName);
}

void FillFromAdapter(const ifaddrs* pList, const char* szLabel, SKepNetCardInfo* pCard)
{
    // The link name is used for the index, hardware address, gateway and speed. The full label is
    // kept as the description, so an alias stays visible.
    const std::string strIfName = LinkName(szLabel);
    const char* szIfName = strIfName.c_str();
    const SAdapterLink sLink = FindLink(pList, szIfName);
    pCard->nIfIndex = sLink.nIfIndex;
    if (sLink.bHasMAC) {
        std::memcpy(pCard->byMAC, sLink.byMAC, 6);
    }
    std::snprintf(pCard->szDescription, sizeof pCard->szDescription, "%s", szLabel);
    // Needs pCard->byIP and byMask already filled in, since the gateway is chosen by that subnet.
    FindGateway(szIfName, pCard->byIP, pCard->byMask, pCard->byGateway);
    pCard->nSpeed = ReadLinkSpeed(szIfName);
}

// Under KEP_NETCARDS: one record per item, from the adapter that holds the address (or whose subnet holds
// it, as lo holds all of 127/8), else synthetic.
bool ListFilteredCards(const ifaddrs* pList, int32_t nCount, std::vector<SKepNetCardInfo>& vetCards)
{
    // Items whose filter cannot be read are skipped and leave no record. The result is true once
    // any record was appended.
    bool bAdded = false;
    for (int32_t i = 0; i < nCount; ++i) {
        SKepNetCardFilter sFilter = {};
        if (!KepGlobalSetting::GetNetCardFilter(i, &sFilter)) {
            continue;
        }
        SKepNetCardInfo sCard;
        // The filter holds the address and prefix in host order, and these calls turn them into
        // text-order bytes and a mask.
        HostOrderToBytes(sFilter.nAddress, sCard.byIP);
        PrefixToMask(sFilter.nPrefix, sCard.byMask);

        const char* szExact = nullptr;
        const char* szSubnet = nullptr;
        // An exact address match ends the search at once. Otherwise the first adapter whose subnet
        // holds the address is remembered. Adapters whose mask starts with a zero byte never count
        // as a subnet match, so they cannot claim every address.
        for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
            if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || p->ifa_name == nullptr) {
                continue;
            }
            uint8_t byAddr[4];
            uint8_t byMask[4];
            AddrToBytes(p->ifa_addr, byAddr);
            AddrToBytes(p->ifa_netmask, byMask);
            if (std::memcmp(byAddr, sCard.byIP, 4) == 0) {
                szExact = p->ifa_name;
                break;
            }
            if (szSubnet == nullptr && byMask[0] != 0 && InSubnet(byAddr, sCard.byIP, byMask)) {
                szSubnet = p->ifa_name;
            }
        }
        // When neither kind of match was found, the record keeps nIfIndex 0, no hardware address
        // and no gateway. IfIndexToName therefore refuses it for the ARP and route calls.
        const char* szIfName = szExact != nullptr ? szExact : szSubnet;
        if (szIfName != nullptr) {
            FillFromAdapter(pList, szIfName, &sCard);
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

void ListPhysicalCards(const ifaddrs* pList, std::vector<SKepNetCardInfo>& vetCards)
{
    // Produces one record per IPv4 entry. Loopback, virtual, zero-address entries and adapters
    // without a 6-byte hardware address are skipped.
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || p->ifa_name == nullptr) {
            continue;
        }
        const std::string strIfName = LinkName(p->ifa_name);
        // The virtual test takes the link name because an alias label has no /sys entry of its
        // own.
        if ((p->ifa_flags & IFF_LOOPBACK) != 0 || KepNetworkUtils::IsVirtualNetCard(strIfName.c_str())) {
            continue;
        }
        SKepNetCardInfo sCard;
        AddrToBytes(p->ifa_addr, sCard.byIP);
        AddrToBytes(p->ifa_netmask, sCard.byMask);
        static const uint8_t byZero[4] = {};
        if (std::memcmp(sCard.byIP, byZero, 4) == 0) {
            continue;
        }
        if (!FindLink(pList, strIfName.c_str()).bHasMAC) {
            continue;
        }
        // The full label is passed so that FillFromAdapter can keep it as the description while
        // looking the link up by its base name.
        FillFromAdapter(pList, p->ifa_name, &sCard);
        vetCards.push_back(sCard);
    }
}

// Fails for index 0, which is what an unmatched filter record holds. It also fails when the
// adapter has gone since it was listed. szIfName must have room for IFNAMSIZ bytes.
bool IfIndexToName(const SKepNetCardInfo* pCard, char szIfName[IFNAMSIZ])
{
    if (pCard == nullptr || pCard->nIfIndex <= 0 ||
        if_indextoname(static_cast<unsigned>(pCard->nIfIndex), szIfName) == nullptr) {
        return false;
    }
    return true;
}

void FillSockAddr(sockaddr* pAddr, const uint8_t byIP[4])
{
    sockaddr_in sIn = {};
    sIn.sin_family = AF_INET;
    std::memcpy(&sIn.sin_addr.s_addr, byIP, 4);
    // sockaddr_in and sockaddr have the same size on Linux, so the copy fills the whole target
    // field.
    std::memcpy(pAddr, &sIn, sizeof sIn);
}

// A row of /proc/net/arp.
struct SArpRow {
    uint8_t byIP[4] = {};
    uint8_t byMAC[6] = {};
    unsigned nFlags = 0;
    char szDevice[IFNAMSIZ] = {};
};

template <class Fn>
bool ForEachArpRow(Fn&& fn)
{
    FILE* pFile = std::fopen("/proc/net/arp", "r");
    if (pFile == nullptr) {
        return false;
    }
    char szLine[512];
    bool bHeader = true;
    while (std::fgets(szLine, sizeof szLine, pFile) != nullptr) {
        if (bHeader) {
            bHeader = false;
            continue;
        }
        char szIP[64] = {}, szMAC[64] = {}, szMask[64] = {}, szDevice[IFNAMSIZ] = {};
        unsigned nType = 0, nFlags = 0;
        // The columns are address, hardware type, flags, hardware address, mask and device. Rows
        // whose address or hardware address text is rejected by StringToIP or StringToMAC are
        // skipped.
        if (std::sscanf(szLine, "%63s %x %x %63s %63s %15s", szIP, &nType, &nFlags, szMAC, szMask, szDevice) != 6) {
            continue;
        }
        SArpRow sRow;
        sRow.nFlags = nFlags;
        std::memcpy(sRow.szDevice, szDevice, sizeof sRow.szDevice);
        if (!KepNetworkUtils::StringToIP(szIP, sRow.byIP) || !KepNetworkUtils::StringToMAC(szMAC, sRow.byMAC)) {
            continue;
        }
        fn(sRow);
    }
    std::fclose(pFile);
    return true;
}

int ArpIoctl(unsigned long nRequest, const char* szIfName, const uint8_t byIP[4], const uint8_t byMAC[6],
             int nFlags)
{
    // The datagram socket only serves as a handle for the ioctl. The result is errno, or 0 on
    // success, so callers can single out permission errors.
    CFd oFd(::socket(AF_INET, SOCK_DGRAM, 0));
    if (oFd.Get() < 0) {
        return errno;
    }
    arpreq sReq = {};
    FillSockAddr(&sReq.arp_pa, byIP);
    sReq.arp_ha.sa_family = ARPHRD_ETHER;
    std::memcpy(sReq.arp_ha.sa_data, byMAC, 6);
    sReq.arp_flags = nFlags;
    // The name is truncated to fit arp_dev if it is longer.
    std::snprintf(sReq.arp_dev, sizeof sReq.arp_dev, "%s", szIfName);
    return ::ioctl(oFd.Get(), nRequest, &sReq) == 0 ? 0 : errno;
}

} // namespace

namespace KepNetworkUtils {

bool GetNetCardInfo(std::vector<SKepNetCardInfo>& vetCards)
{
    // Memory failures from vector growth and string building are caught here. Records appended
    // before the failure stay in the list.
    try {
        ifaddrs* pList = nullptr;
        if (::getifaddrs(&pList) != 0) {
            // A failed getifaddrs is treated as an empty list. The filtered mode still yields
            // synthetic records in that case, while the physical mode yields none.
            pList = nullptr;
        }
        const int32_t nFilterCount = KepGlobalSetting::GetNetCardFilterCount();
        // Any count of zero or more selects the filtered listing, so a count of 0 lists nothing.
        // Only a negative count falls back to the adapters found on the system.
        if (nFilterCount >= 0) {
            ListFilteredCards(pList, nFilterCount, vetCards);
        } else if (pList != nullptr) {
            ListPhysicalCards(pList, vetCards);
        }
        if (pList != nullptr) {
            ::freeifaddrs(pList);
        }
    } catch (...) {
        KepLogUtils::PrintLog(1, "GetNetCardInfo: out of memory");
    }
    // Records are appended, never cleared, so a vector that was not empty on entry makes this true
    // even when nothing was added.
    return !vetCards.empty();
}

bool IsVirtualNetCard(const char* szAdapterName)
{
    if (!IsPlainIfName(szAdapterName)) {
        return false;
    }
    const std::string strBase = std::string("/sys/class/net/") + szAdapterName;
    if (::access(strBase.c_str(), F_OK) != 0) {
        return false; // no class entry to read: keep the adapter
    }
    char* szReal = ::realpath((strBase + "/device").c_str(), nullptr);
    if (szReal == nullptr) {
        return true; // no backing device at all: software adapter
    }
    const std::string strReal(szReal);
    std::free(szReal);
    // The test reads the resolved device path: a path through a PCI or USB bus counts as physical.
    // Anything else counts as virtual, for example a device under /sys/devices/platform.
    return strReal.find("/pci") == std::string::npos && strReal.find("/usb") == std::string::npos;
}

bool SetArpInfo(const SKepNetCardInfo* pCard, const uint8_t byIP[4], const uint8_t byMAC[6], bool bStatic)
{
    char szIfName[IFNAMSIZ] = {};
    // Null addresses, a null card or an index that no longer names an interface are all logged as
    // EINVAL.
    if (byIP == nullptr || byMAC == nullptr || !IfIndexToName(pCard, szIfName)) {
        KepLogUtils::PrintLog(1, "Set Arp Info Failed %d", EINVAL);
        return false;
    }
    static const uint8_t byBroadcastMAC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bool bExists = false;
    std::vector<SArpRow> vetDelete;
    // Every row for the address is checked. A row with the same interface, permanence and MAC sets
    // bExists. A row on another interface or with other permanence is queued for deletion, unless
    // its MAC equals the wanted one and is all ones. A row in the same slot with a different MAC
    // is left for SIOCSARP to overwrite.
    if (!ForEachArpRow([&](const SArpRow& sRow) {
            if (std::memcmp(sRow.byIP, byIP, 4) != 0) {
                return;
            }
            const bool bSameSlot = std::strcmp(sRow.szDevice, szIfName) == 0 &&
                                   ((sRow.nFlags & ATF_PERM) != 0) == bStatic;
            const bool bSameMAC = std::memcmp(sRow.byMAC, byMAC, 6) == 0;
            if (bSameMAC && bSameSlot) {
                bExists = true;
            } else if (!bSameSlot && (!bSameMAC || std::memcmp(sRow.byMAC, byBroadcastMAC, 6) != 0)) {
                vetDelete.push_back(sRow);
            }
        })) {
        // Only a failure to open the table reaches here, so errno is the one left by fopen.
        KepLogUtils::PrintLog(1, "Set Arp Info Failed %d", errno);
        return false;
    }
    // Deletion happens after the table file is closed, and its failures are ignored.
    for (const SArpRow& sRow : vetDelete) {
        ArpIoctl(SIOCDARP, sRow.szDevice, sRow.byIP, sRow.byMAC, 0);
    }
    // Conflicting rows are removed even when the wanted entry was already present.
    if (bExists) {
        return true;
    }
    // Setting replaces whatever entry the interface holds for the address.
    const int nErr = ArpIoctl(SIOCSARP, szIfName, byIP, byMAC, ATF_COM | (bStatic ? ATF_PERM : 0));
    if (nErr == EPERM || nErr == EACCES) {
        KepLogUtils::PrintLog(3, "ERROR ACCESS DENIED");
    } else if (nErr != 0) {
        KepLogUtils::PrintLog(1, "Set Arp Info Failed %d", nErr);
    }
    return nErr == 0;
}

bool DeleteArpInfo(const SKepNetCardInfo* pCard, const uint8_t byIP[4], const uint8_t byMAC[6])
{
    char szIfName[IFNAMSIZ] = {};
    if (byIP == nullptr || byMAC == nullptr || !IfIndexToName(pCard, szIfName)) {
        KepLogUtils::PrintLog(1, "Delete Arp Info Failed %d", EINVAL);
        return false;
    }
    std::vector<SArpRow> vetDelete;
    // Only rows that match interface, address and MAC all at once are deleted.
    if (!ForEachArpRow([&](const SArpRow& sRow) {
            if (std::strcmp(sRow.szDevice, szIfName) == 0 && std::memcmp(sRow.byIP, byIP, 4) == 0 &&
                std::memcmp(sRow.byMAC, byMAC, 6) == 0) {
                vetDelete.push_back(sRow);
            }
        })) {
        KepLogUtils::PrintLog(1, "Delete Arp Info Failed %d", errno);
        return false;
    }
    for (const SArpRow& sRow : vetDelete) {
        const int nErr = ArpIoctl(SIOCDARP, sRow.szDevice, sRow.byIP, sRow.byMAC, 0);
        if (nErr == EPERM || nErr == EACCES) {
            KepLogUtils::PrintLog(3, "ERROR ACCESS DENIED");
        }
    }
    // True once the table was read, whether or not any row matched or any delete succeeded.
    return true;
}

bool AddRoute(const SKepNetCardInfo* pCard, const uint8_t byDevIP[4])
{
    char szIfName[IFNAMSIZ] = {};
    if (byDevIP == nullptr || !IfIndexToName(pCard, szIfName)) {
        KepLogUtils::PrintLog(1, "Get Route Info Failed %d", EINVAL);
        return false;
    }
    // The wanted route is on-link through the card: a host route on its interface without a gateway.
    static const uint8_t byHostMask[4] = {255, 255, 255, 255};
    static const uint8_t byZero[4] = {};
    bool bExists = false;
    std::vector<SRouteRow> vetDelete;
    // Every route to the device address that is not the wanted on-link host route is queued for
    // deletion, including routes on other interfaces. If the wanted route already exists, the call
    // returns true and the queued routes stay in place.
    if (!ForEachRoute([&](const SRouteRow& sRow) {
            if (std::memcmp(sRow.byDest, byDevIP, 4) != 0) {
                return;
            }
            if (std::strcmp(sRow.szIface, szIfName) == 0 && std::memcmp(sRow.byMask, byHostMask, 4) == 0 &&
                std::memcmp(sRow.byGateway, byZero, 4) == 0) {
                bExists = true;
            } else {
                vetDelete.push_back(sRow);
            }
        })) {
        KepLogUtils::PrintLog(1, "Get Route Info Failed %d", errno);
        return false;
    }
    if (bExists) {
        return true;
    }
    CFd oFd(::socket(AF_INET, SOCK_DGRAM, 0));
    if (oFd.Get() < 0) {
        KepLogUtils::PrintLog(1, "Get Route Info Failed %d", errno);
        return false;
    }
    for (SRouteRow& sRow : vetDelete) {
        rtentry sDel = {};
        FillSockAddr(&sDel.rt_dst, sRow.byDest);
        FillSockAddr(&sDel.rt_gateway, sRow.byGateway);
        FillSockAddr(&sDel.rt_genmask, sRow.byMask);
        sDel.rt_flags = static_cast<unsigned short>(sRow.nFlags);
        sDel.rt_metric = static_cast<short>(sRow.nMetric + 1);
        // rt_dev points at the name inside the queued row, which lives until the loop ends. Delete
        // failures are ignored.
        sDel.rt_dev = sRow.szIface;
        ::ioctl(oFd.Get(), SIOCDELRT, &sDel);
    }
    rtentry sRoute = {};
    FillSockAddr(&sRoute.rt_dst, byDevIP);
    FillSockAddr(&sRoute.rt_genmask, byHostMask);
    // RTF_HOST without RTF_GATEWAY and with a zero gateway makes the route on-link through
    // szIfName.
    sRoute.rt_flags = RTF_UP | RTF_HOST;
    sRoute.rt_metric = 1;
    sRoute.rt_dev = szIfName;
    if (::ioctl(oFd.Get(), SIOCADDRT, &sRoute) != 0) {
        const int nErr = errno;
        if (nErr == EPERM || nErr == EACCES) {
            KepLogUtils::PrintLog(3, "NetWork ACCESS DENIED ");
        } else {
            KepLogUtils::PrintLog(1, "Add Route Failed %d", nErr);
        }
        return false;
    }
    return true;
}

bool PingIP(const uint8_t byIP[4], int nTimeout)
{
    if (byIP == nullptr) {
        return false;
    }
    // Unprivileged echo sockets where the system allows them (the kernel then owns the identifier and strips
    // the IP header); a raw socket otherwise, which needs the right to open one.
    bool bRaw = false;
    int nFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (nFd < 0) {
        nFd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        bRaw = true;
    }
    if (nFd < 0) {
        KepLogUtils::PrintLog(3, "PingIP: no ICMP socket (%d)", errno);
        return false;
    }
    CFd oFd(nFd);

    std::random_device oRandom;
    // A random identifier lets a raw socket set its own replies apart from those of other echo
    // senders on the host.
    const uint16_t nIdent = static_cast<uint16_t>(oRandom() % 65535u);
    const uint16_t nSequence = 0;
    // The 8-byte echo header has type, code 0, checksum bytes left zero for now, and big-endian
    // identifier and sequence, with no payload. The checksum is computed over this header and then
    // stored in bytes 2 and 3.
    uint8_t byRequest[8] = {ICMP_ECHO, 0, 0, 0, static_cast<uint8_t>(nIdent >> 8), static_cast<uint8_t>(nIdent),
                            static_cast<uint8_t>(nSequence >> 8), static_cast<uint8_t>(nSequence)};
    const uint16_t nChecksum = IcmpChecksum(byRequest, sizeof byRequest);
    byRequest[2] = static_cast<uint8_t>(nChecksum >> 8);
    byRequest[3] = static_cast<uint8_t>(nChecksum);

    sockaddr_in sTo = {};
    sTo.sin_family = AF_INET;
    std::memcpy(&sTo.sin_addr.s_addr, byIP, 4);
    if (::sendto(nFd, byRequest, sizeof byRequest, 0, reinterpret_cast<sockaddr*>(&sTo), sizeof sTo) < 0) {
        return false;
    }

    // Other ICMP traffic may arrive on a raw socket first: keep reading until the deadline.
    const int nSeconds = nTimeout < 0 ? 0 : (nTimeout > 3600 ? 3600 : nTimeout);
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    for (;;) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - std::chrono::steady_clock::now()).count();
        if (nLeft < 0) {
            return false;
        }
        pollfd sPoll = {nFd, POLLIN, 0};
        // An interrupted poll is retried with the remaining time worked out again. A poll that
        // returns 0 means the deadline passed with no reply.
        const int nReady = ::poll(&sPoll, 1, static_cast<int>(nLeft));
        if (nReady < 0 && errno == EINTR) {
            continue;
        }
        if (nReady <= 0) {
            return false;
        }
        uint8_t byReply[1024];
        const ssize_t nRead = ::recv(nFd, byReply, sizeof byReply, 0);
        if (nRead < 0) {
            return false;
        }
        size_t nOffset = 0;
        if (bRaw) {
            // 28 bytes is the smallest IP header (20) plus the ICMP header (8). The low nibble of
            // the first byte counts 32-bit words, so 0x45 gives an offset of 20.
            if (nRead < 28) {
                continue;
            }
            nOffset = static_cast<size_t>(byReply[0] & 0x0F) * 4;
            if (nOffset < 20 || nOffset + 8 > static_cast<size_t>(nRead)) {
                continue;
            }
        } else if (nRead < 8) {
            continue;
        }
        const uint8_t* pIcmp = byReply + nOffset;
        const uint16_t nReplyIdent = static_cast<uint16_t>(pIcmp[4] << 8 | pIcmp[5]);
        const uint16_t nReplySeq = static_cast<uint16_t>(pIcmp[6] << 8 | pIcmp[7]);
        // On an echo socket the kernel has put its own identifier in and delivers only our replies.
        if (pIcmp[0] == ICMP_ECHOREPLY && nReplySeq == nSequence && (!bRaw || nReplyIdent == nIdent)) {
            return true;
        }
    }
}

} // namespace KepNetworkUtils
