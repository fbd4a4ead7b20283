// The 3-D device service, as far as the 2-D service needs a device to stand on. The device object
// also answers QueryInterface for IDXGIDevice3.
#pragma once
#include "platform/DXGI.h"
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

enum D3D_DRIVER_TYPE : INT
{
    D3D_DRIVER_TYPE_UNKNOWN = 0, // with an explicit adapter
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5, // the software rasteriser
};

enum D3D_FEATURE_LEVEL : UINT
{
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xA000,
    D3D_FEATURE_LEVEL_10_1 = 0xA100,
    D3D_FEATURE_LEVEL_11_0 = 0xB000,
    D3D_FEATURE_LEVEL_11_1 = 0xB100,
};

inline constexpr UINT D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20;
inline constexpr UINT D3D11_SDK_VERSION = 7;
// Largest width or height of a texture, and so of a 2-D bitmap, on a device.
inline constexpr UINT D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION = 16384;

struct ID3D11DeviceContext : IUnknown
{
};

struct ID3D11Device : IUnknown
{
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
};

struct ID3D11Device2 : ID3D11Device
{
};

inline constexpr IID IID_ID3D11DeviceContext = {0x453CF7DE, 0x2581, 0x4BDC, {0x98, 0xE7, 0xA5, 0xA3, 0x98, 0x6E, 0x67, 0xDD}};
inline constexpr IID IID_ID3D11Device = {0xD963E326, 0x32D7, 0x4B9F, {0xA7, 0xFF, 0x65, 0x9C, 0x7C, 0x99, 0x16, 0x00}};
inline constexpr IID IID_ID3D11Device2 = {0x98812768, 0x9C95, 0x48E3, {0xA2, 0x1A, 0x70, 0x86, 0x80, 0x11, 0x82, 0x39}};
GLYPHORA_INTERFACE_ID(ID3D11DeviceContext, IID_ID3D11DeviceContext);
GLYPHORA_INTERFACE_ID(ID3D11Device, IID_ID3D11Device);
GLYPHORA_INTERFACE_ID(ID3D11Device2, IID_ID3D11Device2);

// adapter: one from IDXGIFactory1::EnumAdapters1 with D3D_DRIVER_TYPE_UNKNOWN, or null with any
// other driver type. featureLevels: the acceptable levels, best first (null: the default list).
// DXGI_ERROR_UNSUPPORTED when no device of that kind can be made. Every out-parameter may be
// null; on failure those given are set to null (the level to 0).
PLATFORM_API HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                       const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount,
                                       UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                       ID3D11DeviceContext** immediateContext);
