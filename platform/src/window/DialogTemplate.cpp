/*
 * Turns the bytes of an extended dialog template into a DialogTemplate. A cursor over the bytes
 * checks each read against the size, and the parser takes the fields strictly in stored order,
 * since each text's length decides where the next field lies. Input that is cut short or has
 * another layout gives no template at all, never a partial one.
 */
#include "window/DialogTemplate.h"

#include <cstring>

namespace platform::window {
namespace {

inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_SHELLFONT = 0x48;

class Reader
{
public:
    Reader(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}

    template <typename T>
    bool Read(T& value)
    {
        // Compares with what is left, so a large size cannot overflow a sum. A failed read leaves
        // the position alone.
        if (m_size - m_pos < sizeof(T))
            return false;
        std::memcpy(&value, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    bool Text(std::u16string& text)
    {
        text.clear();
        for (;;) {
            WORD unit;
            if (!Read(unit))
                return false;
            if (unit == 0)
                return true;
            text.push_back(static_cast<char16_t>(unit));
        }
    }
    // An ordinal (0xFFFF and a WORD), nothing (0) or a text.
    bool OrdinalOrText(WORD& ordinal, std::u16string& text)
    {
        ordinal = 0;
        text.clear();
        WORD first;
        if (m_size - m_pos < 2)
            return false;
        // Looks at the word without moving on, because it may already be the first character. The
        // words FFFF 0080 give ordinal 0x80 and use 4 bytes; "OK" is read as text and uses 6.
        std::memcpy(&first, m_data + m_pos, 2);
        if (first == 0xFFFF) {
            m_pos += 2;
            return Read(ordinal);
        }
        return Text(text);
    }
    bool Skip(std::size_t n)
    {
        if (m_size - m_pos < n)
            return false;
        m_pos += n;
        return true;
    }
    // Counts from the start of the template: 14 moves to 16. The cap at m_size keeps the
    // remaining-size subtractions from wrapping.
    void AlignDword() { m_pos = std::min(m_size, (m_pos + 3) & ~static_cast<std::size_t>(3)); }

private:
    const BYTE* m_data;
    std::size_t m_size;
    // Never more than m_size.
    std::size_t m_pos = 0;
};

} // namespace

std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* data, std::size_t size)
{
    if (data == nullptr)
        return std::nullopt;
    Reader r(data, size);
    DialogTemplate t;
    WORD version = 0, signature = 0, count = 0;
    DWORD helpId = 0, exStyle = 0;
    if (!r.Read(version) || !r.Read(signature) || version != 1 || signature != 0xFFFF)
        return std::nullopt; // only the extended layout is written by our resource compiler
    WORD menu = 0, klass = 0;
    std::u16string menuName, className;
    if (!r.Read(helpId) || !r.Read(exStyle) || !r.Read(t.style) || !r.Read(count) || !r.Read(t.x) ||
        !r.Read(t.y) || !r.Read(t.cx) || !r.Read(t.cy) || !r.OrdinalOrText(menu, menuName) ||
        !r.OrdinalOrText(klass, className) || !r.Text(t.caption))
        return std::nullopt;
    // The font fields are stored only with these styles; a wrong choice here would shift every
    // item after them.
    if ((t.style & DS_SETFONT) != 0 || (t.style & DS_SHELLFONT) == DS_SHELLFONT) {
        WORD weight = 0;
        BYTE italic = 0, charset = 0;
        if (!r.Read(t.pointSize) || !r.Read(weight) || !r.Read(italic) || !r.Read(charset) || !r.Text(t.typeface))
            return std::nullopt;
    }
    for (WORD i = 0; i < count; ++i) {
        // Each item starts on a four-byte boundary, and the texts before it can end off one.
        r.AlignDword();
        TemplateItem item;
        DWORD id = 0;
        WORD extra = 0;
        if (!r.Read(helpId) || !r.Read(exStyle) || !r.Read(item.style) || !r.Read(item.x) || !r.Read(item.y) ||
            !r.Read(item.cx) || !r.Read(item.cy) || !r.Read(id) ||
            !r.OrdinalOrText(item.classOrdinal, item.className) || !r.OrdinalOrText(item.titleOrdinal, item.title) ||
            !r.Read(extra) || !r.Skip(extra))
            return std::nullopt;
        // The id is stored in 32 bits; 0xFFFFFFFF, used for static controls, becomes -1.
        item.id = static_cast<int>(id);
        t.items.push_back(std::move(item));
    }
    return t;
}

} // namespace platform::window
