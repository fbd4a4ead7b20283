/*
 * Collects debug lines and makes scratch pixel files for the DIB tests. The listener finds its
 * object through the context pointer, and it shares a mutex with the reader, which returns a copy
 * of the list. Scratch files come back with their handle still open.
 */
#include "DIBTestSupport.h"

#include <gtest/gtest.h>

#include "platform/FileMapping.h"

std::vector<WideString> DebugLineCapture::Lines() const
{
    const platform::MutexLock lock(m_mutex);
    return m_lines;
}

void DebugLineCapture::Listen(void* context, LPCWSTR text)
{
    auto* self = static_cast<DebugLineCapture*>(context);
    const platform::MutexLock lock(self->m_mutex);
    self->m_lines.emplace_back(text);
}

// Each char is widened on its own, so only ASCII text converts correctly.
WideString ToUtf16(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

TemporaryPixelFile MakeTemporaryPixelFile(const std::string& tag, std::size_t bytes)
{
    TemporaryPixelFile result;
    result.path = std::filesystem::temp_directory_path() /
                  ("glyphora-dib-" + std::to_string(TestProcessId()) + "-" + tag + ".pixels");
    result.widePath = ToUtf16(result.path.string());
    result.file = CreateFileW(result.widePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
    EXPECT_NE(result.file, INVALID_HANDLE_VALUE);
    std::string content(bytes, '\0');
    // Byte i holds i % 251, so byte 256 holds 5.
    for (std::size_t i = 0; i < bytes; ++i)
        content[i] = static_cast<char>(i % 251);
    DWORD written = 0;
    EXPECT_EQ(WriteFile(result.file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr), TRUE);
    return result;
}
