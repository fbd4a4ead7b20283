// The module's entry points, as a host declares them (C linkage). A host that loads the module
// with dlopen resolves these names with dlsym; the function-pointer types are for that.
#pragma once
#include "entry/IDP_Records.h"

extern "C" {
std::int32_t IDP_Init(IDP_InitParams* params);
std::int32_t IDP_GetPlugInInfo(IDP_PlugInInfo** info);
std::int32_t IDP_ShowPlugInDialog(HWND parent);
std::int32_t IDP_OpenImage(const IDP_OpenParamsA* params, DecodeImg** image);
std::int32_t IDP_OpenImageW(const IDP_OpenParams* params, DecodeImg** image);
std::int32_t IDP_CloseImage(DecodeImg* image);
std::int32_t IDP_GetImageInfo(DecodeImg* image, IDP_ImageInfo* info);
std::int32_t IDP_GetPageInfo(DecodeImg* image, std::int32_t page, IDP_PageInfo* info);
std::int32_t IDP_PageDecode(DecodeImg* image, const IDP_DecodeParams* params, IDP_DecodeResult* result);
std::int32_t IDP_Help(HWND owner, std::int32_t kind);
std::int32_t ReloadOptions();
}

using IDP_Init_t = decltype(&IDP_Init);
using IDP_GetPlugInInfo_t = decltype(&IDP_GetPlugInInfo);
using IDP_ShowPlugInDialog_t = decltype(&IDP_ShowPlugInDialog);
using IDP_OpenImage_t = decltype(&IDP_OpenImage);
using IDP_OpenImageW_t = decltype(&IDP_OpenImageW);
using IDP_CloseImage_t = decltype(&IDP_CloseImage);
using IDP_GetImageInfo_t = decltype(&IDP_GetImageInfo);
using IDP_GetPageInfo_t = decltype(&IDP_GetPageInfo);
using IDP_PageDecode_t = decltype(&IDP_PageDecode);
using IDP_Help_t = decltype(&IDP_Help);
using ReloadOptions_t = decltype(&ReloadOptions);
