// Decoding of an image message payload (left and right compressed camera images) into two surfaces.
#pragma once

#include "KepKernel.h"

#include <cstdint>

// Payload: u32 L, L bytes of the left image, u32 R, R bytes of the right image. Both lengths are checked
// against the bytes present before anything is decoded: a payload they do not fit answers -79991 and
// decodes nothing. A zero length leaves that output untouched; an image the kernel cannot decode is not
// reported. Null outputs or pool answer -79993.
int32_t KepDecodeImagePair(const uint8_t* pPayload, int32_t nLength, SDax2DPoint ptLeftOrigin, SDax2DPoint ptRightOrigin,
                           IKepSurfacePool* pISurfacePool, IKepSurface** ppILeft, IKepSurface** ppIRight);

// Origin (x = word 0, y = word 2) of a 16-byte region of interest as the device reports it.
SDax2DPoint KepRoiOrigin(const void* pRoi16);
