// The graphics infrastructure service: pixel formats, the adapter list and the device interface
// that the 2-D and 3-D services share. On this platform there is one software rasteriser; the
// adapter list it reports can be replaced for tests (GraphicsControl.h).
#pragma once
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

enum DXGI_FORMAT : UINT32
{
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R16G16B16A16_UNORM = 11,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_A8_UNORM = 65,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
};

inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);

struct LUID
{
    DWORD LowPart;
    LONG HighPart;
};

struct DXGI_ADAPTER_DESC
{
    WCHAR Description[128]; // zero-terminated
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory; // bytes
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
};

struct IDXGIObject : IUnknown
{
};

struct IDXGIAdapter : IDXGIObject
{
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

struct IDXGIAdapter1 : IDXGIAdapter
{
};

struct IDXGIFactory : IDXGIObject
{
};

struct IDXGIFactory1 : IDXGIFactory
{
    // DXGI_ERROR_NOT_FOUND (and no adapter) for an index past the last adapter.
    virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};

// The device seen from the graphics infrastructure; obtained from a Direct3D device with
// QueryInterface and handed to ID2D1Factory6::CreateDevice.
struct IDXGIDevice : IDXGIObject
{
};

struct IDXGIDevice3 : IDXGIDevice
{
};

inline constexpr IID IID_IDXGIObject = {0xF53EF61A, 0xB3FB, 0x472B, {0xBC, 0x18, 0x46, 0x39, 0x18, 0x90, 0x4D, 0x74}};
inline constexpr IID IID_IDXGIAdapter = {0x9D959779, 0x6758, 0x4584, {0xB8, 0x26, 0x4D, 0x49, 0x03, 0xED, 0x0F, 0x74}};
inline constexpr IID IID_IDXGIAdapter1 = {0xF3062B67, 0xF65B, 0x4D2E, {0x8E, 0x50, 0x06, 0xB5, 0x6D, 0x95, 0x61, 0x41}};
inline constexpr IID IID_IDXGIFactory = {0xE635494B, 0x66CC, 0x4A20, {0x83, 0x6C, 0xC7, 0x6E, 0xB6, 0x1D, 0xA5, 0x13}};
inline constexpr IID IID_IDXGIFactory1 = {0xD4A77CD6, 0x3378, 0x4257, {0x92, 0xB1, 0x0C, 0x50, 0xF8, 0x21, 0x80, 0xDA}};
inline constexpr IID IID_IDXGIDevice = {0x97A7FC1B, 0x7E66, 0x4DFC, {0x9A, 0xEB, 0xF4, 0xE6, 0x6D, 0xB6, 0xDF, 0x6C}};
inline constexpr IID IID_IDXGIDevice3 = {0x902C46BF, 0xA32B, 0x4534, {0x8B, 0xC0, 0xC5, 0x5E, 0x75, 0xEC, 0x1D, 0x2F}};
GLYPHORA_INTERFACE_ID(IDXGIObject, IID_IDXGIObject);
GLYPHORA_INTERFACE_ID(IDXGIAdapter, IID_IDXGIAdapter);
GLYPHORA_INTERFACE_ID(IDXGIAdapter1, IID_IDXGIAdapter1);
GLYPHORA_INTERFACE_ID(IDXGIFactory, IID_IDXGIFactory);
GLYPHORA_INTERFACE_ID(IDXGIFactory1, IID_IDXGIFactory1);
GLYPHORA_INTERFACE_ID(IDXGIDevice, IID_IDXGIDevice);
GLYPHORA_INTERFACE_ID(IDXGIDevice3, IID_IDXGIDevice3);

// riid: IID_IDXGIFactory1 (or one of its bases). On failure *factory is null.
PLATFORM_API HRESULT CreateDXGIFactory1(REFIID riid, void** factory);
