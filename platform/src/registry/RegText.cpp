/*
 * Converts between registry export text and a Hive, the in-memory list of keys with their values.
 * ParseStore joins physical lines into logical ones, lets each section line select the current key
 * and hands the value lines to ParseValue, which chooses a parser by the form of the data.
 * FormatStore goes the other way and picks for each value a form that those parsers turn back into
 * the same type and bytes. The two directions must therefore change together: the quoting rules,
 * the control character checks and the number formats are shared between them. The Hive functions
 * below also serve callers that look up or change keys between a parse and a format.
 */
#include "registry/RegText.h"

#include <optional>
#include <utility>

#include "common/Utf16.h"
#include "platform/Registry.h"

namespace platform::registry {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Accepted when reading but not written: FormatStore begins its text with kHeader.
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kRootName = "HKEY_CURRENT_USER";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Folds only a to z, so names that differ in the case of other letters, such as é and É, count as
// different.
char16_t FoldCase(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

bool IsControl(char32_t c)
{
    return c < 0x20 || c == 0x7F;
}

bool IsHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool DecodeUtf8(std::string_view in, std::u16string& out) { return Utf8ToUtf16Strict(in, out); }
bool EncodeUtf8(std::u16string_view in, std::string& out) { return Utf16ToUtf8Strict(in, out); }

// Checks length in UTF-16 units, so a character outside the basic plane counts as two. Rejecting
// unpaired surrogates here is what lets a name be encoded as strict UTF-8 when the store is
// written.
bool IsValidName(std::u16string_view name, std::size_t maxLength)
{
    if (name.size() > maxLength)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        // A low surrogate met here has no partner, because the step below skips the second half of
        // a valid pair.
        if (IsControl(c) || IsLowSurrogate(c))
            return false;
        if (IsHighSurrogate(c)) {
            if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1]))
                return false;
            ++i;
        }
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s)
{
    return TrimRight(TrimLeft(s));
}

// The prefix must be given in lower case, since only the characters of s are folded.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

// Gives 0 to 15, or -1 for a character that is not a hexadecimal digit; callers test for the
// negative value before using the result.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits the text into logical lines: CR LF or LF ends a line, a trailing backslash continues it
// on the next. A last line without its line feed was cut short and is dropped.
std::vector<std::string> LogicalLines(std::string_view text, bool& clean)
{
    std::vector<std::string> lines;
    std::string pending;
    bool joining = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            clean = false;
            return lines;
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The indent of a continuation line is layout, not data, so it goes before the pieces are
        // joined.
        if (joining)
            line = TrimLeft(line);
        const std::string_view right = TrimRight(line);
        // A comment that happens to end in a backslash must not swallow the line after it. While
        // joining, a leading semicolon belongs to the continued line and starts no comment.
        const bool comment = !joining && !TrimLeft(line).empty() && TrimLeft(line).front() == ';';
        if (!comment && !right.empty() && right.back() == '\\') {
            pending.append(right.substr(0, right.size() - 1));
            joining = true;
            continue;
        }
        pending.append(line);
        lines.push_back(std::move(pending));
        // A moved-from string has an unspecified value, so it is emptied before the next line is
        // gathered.
        pending.clear();
        joining = false;
    }
    // The text ended after a continuation backslash: the gathered part is dropped and reported.
    if (joining)
        clean = false;
    return lines;
}

// A quoted string from s[0] == '"', with \\ and \" escaped; returns the text and moves past it.
std::optional<std::string> TakeQuoted(std::string_view& s)
{
    std::string out;
    std::size_t i = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return std::nullopt;
            out += s[i + 1];
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return std::nullopt;
}

// An empty list is valid and means a value with no bytes. Otherwise each item needs exactly two
// digits, so a trailing comma or a lone digit fails the whole list.
std::optional<std::vector<BYTE>> ParseHexList(std::string_view s)
{
    std::vector<BYTE> bytes;
    s = Trim(s);
    if (s.empty())
        return bytes;
    while (true) {
        const std::size_t comma = s.find(',');
        // Without a comma, find returns npos and substr takes the rest, which makes this the last
        // item.
        const std::string_view item = Trim(s.substr(0, comma));
        if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0)
            return std::nullopt;
        bytes.push_back(static_cast<BYTE>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
        if (comma == std::string_view::npos)
            return bytes;
        s.remove_prefix(comma + 1);
    }
}

// The caller has already seen the opening bracket. `[HKEY_CURRENT_USER\Software\App]` yields the
// two names Software and App, and the root alone yields an empty path. Only the final bracket
// closes the section, so a name may itself contain one.
std::optional<KeyPath> ParseSection(std::string_view line)
{
    if (line.size() < 2 || line.back() != ']')
        return std::nullopt;
    std::string_view inner = line.substr(1, line.size() - 2);
    KeyPath path;
    bool first = true;
    while (true) {
        const std::size_t slash = inner.find('\\');
        const std::string_view part = inner.substr(0, slash);
        if (first) {
            // Only this one root is kept here; "[-...]" (delete) is not a store's content.
            std::u16string root;
            if (!DecodeUtf8(part, root) || !SameName(root, u"HKEY_CURRENT_USER"))
                return std::nullopt;
            first = false;
        } else {
            std::u16string name;
            // Also refuses an empty name, as left by a doubled or trailing backslash.
            if (!DecodeUtf8(part, name) || !IsValidKeyName(name))
                return std::nullopt;
            path.push_back(std::move(name));
        }
        if (slash == std::string_view::npos)
            return path;
        inner.remove_prefix(slash + 1);
    }
}

// The digits of a number in hexadecimal, most significant first; false for anything else.
bool ParseHexNumber(std::string_view digits, DWORD& number)
{
    number = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        number = (number << 4) | static_cast<DWORD>(d);
    }
    return true;
}

// `@` (the default value) or a quoted name; moves past it.
bool TakeValueName(std::string_view& line, std::u16string& name)
{
    if (line.front() == '@') {
        line.remove_prefix(1);
        return true;
    }
    if (line.front() != '"')
        return false;
    const std::optional<std::string> quoted = TakeQuoted(line);
    return quoted && DecodeUtf8(*quoted, name) && IsValidValueName(name);
}

// "text": a REG_SZ, stored as UTF-16 with its terminator.
bool ParseStringData(std::string_view data, Value& value)
{
    const std::optional<std::string> text = TakeQuoted(data);
    std::u16string units;
    // TakeQuoted has moved data past the closing quote, so anything but blanks left there makes
    // the line invalid.
    if (!text || !Trim(data).empty() || !DecodeUtf8(*text, units))
        return false;
    // StringForm refuses the same characters, so a string holding one is expected in hex form
    // only.
    for (const char16_t c : units)
        if (IsControl(c))
            return false;
    units += u'\0';
    value.type = REG_SZ;
    // Low byte first: the text `A` becomes 41 00 00 00, the last two bytes being the terminator.
    for (const char16_t c : units) {
        value.data.push_back(static_cast<BYTE>(c & 0xFF));
        value.data.push_back(static_cast<BYTE>(c >> 8));
    }
    return true;
}

// The eight digits after "dword:"; stored little-endian.
bool ParseDwordData(std::string_view digits, Value& value)
{
    DWORD number = 0;
    if (digits.size() != 8 || !ParseHexNumber(digits, number))
        return false;
    value.type = REG_DWORD;
    for (int shift = 0; shift < 32; shift += 8)
        value.data.push_back(static_cast<BYTE>((number >> shift) & 0xFF));
    return true;
}

// "hex:" (REG_BINARY) or "hex(type):", then the bytes.
bool ParseHexData(std::string_view data, Value& value)
{
    std::string_view list;
    if (StartsWithNoCase(data, "hex:")) {
        value.type = REG_BINARY;
        list = data.substr(4);
    } else if (StartsWithNoCase(data, "hex(")) {
        const std::size_t close = data.find(')');
        // The type starts at index 4, so these bounds admit one to eight digits, which fit a
        // DWORD. In `hex(2):41,00` the parenthesis is at 5, the colon at 6 and the list starts at
        // 7.
        if (close == std::string_view::npos || close == 4 || close > 12 || close + 1 >= data.size() ||
            data[close + 1] != ':' || !ParseHexNumber(data.substr(4, close - 4), value.type))
            return false;
        list = data.substr(close + 2);
    } else {
        return false;
    }
    std::optional<std::vector<BYTE>> bytes = ParseHexList(list);
    if (!bytes)
        return false;
    value.data = std::move(*bytes);
    return true;
}

// name=data, the data a string, a dword or a list of bytes.
std::optional<Value> ParseValue(std::string_view line)
{
    Value value;
    if (!TakeValueName(line, value.name))
        return std::nullopt;
    line = TrimLeft(line);
    if (line.empty() || line.front() != '=')
        return std::nullopt;
    line = Trim(line.substr(1));
    if (line.empty())
        return std::nullopt;
    bool parsed = false;
    if (line.front() == '"')
        parsed = ParseStringData(line, value);
    else if (StartsWithNoCase(line, "dword:"))
        parsed = ParseDwordData(line.substr(6), value);
    else
        parsed = ParseHexData(line, value);
    return parsed ? std::optional<Value>(std::move(value)) : std::nullopt;
}

// Escapes exactly the two characters that TakeQuoted unescapes; the rest of the text passes
// through unchanged.
void AppendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Writes a fixed number of digits, padded with zeros: 0x1f with digits 2 gives `1f`, with digits 8
// `0000001f`.
void AppendHex(std::string& out, unsigned number, int digits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(number >> shift) & 0xF];
}

// Uses the fewest digits that hold the type: 0 gives `0` and 0x10 gives `10`. The limit of 8 also
// keeps the shift below 32, beyond which it would be undefined for a 32-bit type.
void AppendHexType(std::string& out, DWORD type)
{
    int digits = 1;
    while (digits < 8 && (type >> (digits * 4)) != 0)
        ++digits;
    AppendHex(out, type, digits);
}

// The text of a REG_SZ value, when it is one well-formed string with its single terminator;
// anything else is written byte for byte so that the exact data comes back.
std::optional<std::string> StringForm(const std::vector<BYTE>& data)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i < data.size(); i += 2)
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (units.back() != u'\0')
        return std::nullopt;
    units.pop_back();
    std::string text;
    // The terminator is already removed, so a zero found here is an embedded or second one. It
    // counts as a control character and sends the value to the hex form, as does a line break,
    // which would split the line in the file.
    for (const char16_t c : units)
        if (IsControl(c))
            return std::nullopt;
    if (!EncodeUtf8(units, text))
        return std::nullopt;
    return text;
}

// A value whose bytes don't suit its type falls through to the hex form with the type number, so a
// REG_DWORD of three bytes is written as `hex(4):` and its bytes.
void AppendData(std::string& out, const Value& value)
{
    if (value.type == REG_DWORD && value.data.size() == 4) {
        unsigned number = 0;
        // Starts from the last byte, the most significant one: 1f 00 00 00 becomes 0x1f. The test
        // comes before the decrement takes effect, so the unsigned index runs 3, 2, 1, 0 and
        // stops.
        for (std::size_t i = 4; i-- > 0;)
            number = (number << 8) | value.data[i];
        out += "dword:";
        AppendHex(out, number, 8);
        return;
    }
    if (value.type == REG_SZ) {
        if (const std::optional<std::string> text = StringForm(value.data)) {
            AppendQuoted(out, *text);
            return;
        }
    }
    if (value.type == REG_BINARY) {
        out += "hex:";
    } else {
        out += "hex(";
        AppendHexType(out, value.type);
        out += "):";
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendHex(out, value.data[i], 2);
    }
}

} // namespace

bool SameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

bool SamePath(const KeyPath& a, const KeyPath& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameName(a[i], b[i]))
            return false;
    return true;
}

bool IsValidKeyName(std::u16string_view name)
{
    return !name.empty() && name.find(u'\\') == std::u16string_view::npos &&
           IsValidName(name, kMaxKeyNameLength);
}

bool IsValidValueName(std::u16string_view name)
{
    return IsValidName(name, kMaxValueNameLength);
}

// A listed key proves that its parents exist too: with only Software\App listed, Software is found
// as well. FindKey needs the exact path and returns null for such an implied parent.
bool Hive::HasKey(const KeyPath& path) const
{
    if (path.empty())
        return true;
    for (const Key& key : m_keys) {
        if (key.path.size() < path.size())
            continue;
        // Compares only the first path.size() names, so deeper levels of the listed key don't
        // matter.
        bool below = true;
        for (std::size_t i = 0; i < path.size() && below; ++i)
            below = SameName(key.path[i], path[i]);
        if (below)
            return true;
    }
    return false;
}

const Key* Hive::FindKey(const KeyPath& path) const
{
    for (const Key& key : m_keys)
        if (SamePath(key.path, path))
            return &key;
    return nullptr;
}

// The reference, like pointers from FindKey, lasts only until another key is added, since growing
// the vector can move its elements.
Key& Hive::AddKey(const KeyPath& path)
{
    for (Key& key : m_keys)
        if (SamePath(key.path, path))
            return key;
    m_keys.push_back(Key{path, {}});
    return m_keys.back();
}

const Value* FindValue(const Key& key, std::u16string_view name)
{
    for (const Value& value : key.values)
        if (SameName(value.name, name))
            return &value;
    return nullptr;
}

// A replaced value keeps its place in the list and the spelling of its name; only type and data
// change. The false result lets a caller skip rewriting a store that would not differ.
bool SetValue(Key& key, Value value)
{
    for (Value& existing : key.values) {
        if (!SameName(existing.name, value.name))
            continue;
        if (existing.type == value.type && existing.data == value.data)
            return false;
        existing.type = value.type;
        existing.data = std::move(value.data);
        return true;
    }
    key.values.push_back(std::move(value));
    return true;
}

ParsedStore ParseStore(std::string_view text)
{
    ParsedStore store;
    // Nothing of an oversized text is parsed; the result is an empty hive marked as not clean.
    if (text.size() > kMaxStoreBytes) {
        store.clean = false;
        return store;
    }
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        text.remove_prefix(kUtf8Bom.size());

    constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
    std::size_t current = kNoKey; // index of the key the value lines belong to
    bool first = true;
    for (const std::string& raw : LogicalLines(text, store.clean)) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';')
            continue;
        // Only the first line that is neither blank nor a comment may be a header. Its absence is
        // no error, while a header further down is treated as an unreadable value line.
        const bool atTop = std::exchange(first, false);
        if (atTop && (line == kHeader || line == kOldHeader))
            continue;
        if (line.front() == '[') {
            // A section we cannot read takes its values with it, rather than lending them to
            // the key before it.
            current = kNoKey;
            const std::optional<KeyPath> path = ParseSection(line);
            if (!path) {
                store.clean = false;
                continue;
            }
            // A section that appears twice gets the same key again, so its values are merged, and
            // for a repeated name the later line wins.
            Key& key = store.hive.AddKey(*path);
            // Kept as an index because a later AddKey may move the keys and leave a pointer
            // dangling.
            current = static_cast<std::size_t>(&key - store.hive.Keys().data());
            continue;
        }
        std::optional<Value> value;
        // Value lines before the first section, or below an unreadable one, have no key and are
        // dropped.
        if (current != kNoKey)
            value = ParseValue(line);
        if (!value) {
            store.clean = false;
            continue;
        }
        SetValue(store.hive.At(current), std::move(*value));
    }
    return store;
}

// Writes keys and values in list order, so an unchanged hive gives the same text each time. A key
// without values still gets its section line, which is what keeps it in existence.
std::string FormatStore(const Hive& hive)
{
    std::string out(kHeader);
    out += '\n';
    std::string name;
    for (const Key& key : hive.Keys()) {
        out += "\n[";
        out += kRootName;
        for (const std::u16string& part : key.path) {
            out += '\\';
            // Names are validated on their way into a hive, by the parser and by the registry
            // calls, so the result of the encoding is not checked.
            EncodeUtf8(part, name);
            out += name;
        }
        out += "]\n";
        for (const Value& value : key.values) {
            if (value.name.empty()) {
                out += '@';
            } else {
                EncodeUtf8(value.name, name);
                AppendQuoted(out, name);
            }
            out += '=';
            AppendData(out, value);
            out += '\n';
        }
    }
    return out;
}

} // namespace platform::registry
