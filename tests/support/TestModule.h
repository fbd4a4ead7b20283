// The built module as the tests meet it: loaded afresh through the host's loader, with the test
// process's configuration kept in a scratch folder, and images opened through its exports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "PlugInModule.h"

// The module at the path the build gave the tests; unloaded when the object goes. Its exports are
// members of their own (null when the module did not load).
class TestModule : public glyphora::host::PlugInExports
{
public:
    TestModule();
    ~TestModule();
    TestModule(const TestModule&) = delete;
    TestModule& operator=(const TestModule&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    const std::string& Error() const { return m_error; }
    void* Symbol(const char* name) const { return m_module ? m_module->Symbol(name) : nullptr; }
    static const char* Path();

private:
    std::unique_ptr<glyphora::host::PlugInModule> m_module;
    std::string m_error;
};

// An image opened through the exports from bytes in memory, optionally under a file name; closed
// when it goes. The bytes outlive the open call.
class HostImage
{
public:
    HostImage(const TestModule& module, std::string bytes, const std::u16string& fileName = {});
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;

    std::int32_t OpenResult() const { return m_result; }
    DecodeImg* Handle() const { return m_image.Get(); }

private:
    std::string m_bytes;
    std::u16string m_name;
    std::int32_t m_result = 0;
    glyphora::host::OpenedImage m_image;
};

// Frees a decoded page's block as a host does: a fixed block is a plain malloc block here.
inline void FreeDecodedBlock(void* block) { std::free(block); }

// Reads a field of a host record by its byte offset, as a separately built host would.
template <typename T>
T FieldAt(const void* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}
