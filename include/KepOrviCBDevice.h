// The OrviCB device SDK: everything a host application uses. The library exports four functions:
// KepCreateOrviCBDevice, KepResetOrviCBDevice, KepCreateOrviCBEnumrator and KepTestLaserData; everything
// else is reached through the reference-counted interfaces they hand out.
#pragma once

#include "KepKernel.h"

#if defined(_WIN32)
#  if defined(KEPORVICB_BUILDING)
#    define KEPORVICB_API extern "C" __declspec(dllexport)
#  else
#    define KEPORVICB_API extern "C" __declspec(dllimport)
#  endif
#else
#  define KEPORVICB_API extern "C" __attribute__((visibility("default")))
#endif

#include "KepOrviCBStatus.h"
#include "KepOrviCBCommands.h"
#include "KepOrviCBDeviceInfo.h"
#include "KepOrviCBLaserResults.h"
#include "KepOrviCBObjectResults.h"
#include "KepOrviCBDeviceIntf.h"
#include "KepOrviCBEnumerator.h"
