// Decoding of the device's rebar message into the rebar result record.
#pragma once

#include "KepOrviCBDevice.h"

#include <cstdint>

// Fills pResult (which the caller has emptied) from a rebar payload. Protocol version 4 and above (unsigned)
// carry a layout version word first. Answers 1 after a parse; -79993 for an empty payload, a null record, or a
// payload shorter than its counts require (the record is then left empty). Trailing bytes are one encoded image,
// decoded into pResult->pISurface from pISurfacePool.
int32_t KepParseRebarResult(uint32_t nProtocolVersion, const uint8_t* pData, int32_t nLength,
                            IKepSurfacePool* pISurfacePool, SKepRebarResult* pResult);

// Empties the record: drops its surface, zeroes the leading value, clears both arrays.
void KepClearRebarResult(SKepRebarResult* pResult);
