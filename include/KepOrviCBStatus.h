// Status codes of the SDK's operations and their meaning in words. A command's own result is the device's
// status code, passed on unchanged.
#pragma once

#include <cstdint>

// The three network codes -69990, -69991 and -69992 have the same values as
// KEP_IPCONFIG_INVALID_GATEWAY, KEP_IPCONFIG_INVALID_ADDRESS and KEP_IPCONFIG_INVALID_MASK, so a
// CheckIPConfig code can be passed on as this status and described by KepOrviCBStatusText.
enum EKepOrviCBStatus : int32_t {
    eKepOK = 0,
    // -1 is also what detection configuration operations answer while no device is attached, which
    // is why its text lists several causes.
    eKepNotAccepted = -1,
    eKepDeviceRetry = -10014,
    eKepDataBlockMissing = -59986,
    // IKepDetect slot 11 (ReservedOp7) answers this value, which sets a reserved slot apart from a
    // device status.
    eKepReservedOperation = -59994,
    eKepResultEmpty = -59996,
    eKepResultListFailed = -59997,
    eKepResultPayloadShort = -59998,
    eKepInvalidGateway = -69990,
    eKepInvalidAddress = -69991,
    eKepInvalidMask = -69992,
    eKepNoTCPClient = -69998,
    eKepConnectFailed = -69999,
    eKepNoMemBlock = -79950,
    eKepNoResult = -79952,
    eKepQueueEmpty = -79953,
    eKepReplyLength = -79954,
    eKepHandlerNoArgument = -79955,
    eKepUnknownCommand = -79967,
    eKepNeedsDetection = -79970,
    eKepRefusedWhileDetecting = -79971,
    eKepTruncatedPoints = -79982,
    eKepBlockUnparsable = -79991,
    eKepInvalidArgument = -79993,
    eKepNotConnected = -79996,
    eKepTimeout = -79997,
    // IKepDetect slot 6 (ReservedOp2) answers this value whatever its argument.
    eKepNotSupported = -80000,
};

// The meaning of a status code, for people; null for a code the SDK does not define (a device's own status).
inline const char* KepOrviCBStatusText(int32_t nStatus)
{
    // Each of the 27 enumerators has exactly one case. A code added to the enum without a case
    // here comes back as null, the same answer a device's own status gets.
    switch (nStatus) {
    case eKepOK: return "success";
    case eKepNotAccepted: return "not accepted (unacceptable device record, missing block, unknown mode or refused value)";
    case eKepDeviceRetry: return "the device asked for the operation to be retried";
    case eKepDataBlockMissing: return "the requested data block did not arrive or has the wrong length";
    case eKepReservedOperation: return "reserved operation";
    case eKepResultEmpty: return "the result payload decoded to nothing";
    case eKepResultListFailed: return "the result list could not be decoded";
    case eKepResultPayloadShort: return "the result payload is missing or too short";
    case eKepInvalidGateway: return "invalid gateway";
    case eKepInvalidAddress: return "invalid address";
    case eKepInvalidMask: return "invalid network mask";
    case eKepNoTCPClient: return "the TCP client could not be created";
    case eKepConnectFailed: return "the TCP connection to the device failed";
    case eKepNoMemBlock: return "no memory block of the needed size";
    case eKepNoResult: return "no result could be made from the data";
    case eKepQueueEmpty: return "no result arrived in time (the result queue is empty)";
    case eKepReplyLength: return "the device's reply has the wrong length";
    case eKepHandlerNoArgument: return "a reply handler was called without its argument";
    case eKepUnknownCommand: return "unknown command, or its package could not be built";
    case eKepNeedsDetection: return "the operation needs detection to be running";
    case eKepRefusedWhileDetecting: return "the operation is refused while detection is running";
    case eKepTruncatedPoints: return "the point list in the laser data is truncated";
    case eKepBlockUnparsable: return "a received block cannot be parsed";
    case eKepInvalidArgument: return "invalid argument or empty payload";
    case eKepNotConnected: return "not connected, connection lost, or send failed";
    case eKepTimeout: return "the device did not answer in time";
    case eKepNotSupported: return "not supported";
    // Any other value lands here, including every status passed through unchanged from the device.
    // Callers must check for null before printing or copying the text.
    default: return nullptr;
    }
}
