// Whether a test runs under Wine, whose sockets differ from Windows' in a few places the tests name.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

inline bool KepTestUnderWine()
{
#if defined(_WIN32)
    const HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    return hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Wine binds every datagram socket on 127.0.x.N (other than 127.0.0.1) to 0.0.0.0: simulated devices on
// several loopback addresses then share one port, only one of them hears a request, and replies come from
// 127.0.0.1. Tests that need several such devices at once skip themselves there.
#define KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE()                                                        \
    do {                                                                                                           \
        if (KepTestUnderWine()) {                                                                                  \
            GTEST_SKIP() << "Wine cannot give datagram sockets their own 127.0.x.N address";                        \
        }                                                                                                          \
    } while (false)
