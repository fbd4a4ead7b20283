// The 2-D drawing service with its SVG document model: factory, device, device context, bitmaps,
// solid brushes and SVG documents. Drawing is immediate and done on the processor; bitmaps live in
// system memory. All sizes here are in pixels (the context's DPI is 96 and never changes).
#pragma once
#include "platform/DXGI.h"
#include "platform/Unknown.h"
#include "platform/WinTypes.h"

struct IStream;

// Status codes of the 2-D service.
inline constexpr HRESULT D2DERR_UNSUPPORTED_PIXEL_FORMAT = static_cast<HRESULT>(0x88982F80u);
inline constexpr HRESULT D2DERR_WRONG_STATE = static_cast<HRESULT>(0x88990001u);
inline constexpr HRESULT D2DERR_NOT_INITIALIZED = static_cast<HRESULT>(0x88990002u);
inline constexpr HRESULT D2DERR_RECREATE_TARGET = static_cast<HRESULT>(0x8899000Cu);
inline constexpr HRESULT D2DERR_MAX_TEXTURE_SIZE_EXCEEDED = static_cast<HRESULT>(0x8899000Fu);
inline constexpr HRESULT D2DERR_INVALID_TARGET = static_cast<HRESULT>(0x88990021u);

enum D2D1_FACTORY_TYPE : UINT32
{
    D2D1_FACTORY_TYPE_SINGLE_THREADED = 0,
    D2D1_FACTORY_TYPE_MULTI_THREADED = 1,
};

enum D2D1_DEBUG_LEVEL : UINT32
{
    D2D1_DEBUG_LEVEL_NONE = 0,
    D2D1_DEBUG_LEVEL_ERROR = 1,
    D2D1_DEBUG_LEVEL_WARNING = 2,
    D2D1_DEBUG_LEVEL_INFORMATION = 3,
};

enum D2D1_ALPHA_MODE : UINT32
{
    D2D1_ALPHA_MODE_UNKNOWN = 0, // taken as premultiplied
    D2D1_ALPHA_MODE_PREMULTIPLIED = 1,
    D2D1_ALPHA_MODE_STRAIGHT = 2,
    D2D1_ALPHA_MODE_IGNORE = 3,
};

enum D2D1_UNIT_MODE : UINT32
{
    D2D1_UNIT_MODE_DIPS = 0,
    D2D1_UNIT_MODE_PIXELS = 1,
};

enum D2D1_DEVICE_CONTEXT_OPTIONS : UINT32
{
    D2D1_DEVICE_CONTEXT_OPTIONS_NONE = 0,
    D2D1_DEVICE_CONTEXT_OPTIONS_ENABLE_MULTITHREADED_OPTIMIZATIONS = 1,
};

enum D2D1_BITMAP_OPTIONS : UINT32
{
    D2D1_BITMAP_OPTIONS_NONE = 0,
    D2D1_BITMAP_OPTIONS_TARGET = 1,      // may be set as a device context's target
    D2D1_BITMAP_OPTIONS_CANNOT_DRAW = 2, // not a drawing source
    D2D1_BITMAP_OPTIONS_CPU_READ = 4,    // mappable for reading; needs CANNOT_DRAW
};
constexpr D2D1_BITMAP_OPTIONS operator|(D2D1_BITMAP_OPTIONS a, D2D1_BITMAP_OPTIONS b)
{
    return static_cast<D2D1_BITMAP_OPTIONS>(static_cast<UINT32>(a) | static_cast<UINT32>(b));
}
constexpr D2D1_BITMAP_OPTIONS operator&(D2D1_BITMAP_OPTIONS a, D2D1_BITMAP_OPTIONS b)
{
    return static_cast<D2D1_BITMAP_OPTIONS>(static_cast<UINT32>(a) & static_cast<UINT32>(b));
}

enum D2D1_MAP_OPTIONS : UINT32
{
    D2D1_MAP_OPTIONS_NONE = 0,
    D2D1_MAP_OPTIONS_READ = 1,
    D2D1_MAP_OPTIONS_WRITE = 2,
    D2D1_MAP_OPTIONS_DISCARD = 4,
};

enum D2D1_SVG_ATTRIBUTE_POD_TYPE : UINT32
{
    D2D1_SVG_ATTRIBUTE_POD_TYPE_FLOAT = 0,    // FLOAT, 4 bytes
    D2D1_SVG_ATTRIBUTE_POD_TYPE_VIEWBOX = 12, // D2D1_SVG_VIEWBOX, 16 bytes
};

using D2D1_TAG = UINT64;

struct D2D1_SIZE_F
{
    FLOAT width;
    FLOAT height;
};
struct D2D1_SIZE_U
{
    UINT32 width;
    UINT32 height;
};
struct D2D1_POINT_2U
{
    UINT32 x;
    UINT32 y;
};
struct D2D1_RECT_F
{
    FLOAT left;
    FLOAT top;
    FLOAT right;
    FLOAT bottom;
};
struct D2D1_RECT_U
{
    UINT32 left;
    UINT32 top;
    UINT32 right;
    UINT32 bottom;
};
// Straight (not premultiplied) colour, each channel 0 to 1.
struct D2D1_COLOR_F
{
    FLOAT r;
    FLOAT g;
    FLOAT b;
    FLOAT a;
};
// Row vector times matrix: x' = x*_11 + y*_21 + _31, y' = x*_12 + y*_22 + _32.
struct D2D1_MATRIX_3X2_F
{
    FLOAT _11, _12;
    FLOAT _21, _22;
    FLOAT _31, _32;
};
struct D2D1_PIXEL_FORMAT
{
    DXGI_FORMAT format;
    D2D1_ALPHA_MODE alphaMode;
};
struct ID2D1ColorContext;
struct D2D1_BITMAP_PROPERTIES1
{
    D2D1_PIXEL_FORMAT pixelFormat;
    FLOAT dpiX; // 0: the context's DPI
    FLOAT dpiY;
    D2D1_BITMAP_OPTIONS bitmapOptions;
    ID2D1ColorContext* colorContext; // must be null
};
struct D2D1_MAPPED_RECT
{
    UINT32 pitch; // bytes from one row to the next
    BYTE* bits;   // the first row
};
struct D2D1_BRUSH_PROPERTIES
{
    FLOAT opacity;
    D2D1_MATRIX_3X2_F transform;
};
struct D2D1_FACTORY_OPTIONS
{
    D2D1_DEBUG_LEVEL debugLevel;
};
struct D2D1_SVG_VIEWBOX
{
    FLOAT x;
    FLOAT y;
    FLOAT width;
    FLOAT height;
};

struct ID2D1Factory;

struct ID2D1Resource : IUnknown
{
};

// Anything that can be a device context's target.
struct ID2D1Image : ID2D1Resource
{
};

struct ID2D1Bitmap : ID2D1Image
{
    // In device-independent pixels; equal to the pixel size at the default DPI.
    virtual D2D1_SIZE_F GetSize() const = 0;
    virtual D2D1_SIZE_U GetPixelSize() const = 0;
    virtual D2D1_PIXEL_FORMAT GetPixelFormat() const = 0;
    virtual void GetDpi(FLOAT* dpiX, FLOAT* dpiY) const = 0;
    // Copies the source rectangle (null: all of source) of a bitmap of the same pixel format to
    // destPoint (null: 0, 0) of this bitmap. Both must lie inside their bitmaps.
    virtual HRESULT CopyFromBitmap(const D2D1_POINT_2U* destPoint, ID2D1Bitmap* source, const D2D1_RECT_U* sourceRect) = 0;
};

struct ID2D1Bitmap1 : ID2D1Bitmap
{
    virtual D2D1_BITMAP_OPTIONS GetOptions() const = 0;
    // Only D2D1_MAP_OPTIONS_READ, only on a CPU_READ bitmap, one mapping at a time.
    virtual HRESULT Map(D2D1_MAP_OPTIONS options, D2D1_MAPPED_RECT* mappedRect) = 0;
    virtual HRESULT Unmap() = 0;
};

struct ID2D1Brush : ID2D1Resource
{
    virtual FLOAT GetOpacity() const = 0;
};

struct ID2D1SolidColorBrush : ID2D1Brush
{
    virtual void SetColor(const D2D1_COLOR_F& color) = 0;
    virtual D2D1_COLOR_F GetColor() const = 0;
};

struct ID2D1SvgElement : ID2D1Resource
{
    // TRUE when the attribute is written on the element. inherited (may be null) receives FALSE:
    // attributes are read as written, never inherited.
    virtual BOOL IsAttributeSpecified(LPCWSTR name, BOOL* inherited) = 0;
    // Reads an attribute as a FLOAT (a length in pixels: user units, px, or an absolute unit at
    // 96 per inch; a relative length or "auto" reads as 0) or as a D2D1_SVG_VIEWBOX. An attribute
    // that is not written reads as 0. A text that is not of the type fails (E_INVALIDARG), as do
    // other types and sizes.
    virtual HRESULT GetAttributeValue(LPCWSTR name, D2D1_SVG_ATTRIBUTE_POD_TYPE type, void* value, UINT32 valueSize) = 0;
};

struct ID2D1SvgDocument : ID2D1Resource
{
    // The size the document's content is fitted into when drawn. Negative or NaN sides fail.
    virtual HRESULT SetViewportSize(D2D1_SIZE_F viewportSize) = 0;
    virtual D2D1_SIZE_F GetViewportSize() const = 0;
    virtual void GetRoot(ID2D1SvgElement** root) = 0;
};

struct ID2D1RenderTarget : ID2D1Resource
{
    // brushProperties may be null: opacity 1, identity transform.
    virtual HRESULT CreateSolidColorBrush(const D2D1_COLOR_F& color, const D2D1_BRUSH_PROPERTIES* brushProperties,
                                          ID2D1SolidColorBrush** brush) = 0;
    // Opacity 1, identity transform.
    HRESULT CreateSolidColorBrush(const D2D1_COLOR_F& color, ID2D1SolidColorBrush** brush)
    {
        return CreateSolidColorBrush(color, nullptr, brush);
    }
    // Drawing calls take effect at once; a failure among them is reported by EndDraw.
    virtual void FillRectangle(const D2D1_RECT_F& rect, ID2D1Brush* brush) = 0;
    // Applies to every later drawing call.
    virtual void SetTransform(const D2D1_MATRIX_3X2_F& transform) = 0;
    virtual void GetTransform(D2D1_MATRIX_3X2_F* transform) const = 0;
    virtual void BeginDraw() = 0;
    // The first failure since BeginDraw, or S_OK. The tags (may be null) receive 0.
    virtual HRESULT EndDraw(D2D1_TAG* tag1, D2D1_TAG* tag2) = 0;
};

struct ID2D1DeviceContext : ID2D1RenderTarget
{
    // data (may be null) holds the initial rows, pitch bytes apart; without it the pixels are zero,
    // except a TARGET's, which are undefined until drawn. Sides above 16384 fail with
    // D2DERR_MAX_TEXTURE_SIZE_EXCEEDED; 0 x 0 is allowed. TARGET bitmaps must be
    // DXGI_FORMAT_B8G8R8A8_UNORM; formats 2, 11, 28, 65 and 87 are offered otherwise.
    virtual HRESULT CreateBitmap(D2D1_SIZE_U size, const void* data, UINT32 pitch,
                                 const D2D1_BITMAP_PROPERTIES1& properties, ID2D1Bitmap1** bitmap) = 0;
    // A TARGET bitmap of this service, or null. The context keeps a reference.
    virtual void SetTarget(ID2D1Image* image) = 0;
    virtual void GetTarget(ID2D1Image** image) const = 0;
    virtual void SetUnitMode(D2D1_UNIT_MODE unitMode) = 0;
    virtual D2D1_UNIT_MODE GetUnitMode() const = 0;
};

struct ID2D1DeviceContext5 : ID2D1DeviceContext
{
    // Parses the stream from its position to its end; a null stream gives an empty document.
    // Bytes that are not an SVG document fail, with no document.
    virtual HRESULT CreateSvgDocument(IStream* inputXmlStream, D2D1_SIZE_F viewportSize,
                                      ID2D1SvgDocument** svgDocument) = 0;
    // Draws the content fitted into (0, 0, viewport width, viewport height) under the transform.
    virtual void DrawSvgDocument(ID2D1SvgDocument* svgDocument) = 0;
};

struct ID2D1Device : ID2D1Resource
{
};

struct ID2D1Device5 : ID2D1Device
{
    virtual HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext5** deviceContext) = 0;
};

struct ID2D1Factory : IUnknown
{
};

struct ID2D1Factory6 : ID2D1Factory
{
    // dxgiDevice: one obtained from a device of D3D11CreateDevice.
    virtual HRESULT CreateDevice(IDXGIDevice* dxgiDevice, ID2D1Device5** d2dDevice) = 0;
};

inline constexpr IID IID_ID2D1Resource = {0x7F21796A, 0xC7FF, 0x4F4C, {0xAB, 0xAE, 0x9D, 0xF1, 0xBB, 0x61, 0xBE, 0x1B}};
inline constexpr IID IID_ID2D1Image = {0xF1A20378, 0x7DCF, 0x4763, {0xB5, 0x4A, 0xE8, 0x21, 0x16, 0x7E, 0xDB, 0xFF}};
inline constexpr IID IID_ID2D1Bitmap = {0x57CDE4E0, 0x9BF0, 0x418F, {0xAB, 0x78, 0x68, 0x9B, 0xC2, 0xCA, 0x50, 0x56}};
inline constexpr IID IID_ID2D1Bitmap1 = {0xD271D07C, 0xE0FC, 0x4C39, {0x9B, 0x35, 0xC2, 0xE7, 0x1E, 0x15, 0x8B, 0xA0}};
inline constexpr IID IID_ID2D1Brush = {0x0DBDBC85, 0xB943, 0x45AF, {0x90, 0x8F, 0xC3, 0xBA, 0x5B, 0x59, 0x0A, 0x50}};
inline constexpr IID IID_ID2D1SolidColorBrush = {0x3436DF39, 0x7329, 0x4B05, {0x8F, 0xE7, 0x85, 0x80, 0xD4, 0xFA, 0x68, 0xF2}};
inline constexpr IID IID_ID2D1SvgElement = {0xBEF02254, 0xDD09, 0x4A77, {0x80, 0x53, 0x27, 0xA2, 0xFA, 0x80, 0xF3, 0x0F}};
inline constexpr IID IID_ID2D1SvgDocument = {0x4A0768E2, 0x736E, 0x45F8, {0xA7, 0x4A, 0x98, 0x33, 0x8E, 0x9E, 0xF5, 0x47}};
inline constexpr IID IID_ID2D1RenderTarget = {0x17650871, 0xDD67, 0x4F1F, {0xBF, 0x43, 0x10, 0x7D, 0x4F, 0x6C, 0xD6, 0xFA}};
inline constexpr IID IID_ID2D1DeviceContext = {0x946F2EFF, 0x694E, 0x4469, {0xBD, 0x1C, 0xB7, 0x1A, 0x1E, 0xE4, 0xF4, 0x10}};
inline constexpr IID IID_ID2D1DeviceContext5 = {0xB779342C, 0x1DD6, 0x42F4, {0xB6, 0x01, 0xCB, 0x98, 0xE3, 0xDB, 0x1E, 0x07}};
inline constexpr IID IID_ID2D1Device = {0x07823558, 0xAE9D, 0x4BC9, {0x9A, 0x41, 0x4F, 0x97, 0x7A, 0x86, 0x16, 0x3A}};
inline constexpr IID IID_ID2D1Device5 = {0x97B1E83B, 0x60F1, 0x4F1E, {0xB8, 0x5E, 0x79, 0x1A, 0xDD, 0x0E, 0xF5, 0xED}};
inline constexpr IID IID_ID2D1Factory = {0x9DB51F58, 0x8779, 0x4C81, {0x82, 0x6A, 0x94, 0x97, 0xE2, 0x19, 0x17, 0x77}};
inline constexpr IID IID_ID2D1Factory6 = {0xCD4DCBF7, 0x919A, 0x4069, {0x8F, 0x51, 0x7C, 0x7D, 0x97, 0xE0, 0x81, 0xFC}};
GLYPHORA_INTERFACE_ID(ID2D1Resource, IID_ID2D1Resource);
GLYPHORA_INTERFACE_ID(ID2D1Image, IID_ID2D1Image);
GLYPHORA_INTERFACE_ID(ID2D1Bitmap, IID_ID2D1Bitmap);
GLYPHORA_INTERFACE_ID(ID2D1Bitmap1, IID_ID2D1Bitmap1);
GLYPHORA_INTERFACE_ID(ID2D1Brush, IID_ID2D1Brush);
GLYPHORA_INTERFACE_ID(ID2D1SolidColorBrush, IID_ID2D1SolidColorBrush);
GLYPHORA_INTERFACE_ID(ID2D1SvgElement, IID_ID2D1SvgElement);
GLYPHORA_INTERFACE_ID(ID2D1SvgDocument, IID_ID2D1SvgDocument);
GLYPHORA_INTERFACE_ID(ID2D1RenderTarget, IID_ID2D1RenderTarget);
GLYPHORA_INTERFACE_ID(ID2D1DeviceContext, IID_ID2D1DeviceContext);
GLYPHORA_INTERFACE_ID(ID2D1DeviceContext5, IID_ID2D1DeviceContext5);
GLYPHORA_INTERFACE_ID(ID2D1Device, IID_ID2D1Device);
GLYPHORA_INTERFACE_ID(ID2D1Device5, IID_ID2D1Device5);
GLYPHORA_INTERFACE_ID(ID2D1Factory, IID_ID2D1Factory);
GLYPHORA_INTERFACE_ID(ID2D1Factory6, IID_ID2D1Factory6);

// riid: IID_ID2D1Factory6 (or one of its bases); options may be null. On failure *factory is null.
PLATFORM_API HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE factoryType, REFIID riid, const D2D1_FACTORY_OPTIONS* options,
                                       void** factory);

// Value helpers.
namespace D2D1 {

constexpr D2D1_SIZE_F SizeF(FLOAT width, FLOAT height) { return {width, height}; }
constexpr D2D1_SIZE_U SizeU(UINT32 width, UINT32 height) { return {width, height}; }
constexpr D2D1_POINT_2U Point2U(UINT32 x, UINT32 y) { return {x, y}; }
constexpr D2D1_RECT_F RectF(FLOAT left, FLOAT top, FLOAT right, FLOAT bottom) { return {left, top, right, bottom}; }
constexpr D2D1_RECT_U RectU(UINT32 left, UINT32 top, UINT32 right, UINT32 bottom) { return {left, top, right, bottom}; }
constexpr D2D1_PIXEL_FORMAT PixelFormat(DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN,
                                        D2D1_ALPHA_MODE alphaMode = D2D1_ALPHA_MODE_UNKNOWN)
{
    return {format, alphaMode};
}
constexpr D2D1_BITMAP_PROPERTIES1 BitmapProperties1(D2D1_BITMAP_OPTIONS options = D2D1_BITMAP_OPTIONS_NONE,
                                                    D2D1_PIXEL_FORMAT pixelFormat = PixelFormat(), FLOAT dpiX = 96.0f,
                                                    FLOAT dpiY = 96.0f)
{
    return {pixelFormat, dpiX, dpiY, options, nullptr};
}
constexpr D2D1_MATRIX_3X2_F IdentityMatrix() { return {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}; }

// A transform matrix built from its six values in the order _11, _12, _21, _22, _31, _32.
class Matrix3x2F : public D2D1_MATRIX_3X2_F
{
public:
    constexpr Matrix3x2F(FLOAT m11, FLOAT m12, FLOAT m21, FLOAT m22, FLOAT dx, FLOAT dy)
        : D2D1_MATRIX_3X2_F{m11, m12, m21, m22, dx, dy}
    {
    }
    constexpr Matrix3x2F() : Matrix3x2F(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) {}
    static constexpr Matrix3x2F Identity() { return {}; }
    static constexpr Matrix3x2F Scale(FLOAT x, FLOAT y) { return {x, 0.0f, 0.0f, y, 0.0f, 0.0f}; }
    static constexpr Matrix3x2F Translation(FLOAT x, FLOAT y) { return {1.0f, 0.0f, 0.0f, 1.0f, x, y}; }
};

} // namespace D2D1
