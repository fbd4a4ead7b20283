#include "loader/ModuleRegistry.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace platform {
namespace {

std::string AbsolutePath(const char* path)
{
    if (path == nullptr || *path == '\0') {
        char buffer[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

} // namespace

ModuleRegistry& ModuleRegistry::Instance()
{
    static ModuleRegistry* registry = new ModuleRegistry; // deliberately never destroyed
    return *registry;
}

HINSTANCE ModuleRegistry::Attach(const void* addressInModule, const void* resources, std::size_t size)
{
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || info.dli_fbase == nullptr)
        return nullptr;
    auto record = std::make_unique<ModuleRecord>();
    record->instance = static_cast<HINSTANCE>(info.dli_fbase);
    record->path = Utf8ToUtf16(AbsolutePath(info.dli_fname));
    record->resources = ParseResourceImage(static_cast<const BYTE*>(resources), size);
    std::lock_guard lock(m_mutex);
    m_live.push_back(std::move(record));
    return m_live.back()->instance;
}

void ModuleRegistry::Detach(HINSTANCE instance)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_live.begin(); it != m_live.end(); ++it) {
        if ((*it)->instance == instance) {
            // The module's resource bytes go with its code: forget them, keep the record's memory.
            (*it)->resources.clear();
            (*it)->instance = nullptr;
            m_retired.push_back(std::move(*it));
            m_live.erase(it);
            return;
        }
    }
}

const ModuleRecord* ModuleRegistry::Find(HINSTANCE instance) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& record : m_live) {
        if (record->instance == instance)
            return record.get();
    }
    return nullptr;
}

std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        unsigned cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xF4) {
            const std::size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (i + need <= n) {
                unsigned v = c & (0xFFu >> (need + 1));
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    if ((s[i + k] & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (s[i + k] & 0x3Fu);
                }
                const unsigned minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace platform
