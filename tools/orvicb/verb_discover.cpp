// The discover verb: a table (or JSON) of the devices that answer discovery.
#include "verbs.h"

#include <cstdio>
#include <string>
#include <vector>

namespace orvicb {

namespace {

std::string JsonText(const std::string& szText)
{
    std::string szOut = "\"";
    for (const unsigned char c : szText) {
        switch (c) {
        case '"': szOut += "\\\""; break;
        case '\\': szOut += "\\\\"; break;
        case '\n': szOut += "\\n"; break;
        case '\r': szOut += "\\r"; break;
        case '\t': szOut += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Device texts are not promised to be UTF-8: anything else is escaped byte by byte.
                char szEscape[8];
                std::snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
                szOut += szEscape;
            } else {
                szOut += static_cast<char>(c);
            }
        }
    }
    return szOut + "\"";
}

// Each byte outside printable ASCII becomes '?', one character per byte, so the padded table
// columns stay aligned.
std::string Printable(const std::string& szText)
{
    std::string szOut;
    for (const unsigned char c : szText) {
        szOut += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
    }
    return szOut;
}

// Hex of the code with at least two digits: 5 gives "0x05". A negative code, through the unsigned
// cast, prints all eight hex digits.
std::string TypeText(int32_t nType)
{
    char szText[16];
    std::snprintf(szText, sizeof(szText), "0x%02x", static_cast<unsigned>(nType));
    return szText;
}

std::string ResolutionText(const SDaxOrviCBDeviceInfoEx& s)
{
    // A zero or negative size in either direction shows as "unknown" instead of a number.
    if (s.nImageWidth <= 0 || s.nImageHeight <= 0) {
        return "unknown";
    }
    return std::to_string(s.nImageWidth) + "x" + std::to_string(s.nImageHeight);
}

} // namespace

int RunDiscover(bool bJson)
{
    const std::vector<SDaxOrviCBDeviceInfoEx> vetFound = DiscoverDevices();
    // Each element is preceded by a newline, and by a comma unless it is the first. No devices
    // gives "[]"; otherwise the closing bracket sits on its own line.
    if (bJson) {
        std::printf("[");
        for (size_t i = 0; i < vetFound.size(); ++i) {
            const SDaxOrviCBDeviceInfoEx& s = vetFound[i];
            std::printf("%s\n  {\"address\": %s, \"hardware_address\": %s, \"device_id\": %s, \"guid\": %s, "
                        "\"protocol_version\": %d, \"type_code\": %d, \"width\": %d, \"height\": %d, "
                        "\"head_address\": %s, \"head_hardware_address\": %s}",
                        i == 0 ? "" : ",", JsonText(FieldText(s.szIP)).c_str(), JsonText(FieldText(s.szMAC)).c_str(),
                        JsonText(FieldText(s.szDevID)).c_str(), JsonText(FieldText(s.szGUID)).c_str(),
                        s.nProtocolVersion, s.nDeviceType, s.nImageWidth, s.nImageHeight,
                        JsonText(FieldText(s.szIP2)).c_str(), JsonText(FieldText(s.szMAC2)).c_str());
        }
        std::printf("%s]\n", vetFound.empty() ? "" : "\n");
        return 0;
    }
    // Finding nothing still exits 0. The hint goes to stderr, so stdout holds only the one line.
    if (vetFound.empty()) {
        std::printf("No device answered.\n");
        // A filter count of zero or more is read as KEP_NETCARDS being in force, and a negative
        // one as no filter.
        std::fprintf(stderr, "orvicb: %s\n",
                     KepGlobalSetting::GetNetCardFilterCount() >= 0
                         ? "discovery searched only the networks KEP_NETCARDS lists"
                         : "discovery searched every physical network card; KEP_NETCARDS=address/prefix narrows it");
        return 0;
    }
    std::printf("%-16s %-18s %-24s %-8s %-6s %s\n", "ADDRESS", "HARDWARE ADDRESS", "DEVICE ID", "PROTOCOL", "TYPE",
                "RESOLUTION");
    for (const SDaxOrviCBDeviceInfoEx& s : vetFound) {
        std::printf("%-16s %-18s %-24s %-8d %-6s %s\n", Printable(FieldText(s.szIP)).c_str(),
                    Printable(FieldText(s.szMAC)).c_str(), Printable(FieldText(s.szDevID)).c_str(),
                    s.nProtocolVersion, TypeText(s.nDeviceType).c_str(), ResolutionText(s).c_str());
    }
    // Prints "1 device found." but "2 devices found."
    std::printf("%zu device%s found.\n", vetFound.size(), vetFound.size() == 1 ? "" : "s");
    return 0;
}

} // namespace orvicb
