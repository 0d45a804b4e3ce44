// Windows only: the virtual-adapter rule reads the adapter class entry's PnPInstanceId (PCI or USB: physical).
#if defined(_WIN32)
#include "kepnetworkutils.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Registry path under HKEY_LOCAL_MACHINE. Each made-up adapter name gets a subkey here whose
// Connection child holds PnPInstanceId.
const char kClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Writes a connection entry for a made-up adapter name and removes it again.
class CFakeAdapter {
public:
    // m_strKey names the adapter subkey, and the value is written under its Connection child.
    CFakeAdapter(const char* szName, const char* szInstance) : m_strKey(std::string(kClassKey) + "\\" + szName)
    {
        HKEY hKey = nullptr;
        const std::string strConnection = m_strKey + "\\Connection";
        // Writing under HKEY_LOCAL_MACHINE can fail without administrator rights. m_bMade then
        // stays false and the test skips.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, strConnection.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hKey,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        // With a null instance, creating the key alone counts as made, which gives an entry
        // without PnPInstanceId. The length includes the terminating zero.
        m_bMade = szInstance == nullptr ||
                  RegSetValueExA(hKey, "PnPInstanceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(szInstance),
                                 static_cast<DWORD>(std::strlen(szInstance) + 1)) == ERROR_SUCCESS;
        RegCloseKey(hKey);
    }
    // Deletes the whole adapter subkey, Connection included.
    ~CFakeAdapter() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_strKey.c_str()); }
    bool IsMade() const { return m_bMade; }

private:
    std::string m_strKey;
    bool m_bMade = false;
};

TEST(NetCardsWin32, VirtualAdapterRuleReadsTheClassEntry)
{
    struct SCase {
        const char* szName;
        const char* szInstance; // null: the entry has no PnPInstanceId
        bool bVirtual;
    };
    // PCI and USB instance IDs are expected to be physical, ROOT and SWD virtual, and a missing
    // value keeps the adapter.
    const SCase aCases[] = {
        {"{0D1C7A11-0000-4000-8000-00000000A001}", "PCI\\VEN_8086&DEV_15B8&SUBSYS_00000000\\3&11583659&0&FE", false},
        {"{0D1C7A11-0000-4000-8000-00000000A002}", "USB\\VID_0B95&PID_1790\\000000000002B8", false},
        {"{0D1C7A11-0000-4000-8000-00000000A003}", "ROOT\\NET\\0000", true},
        {"{0D1C7A11-0000-4000-8000-00000000A004}", "SWD\\MSRRAS\\MS_NDISWANIP", true},
        {"{0D1C7A11-0000-4000-8000-00000000A005}", nullptr, false}, // unreadable: keep
    };
    for (const SCase& sCase : aCases) {
        SCOPED_TRACE(sCase.szName);
        // The entry is built inside the loop, so each case's key is removed before the next one is
        // written.
        CFakeAdapter oAdapter(sCase.szName, sCase.szInstance);
        if (!oAdapter.IsMade()) {
            // GTEST_SKIP ends the whole test at the first case that cannot be written.
            GTEST_SKIP() << "no right to write the adapter class entry";
        }
        EXPECT_EQ(KepNetworkUtils::IsVirtualNetCard(sCase.szName), sCase.bVirtual);
    }
    // Names without an entry, and no name at all, keep the adapter.
    EXPECT_FALSE(KepNetworkUtils::IsVirtualNetCard("{0D1C7A11-0000-4000-8000-00000000AFFF}"));
    // On Windows "lo" has no class entry, so it is kept, unlike on other platforms.
    EXPECT_FALSE(KepNetworkUtils::IsVirtualNetCard("lo"));
    EXPECT_FALSE(KepNetworkUtils::IsVirtualNetCard(nullptr));
    EXPECT_FALSE(KepNetworkUtils::IsVirtualNetCard(""));
}

} // namespace
#endif
