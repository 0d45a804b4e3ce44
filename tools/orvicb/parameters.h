// The device settings the get and set verbs know: names, value forms and how each is read and written.
#pragma once

#include "toolcommon.h"

#include <functional>
#include <string>
#include <vector>

namespace orvicb {

struct SParameter {
    const char* szName;
    const char* szForm; // the value form set takes, for --help
    // Null when the device does not report the setting.
    std::function<std::string(IKepOrviCBDevice*)> fnGet;
    std::function<void(IKepOrviCBDevice*, const std::string&)> fnSet;
    // Why get cannot read it (when fnGet is null).
    const char* szNoGet = nullptr;
};

const std::vector<SParameter>& Parameters();
const SParameter* FindParameter(const std::string& szName);

} // namespace orvicb
