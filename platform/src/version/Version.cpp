// Version blocks, read from the resource section (".rsrc") of the ELF file named. The file is
// read through bounded, checked reads only: a file that is not ELF, is cut short or has absurd
// offsets simply has no version block.
#include "platform/Version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Utf16.h"
#include "loader/ResourceImage.h"
#include "platform/LastError.h"
#include "platform/Resources.h"
#include "platform/UniqueFd.h"

namespace {

// Error code 1813, set when no version resource is found.
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
// 64 MiB. A larger section is passed over, so a damaged size field cannot ask for a huge buffer.
inline constexpr std::uint64_t kMaxSection = 64u << 20;
inline constexpr DWORD kFixedSignature = 0xFEEF04BD;

class File
{
public:
    explicit File(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    bool Open() const { return m_fd.Valid(); }
    // pread may return fewer bytes than asked, so it is called until size is used up; end of file
    // (0) and an error (-1) both fail. True means the whole range was filled, while after false
    // out may be partly written. The offset is given each time, so reads may come in any order.
    bool Read(std::uint64_t offset, void* out, std::size_t size) const
    {
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            const ssize_t n = pread(m_fd.Get(), p, size, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    platform::UniqueFd m_fd;
};

// The bytes of the section ".rsrc" of a 64-bit little-endian ELF file; empty when there is none.
std::vector<BYTE> ReadResourceSection(const std::string& path)
{
    File file(path);
    if (!file.Open())
        return {};
    BYTE ident[16];
    // Class 2 is 64-bit and data encoding 1 is little-endian. The offsets used below hold for the
    // 64-bit layout only, and the fields are copied into integers without swapping bytes.
    if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, "\x7F" "ELF", 4) != 0 || ident[4] != 2 ||
        ident[5] != 1)
        return {};
    std::uint64_t shoff = 0;
    std::uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
    if (!file.Read(0x28, &shoff, 8) || !file.Read(0x3A, &shentsize, 2) || !file.Read(0x3C, &shnum, 2) ||
        !file.Read(0x3E, &shstrndx, 2))
        return {};
    // A 64-bit section header takes 64 bytes; a larger entry size is accepted and used as the
    // stride. The index of the section holding the names must lie inside the table.
    if (shentsize < 64 || shnum == 0 || shstrndx >= shnum)
        return {};
    struct Section
    {
        std::uint32_t name, type;
        std::uint64_t offset, size;
    };
    // Reads the four header fields needed, at 0, 4, 24 and 32 within the entry. With 64-byte
    // entries, section 3 starts at shoff + 192 and its size is at shoff + 224.
    auto section = [&](std::uint16_t index, Section& s) {
        const std::uint64_t at = shoff + static_cast<std::uint64_t>(index) * shentsize;
        return file.Read(at, &s.name, 4) && file.Read(at + 4, &s.type, 4) && file.Read(at + 24, &s.offset, 8) &&
               file.Read(at + 32, &s.size, 8);
    };
    Section names{};
    if (!section(shstrndx, names))
        return {};
    for (std::uint16_t i = 0; i < shnum; ++i) {
        Section s{};
        // One bad header does not end the search; the next section is tried.
        if (!section(i, s) || s.type == 8 /* no bits in the file */ || s.name >= names.size)
            continue;
        // At most 7 bytes are read, so the eighth stays zero and ends the text. That is enough to
        // tell ".rsrc" from a longer name such as ".rsrc2".
        char name[8] = {};
        const std::uint64_t avail = names.size - s.name;
        if (!file.Read(names.offset + s.name, name, static_cast<std::size_t>(std::min<std::uint64_t>(avail, 7))))
            continue;
        if (std::strcmp(name, ".rsrc") != 0 || s.size > kMaxSection)
            continue;
        std::vector<BYTE> bytes(static_cast<std::size_t>(s.size));
        // A section that runs past the end of the file counts as none, and no later section is
        // tried.
        if (!file.Read(s.offset, bytes.data(), bytes.size()))
            return {};
        return bytes;
    }
    return {};
}

// The version resource of the file; empty (with the last error set) when it has none.
std::vector<BYTE> ReadVersionResource(LPCWSTR fileName)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    const std::vector<BYTE> section = ReadResourceSection(platform::Utf16ToUtf8(fileName));
    const std::vector<platform::ResourceEntry> entries = platform::ParseResourceImage(section.data(), section.size());
    for (const platform::ResourceEntry& e : entries) {
        // Type 16 is RT_VERSION. The first entry with data wins, in the order the parser lists
        // them.
        if (!e.type.isText && e.type.id == 16 && e.size > 0)
            return std::vector<BYTE>(e.data, e.data + e.size);
    }
    // Every failure to find the resource ends here with the same error, whether the file cannot be
    // opened, is not ELF or holds no version.
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return {};
}

// One node of a version block: length, value length, type, key, value, children.
struct Node
{
    // Points into the caller's block and owns nothing; both offsets below count from here, not
    // from the start of the block.
    const BYTE* base = nullptr;
    std::size_t length = 0;
    // Counts UTF-16 units when type is 1, otherwise bytes.
    WORD valueLength = 0;
    WORD type = 0;
    std::u16string key;
    std::size_t valueOffset = 0;
    std::size_t childrenOffset = 0;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays.
std::size_t Align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

// Reads the node at base, where available is what is left of the enclosing node. On false, node
// may be partly filled and must not be used.
bool ReadNode(const BYTE* base, std::size_t available, Node& node)
{
    if (available < 6)
        return false;
    WORD length, valueLength, type;
    std::memcpy(&length, base, 2);
    std::memcpy(&valueLength, base + 2, 2);
    std::memcpy(&type, base + 4, 2);
    // The lower bound also keeps the sibling walk in VerQueryValueW moving: a length of zero would
    // leave it at the same child forever.
    if (length < 6 || length > available)
        return false;
    node.base = base;
    node.length = length;
    node.valueLength = valueLength;
    node.type = type;
    node.key.clear();
    std::size_t at = 6;
    for (;;) {
        // The key must find its terminating zero inside the node.
        if (at + 2 > length)
            return false;
        WORD unit;
        std::memcpy(&unit, base + at, 2);
        at += 2;
        if (unit == 0)
            break;
        node.key.push_back(static_cast<char16_t>(unit));
    }
    // For the key "VS_VERSION_INFO", 6 header bytes and 32 key bytes end at 38, so the value
    // starts at 40. A 52-byte value then puts the children at 92.
    node.valueOffset = Align4(at);
    const std::size_t valueBytes = type == 1 ? static_cast<std::size_t>(valueLength) * 2 : valueLength;
    if (node.valueOffset + valueBytes > length)
        return false;
    // Padding after the last value may be absent. A value ending at 90 in a 90-byte node would
    // round to 92, so the cut to 90 marks a node without children.
    node.childrenOffset = std::min<std::size_t>(Align4(node.valueOffset + valueBytes), length);
    return true;
}

// Folds only A to Z; other characters must match exactly.
bool SameKey(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

// Gives the full size of the resource, or 0 with the last error set. The handle is set to zero,
// and GetFileVersionInfoW ignores its own.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle)
{
    if (handle != nullptr)
        *handle = 0;
    try {
        return static_cast<DWORD>(ReadVersionResource(fileName).size());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

// Reads the file again, keeping nothing from the size call. A buffer that is too small gets the
// start of the block and the call still succeeds.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data)
{
    if (data == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        const std::vector<BYTE> block = ReadVersionResource(fileName);
        if (block.empty())
            return FALSE;
        const std::size_t n = std::min<std::size_t>(block.size(), size);
        std::memcpy(data, block.data(), n);
        if (n >= 2) {
            // The block's own length, cut to what was copied, bounds later queries.
            WORD length;
            std::memcpy(&length, data, 2);
            // An 800-byte block copied into 500 bytes gets the length 500, so a child reaching
            // past the cut is not found later.
            if (length > n) {
                length = static_cast<WORD>(n);
                std::memcpy(data, &length, 2);
            }
        }
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length)
{
    if (block == nullptr || subBlock == nullptr || value == nullptr)
        return FALSE;
    const auto* base = static_cast<const BYTE*>(block);
    WORD total;
    // No size is passed in, so the block's own first word is the bound.
    std::memcpy(&total, base, 2);
    Node node;
    if (!ReadNode(base, total, node))
        return FALSE;
    std::u16string_view path(subBlock);
    while (!path.empty()) {
        // Repeated backslashes count as one, and a path of backslashes alone selects the root.
        while (!path.empty() && path.front() == u'\\')
            path.remove_prefix(1);
        if (path.empty())
            break;
        const std::size_t end = path.find(u'\\');
        const std::u16string_view part = path.substr(0, end);
        // The rest keeps its leading backslash for the next round: "\VarFileInfo\Translation"
        // gives "VarFileInfo", then "\Translation".
        path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end);
        bool found = false;
        for (std::size_t at = node.childrenOffset; at < node.length;) {
            Node child;
            // Without a valid length the next sibling cannot be located, so the search stops here.
            if (!ReadNode(node.base + at, node.length - at, child))
                break;
            if (SameKey(child.key, part)) {
                // The loop's bounds come from node, so it must be left at once after this.
                node = child;
                found = true;
                break;
            }
            at = Align4(at + child.length);
        }
        if (!found)
            return FALSE;
    }
    if (node.valueLength == 0)
        return FALSE;
    if (node.key == u"VS_VERSION_INFO") {
        DWORD signature;
        // The root's value is handed out only as a complete fixed block with its signature.
        if (node.valueLength < sizeof(VS_FIXEDFILEINFO))
            return FALSE;
        std::memcpy(&signature, node.base + node.valueOffset, 4);
        if (signature != kFixedSignature)
            return FALSE;
    }
    *value = const_cast<BYTE*>(node.base + node.valueOffset);
    // In the node's own unit: the text "1.0" with its terminator gives 4, though it takes 8 bytes.
    if (length != nullptr)
        *length = node.valueLength;
    return TRUE;
}
