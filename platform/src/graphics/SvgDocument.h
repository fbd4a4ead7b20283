// SVG documents of the 2-D service: the source bytes, the engine's document made from them, the
// viewport, and the root element's attributes as written.
#pragma once
#include <vector>

#include "graphics/ComObject.h"
#include "graphics/MemStream.h"
#include "platform/D2D1.h"
#include "svg/SvgEngine.h"

namespace platform::graphics {

class SvgElement final : public ComObject<ID2D1SvgElement>
{
public:
    static constexpr IID kClassId = {0xE3D514E6, 0xF430, 0x43FD, {0xA3, 0xAD, 0x7A, 0xC9, 0x84, 0xF3, 0x01, 0xF6}};

    explicit SvgElement(std::vector<svg::Attribute> attributes) : m_attributes(std::move(attributes)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<SvgElement, ID2D1Resource, ID2D1SvgElement>(this, riid, object);
    }
    BOOL IsAttributeSpecified(LPCWSTR name, BOOL* inherited) override;
    HRESULT GetAttributeValue(LPCWSTR name, D2D1_SVG_ATTRIBUTE_POD_TYPE type, void* value, UINT32 valueSize) override;

private:
    ~SvgElement() override = default;
    // The attribute's text, or null when it is not written.
    const std::string* Find(LPCWSTR name) const;

    std::vector<svg::Attribute> m_attributes;
};

class SvgDocument final : public ComObject<ID2D1SvgDocument>
{
public:
    static constexpr IID kClassId = {0xAED0F9FE, 0x8346, 0x4CC2, {0xBF, 0x07, 0xDF, 0xB0, 0x9E, 0x09, 0x58, 0xF0}};

    // A null stream gives an empty document: a root with no attributes and nothing to draw.
    static HRESULT Create(IStream* stream, D2D1_SIZE_F viewport, ComPtr<SvgDocument>& document);

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        return QueryFor<SvgDocument, ID2D1Resource, ID2D1SvgDocument>(this, riid, object);
    }
    HRESULT SetViewportSize(D2D1_SIZE_F viewportSize) override;
    D2D1_SIZE_F GetViewportSize() const override { return m_viewport; }
    void GetRoot(ID2D1SvgElement** root) override;

    // The engine's document, 0 for the empty one.
    svg::DocumentId EngineId() const { return m_id; }
    // Whether Draw hands the engine anything to draw (the empty document and an empty viewport
    // leave the target as it is).
    bool Draws() const { return m_id != 0 && m_viewport.width > 0.0f && m_viewport.height > 0.0f; }
    // Composites the content over the target (or over the target's background, when it names
    // one); when the engine could not, its reason in error.
    svg::DrawOutcome Draw(const svg::PixelTarget& target, const svg::Transform& transform, std::string& error);

private:
    SvgDocument(SharedBytes source, svg::DocumentId id, D2D1_SIZE_F viewport, ComPtr<SvgElement> root);
    ~SvgDocument() override;

    SharedBytes m_source; // kept, so the engine's document can be made again from them
    svg::DocumentId m_id; // 0 for the empty document
    D2D1_SIZE_F m_viewport;
    ComPtr<SvgElement> m_root;
};

} // namespace platform::graphics
