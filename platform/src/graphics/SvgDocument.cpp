#include "graphics/SvgDocument.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "graphics/Bitmap.h"
#include "graphics/SvgValues.h"
#include "common/Utf16.h"
#include "platform/DebugOutput.h"

namespace platform::graphics {
namespace {

// The caller gets only the code; whoever wonders why a file does not open needs the engine's
// reason (the parser's, with its line and column). It comes from a sandboxed process: bounded
// by the message that carried it, and every character outside printable ASCII escaped.
void SayWhyNotOpened(const std::string& reason)
{
    try {
        std::u16string line = u"Glyphora: the engine cannot open the document: ";
        for (const char c : reason) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F) {
                line.push_back(static_cast<char16_t>(byte));
            } else {
                static const char kHex[] = "0123456789abcdef";
                line += u"\\x";
                line.push_back(static_cast<char16_t>(kHex[byte >> 4]));
                line.push_back(static_cast<char16_t>(kHex[byte & 15]));
            }
        }
        line += u"\n";
        OutputDebugStringW(line.c_str());
    } catch (...) {
        // The line is lost, the failure is not.
    }
}

bool ValidViewport(D2D1_SIZE_F size)
{
    return size.width >= 0.0f && size.height >= 0.0f && std::isfinite(size.width) && std::isfinite(size.height);
}

// Everything a stream of another kind holds from its position on, up to one byte past the
// largest document (which tells that it is too large).
SharedBytes ReadAll(IStream* stream)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    constexpr ULONG kChunk = 64 * 1024;
    while (bytes->size() <= svg::kMaxDocumentBytes) {
        const std::size_t at = bytes->size();
        bytes->resize(at + kChunk);
        ULONG read = 0;
        const HRESULT hr = stream->Read(bytes->data() + at, kChunk, &read);
        bytes->resize(at + std::min(read, kChunk));
        if (FAILED(hr) || read == 0)
            break;
    }
    return bytes;
}

} // namespace

const std::string* SvgElement::Find(LPCWSTR name) const
{
    if (name == nullptr)
        return nullptr;
    const std::string wanted = Utf16ToUtf8(name); // attribute names are matched as UTF-8
    for (const svg::Attribute& attribute : m_attributes)
        if (attribute.name == wanted)
            return &attribute.value;
    return nullptr;
}

BOOL SvgElement::IsAttributeSpecified(LPCWSTR name, BOOL* inherited)
{
    if (inherited != nullptr)
        *inherited = FALSE;
    try {
        return Find(name) != nullptr ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

HRESULT SvgElement::GetAttributeValue(LPCWSTR name, D2D1_SVG_ATTRIBUTE_POD_TYPE type, void* value, UINT32 valueSize)
{
    if (name == nullptr || value == nullptr)
        return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
        const std::string* text = Find(name);
        switch (type) {
        case D2D1_SVG_ATTRIBUTE_POD_TYPE_FLOAT: {
            if (valueSize != sizeof(FLOAT))
                return E_INVALIDARG;
            // Not written: no absolute size, like a relative one.
            const std::optional<FLOAT> length = text ? ParseLength(*text) : std::optional<FLOAT>(0.0f);
            if (!length)
                return E_INVALIDARG;
            std::memcpy(value, &*length, sizeof(FLOAT));
            return S_OK;
        }
        case D2D1_SVG_ATTRIBUTE_POD_TYPE_VIEWBOX: {
            if (valueSize != sizeof(D2D1_SVG_VIEWBOX))
                return E_INVALIDARG;
            const std::optional<D2D1_SVG_VIEWBOX> box = text ? ParseViewBox(*text) : D2D1_SVG_VIEWBOX{};
            if (!box)
                return E_INVALIDARG;
            std::memcpy(value, &*box, sizeof(D2D1_SVG_VIEWBOX));
            return S_OK;
        }
        }
        return E_INVALIDARG;
    });
}

SvgDocument::SvgDocument(SharedBytes source, svg::DocumentId id, D2D1_SIZE_F viewport, ComPtr<SvgElement> root)
    : m_source(std::move(source)), m_id(id), m_viewport(viewport), m_root(std::move(root))
{
}

SvgDocument::~SvgDocument()
{
    if (m_id != 0) {
        svg::GetEngine().Release(m_id);
        WorkerDocumentClosed(m_id); // its worker is gone: memory it was handed may serve others
    }
}

HRESULT SvgDocument::Create(IStream* stream, D2D1_SIZE_F viewport, ComPtr<SvgDocument>& document)
{
    document.Reset();
    if (!ValidViewport(viewport))
        return E_INVALIDARG;
    // Releases the engine's document unless a document object took it over.
    struct EngineDocument
    {
        svg::DocumentId id = 0;
        ~EngineDocument()
        {
            if (id != 0) {
                svg::GetEngine().Release(id);
                WorkerDocumentClosed(id);
            }
        }
    } engineDocument;
    return Guarded([&]() -> HRESULT {
        SharedBytes source;
        svg::LoadResult loaded;
        if (stream != nullptr) {
            const ComPtr<MemoryStream> ours = Recognise<MemoryStream>(stream);
            source = ours ? ours->TakeRemainder() : ReadAll(stream);
            if (source->size() > svg::kMaxDocumentBytes)
                return E_INVALIDARG; // refused before any engine sees it
            loaded = svg::GetEngine().Load(source->data(), source->size());
            if (loaded.id == 0) {
                SayWhyNotOpened(loaded.error);
                return E_INVALIDARG; // not an SVG document
            }
            engineDocument.id = loaded.id;
            WorkerDocumentOpened(loaded.id);
        }
        ComPtr<SvgElement> root = ComPtr<SvgElement>::Attach(new SvgElement(std::move(loaded.rootAttributes)));
        document = ComPtr<SvgDocument>::Attach(new SvgDocument(std::move(source), loaded.id, viewport, std::move(root)));
        engineDocument.id = 0;
        return S_OK;
    });
}

HRESULT SvgDocument::SetViewportSize(D2D1_SIZE_F viewportSize)
{
    if (!ValidViewport(viewportSize))
        return E_INVALIDARG;
    m_viewport = viewportSize;
    return S_OK;
}

void SvgDocument::GetRoot(ID2D1SvgElement** root)
{
    if (root != nullptr)
        HandOut(m_root, root);
}

svg::DrawOutcome SvgDocument::Draw(const svg::PixelTarget& target, const svg::Transform& transform,
                                    std::string& error)
{
    if (!Draws() || target.width == 0 || target.height == 0)
        return svg::DrawOutcome::Drawn; // nothing to draw
    return svg::GetEngine().Draw(m_id, target, transform, m_viewport.width, m_viewport.height, error);
}

} // namespace platform::graphics
