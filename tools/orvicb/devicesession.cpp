// Finding devices and opening one by its address, as any host of the SDK does it.
#include "devicesession.h"

#include <cstdio>
#include <cstring>

namespace orvicb {

namespace {

// Protocol version of a hand-filled record when --protocol-version is not given.
constexpr int32_t kDefaultProtocolVersion = 3;

// Only the first octet is tested, so any 127.x.y.z counts as loopback.
bool IsLoopback(const uint8_t byIP[4])
{
    return byIP[0] == 127;
}

} // namespace

std::vector<SDaxOrviCBDeviceInfoEx> DiscoverDevices()
{
    CRef<IKepOrviCBDeviceEnumrator> pIEnum;
    if (!KepCreateOrviCBEnumrator(pIEnum.Out()) || !pIEnum) {
        Fail("the SDK could not create its device enumerator");
    }
    {
        // The guard covers only the blocking enumeration, so the --timeout limit applies to that
        // call alone.
        CWatchdog::CGuard oGuard("searching for devices");
        pIEnum->EnumDevices();
    }
    std::vector<SDaxOrviCBDeviceInfoEx> vetFound;
    const int nCount = pIEnum->GetDeviceCount();
    // Indices the SDK returns no record for are skipped, so the result can be shorter than nCount.
    for (int i = 0; i < nCount; ++i) {
        SDaxOrviCBDeviceInfoEx sInfo{};
        if (pIEnum->GetDeviceInfo(i, &sInfo)) {
            vetFound.push_back(sInfo);
        }
    }
    return vetFound;
}

SDaxOrviCBDeviceInfoEx MakeDeviceRecord(const SConnectOptions& sOptions, bool* pbDiscovered)
{
    uint8_t byIP[4];
    if (!ParseIPv4(sOptions.szAddress, byIP)) {
        Fail("'" + sOptions.szAddress + "' is not an IPv4 address (expected four numbers 0-255, as in 192.168.1.20)");
    }
    // Text rebuilt from the parsed bytes. It is compared with each discovery answer and written
    // into the hand-filled record, so both use the same form.
    const std::string szAddress = IPv4Text(byIP);
    *pbDiscovered = false;

    // Discovery tells the protocol version and type code. It is skipped when they are given, when asked to, and for
    // a loopback address while KEP_NETCARDS is unset: a simulated device is never looked for on real networks.
    const bool bHandFilled = sOptions.bNoDiscover || sOptions.nProtocolVersion >= 0 || sOptions.nDeviceType >= 0 ||
                             (IsLoopback(byIP) && KepGlobalSetting::GetNetCardFilterCount() < 0);
    // Only an exact text match on the address is accepted, and the first match is returned.
    if (!bHandFilled) {
        for (const SDaxOrviCBDeviceInfoEx& sFound : DiscoverDevices()) {
            if (FieldText(sFound.szIP) == szAddress) {
                *pbDiscovered = true;
                return sFound;
            }
        }
        // Falls through to the hand-filled record below, with protocol version 3 and type code 0.
        std::fprintf(stderr,
                     "orvicb: note: no discovery answer from %s; connecting with protocol version %d, type code 0\n",
                     szAddress.c_str(), kDefaultProtocolVersion);
    }

    SDaxOrviCBDeviceInfoEx sRecord{};
    sRecord.nSize = static_cast<int32_t>(sizeof(SDaxOrviCBDeviceInfoEx));
    sRecord.nInfoType = 1;
    // snprintf cuts the text to fit szIP and always ends it with a terminator.
    std::snprintf(sRecord.szIP, sizeof(sRecord.szIP), "%s", szAddress.c_str());
    sRecord.nProtocolVersion = sOptions.nProtocolVersion >= 0 ? sOptions.nProtocolVersion : kDefaultProtocolVersion;
    sRecord.nDeviceType = sOptions.nDeviceType >= 0 ? sOptions.nDeviceType : 0;
    // The image size comes from the type code; if it is not positive here, the constructor uses
    // the --image-size values instead.
    KepOrviCBImageSizeFromType(sRecord.nDeviceType, &sRecord.nImageWidth, &sRecord.nImageHeight);
    return sRecord;
}

CDeviceSession::CDeviceSession(const SConnectOptions& sOptions)
{
    // The address text is taken from the record's szIP, so it matches what the SDK was given.
    m_sRecord = MakeDeviceRecord(sOptions, &m_bDiscovered);
    m_szAddress = FieldText(m_sRecord.szIP);
    if (!KepCreateOrviCBDevice(&m_sRecord, m_oPools.Surfaces(), m_oPools.Blocks(), m_pIDevice.Out()) || !m_pIDevice) {
        Fail("the SDK did not accept the device record of " + m_szAddress);
    }
    SKepOrviCBOpenParam sOpen;
    // A size from the record wins over --image-size; if both are 0, Open gets a size of 0.
    sOpen.nWidth = m_sRecord.nImageWidth > 0 ? m_sRecord.nImageWidth : sOptions.nWidth;
    sOpen.nHeight = m_sRecord.nImageHeight > 0 ? m_sRecord.nImageHeight : sOptions.nHeight;
    int32_t nStatus = 0;
    {
        // The guard ends at this block, so CheckStatus runs outside the watchdog limit.
        CWatchdog::CGuard oGuard("opening the device at " + m_szAddress);
        nStatus = m_pIDevice->Open(&sOpen);
    }
    CheckStatus(nStatus, "cannot open the device at " + m_szAddress);
}

CDeviceSession::~CDeviceSession()
{
    // A session whose constructor got no device has nothing to stop or close.
    if (!m_pIDevice) {
        return;
    }
    CWatchdog::CGuard oGuard("closing the device at " + m_szAddress);
    // A running detection is stopped before Close, under the same guard.
    if (m_pIDevice->IsDetecting()) {
        m_pIDevice->StopDetect();
    }
    m_pIDevice->Close();
    // Releases the device before the pools. m_pIDevice is declared after m_oPools, so it would be
    // destroyed first even without this call.
    m_pIDevice.Reset();
}

} // namespace orvicb
