// Conversion failures and size queries, as Windows answers them (the Windows build runs these
// against the real calls).
#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/TextConversion.h"

namespace {

TEST(TextConversion, FailuresReportZeroAndAReason)
{
    WCHAR out[4];
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "too long", -1, out, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", -1, out, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
    EXPECT_EQ(0, MultiByteToWideChar(12345, 0, "x", -1, out, 4)) << "unknown code page";
    EXPECT_EQ(3, MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0)) << "size query";
}

} // namespace
