// Copies a drawn bitmap from the device into a new image buffer in system memory.
#pragma once
#include <memory>

#include "dib/CDIB.h"
#include "platform/ComPtr.h"
#include "platform/D2D1.h"

class CDirect2DContext5Wrapper;

// Empty on every failure: no device context, a pixel format it does not serve, no buffer, or a
// staging, copy or map failure.
CDIBPtr ReadBackBitmap(const std::shared_ptr<CDirect2DContext5Wrapper>& context, const ComPtr<ID2D1Bitmap1>& source);
