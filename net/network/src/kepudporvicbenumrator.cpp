// Device enumerator: runs the finder and keeps the first record of each device address.
#include "kepudporvicbenumrator.h"

#include "kepobject.h"

#include <cstring>

bool KepCreateUDPOrviCBEnumrator(IKepOrviCBDeviceEnumrator** ppIEnumrator)
{
    return KepCreateObject<CKepUDPOrviCBEnumrator>(ppIEnumrator);
}

bool CKepUDPOrviCBEnumrator::Init()
{
    // Repeated Init calls reuse the existing finder.
    if (m_pFinder == nullptr) {
        KepCreateUDPDeviceFinder(&m_pFinder);
    }
    return m_pFinder != nullptr;
}

CKepUDPOrviCBEnumrator::~CKepUDPOrviCBEnumrator()
{
    SafeRelease(m_pFinder);
}

void CKepUDPOrviCBEnumrator::EnumDevices()
{
    try {
        // Each enumeration starts from an empty list; OnFindDevice fills it during the blocking
        // Search.
        ClearDevices();
        m_pFinder->Search(this);
    } catch (...) {
        KepLogUtils::PrintLog(1, "EnumDevices: out of memory");
    }
}

int CKepUDPOrviCBEnumrator::GetDeviceCount()
{
    return static_cast<int>(m_vetDevices.size());
}

bool CKepUDPOrviCBEnumrator::GetDeviceInfo(int nIndex, SDaxOrviCBDeviceInfoEx* pDeviceInfo)
{
    if (pDeviceInfo == nullptr || nIndex < 0 || nIndex >= GetDeviceCount()) {
        return false;
    }
    std::memcpy(pDeviceInfo, &m_vetDevices[static_cast<size_t>(nIndex)], sizeof *pDeviceInfo);
    return true;
}

void CKepUDPOrviCBEnumrator::ClearDevices()
{
    m_vetDevices.clear();
}

// Called by the finder under its lock, so appends never overlap.
void CKepUDPOrviCBEnumrator::OnFindDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo)
{
    if (pDeviceInfo == nullptr) {
        return;
    }
    for (const SDaxOrviCBDeviceInfoEx& sDevice : m_vetDevices) {
        // The first record for an address wins; a later reply with the same IP is dropped, even
        // with another MAC.
        if (std::strncmp(sDevice.szIP, pDeviceInfo->szIP, sizeof sDevice.szIP) == 0) {
            return;
        }
    }
    m_vetDevices.push_back(*pDeviceInfo);
    // Set on the stored copy only; the finder's record is left unchanged.
    m_vetDevices.back().bEnumerated = 1;
}
