// What the registry answers: values come back with their type, length and bytes, queries follow
// the buffer rules, and every refusal has its Windows status code. The same cases run against
// the stand-in's store (in a scratch folder) and, in the Windows build, against the real registry
// of the test's own Wine prefix (RegistryScratch.h says which).
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryScratch.h"
#include "RegistryTestSupport.h"
#include "platform/WideText.h"

namespace {

class RegistryRules : public ::testing::Test
{
protected:
    RegistryScratch m_scratch;
};

// ---- Values come back as they were set ----

using RegistryValues = RegistryRules;

TEST_F(RegistryValues, KeepTypeLengthAndBytes)
{
    const std::vector<std::pair<WideString, Stored>> values = {
        {TEXT("Dword"), Dword(0x12345678)},
        {TEXT("DwordOfThree"), {REG_DWORD, {1, 2, 3}}},
        {TEXT("BinaryEmpty"), {REG_BINARY, {}}},
        {TEXT("Text"), Sz(TEXT("line"))},
        {TEXT("TextWithNewline"), Sz(TEXT("two\nlines"))},
        {TEXT("TextWithInnerZero"), {REG_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0}}},
        {TEXT("TextOddLength"), {REG_SZ, {0x61, 0, 0}}},
        {TEXT("TextLoneSurrogate"), {REG_SZ, {0x00, 0xD8, 0, 0}}},
        {TEXT("Multi"), {REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}}},
        {TEXT("UnknownType"), {0x12345678, {0xAB}}},
        {TEXT("Large"), {REG_BINARY, std::vector<BYTE>(100000, 0x5A)}},
        {TEXT("\u6587\u5b57"), Sz(TEXT("\U0001F600"))},
    };
    {
        const TestKey writer(KEY_WRITE);
        for (const auto& [name, value] : values)
            ASSERT_EQ(writer.Set(name.c_str(), value), ERROR_SUCCESS) << "set";
    }
    const TestKey reader(KEY_READ);
    for (const auto& [name, value] : values)
        EXPECT_EQ(reader.Query(name.c_str()), value);
}

TEST_F(RegistryValues, QueryFollowsTheBufferRules)
{
    const TestKey key(KEY_ALL_ACCESS);
    ASSERT_EQ(key.Set(TEXT("Eight"), {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}), ERROR_SUCCESS);
    ASSERT_EQ(key.Set(TEXT("Two"), {REG_BINARY, {9, 8}}), ERROR_SUCCESS);

    BYTE buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    // Too long for the buffer: the needed size, and the buffer is left alone.
    EXPECT_EQ(RegQueryValueExW(key.Get(), TEXT("Eight"), nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 4), std::vector<BYTE>(4, 0xEE));

    // Shorter than the buffer: only its bytes are written, and its size is told.
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key.Get(), TEXT("two"), nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 4), (std::vector<BYTE>{9, 8, 0xEE, 0xEE}));

    // No buffer: type and size only.
    size = 0;
    EXPECT_EQ(RegQueryValueExW(key.Get(), TEXT("Eight"), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);

    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key.Get(), TEXT("Missing"), nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key.Get(), nullptr, nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
}

// ---- Status codes ----

HKEY g_key = nullptr;

LONG Create(HKEY parent, LPCWSTR path, DWORD reserved, DWORD options, REGSAM access)
{
    const LONG status = RegCreateKeyExW(parent, path, reserved, nullptr, options, access, nullptr, &g_key, nullptr);
    if (status == ERROR_SUCCESS)
        RegCloseKey(g_key);
    return status;
}

TEST_F(RegistryRules, AnswersWithWindowsStatusCodes)
{
    EXPECT_EQ(Create(reinterpret_cast<HKEY>(std::uintptr_t{0x12345}), TEXT("X"), 0, 0, KEY_READ), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Create(nullptr, TEXT("X"), 0, 0, KEY_READ), ERROR_INVALID_HANDLE);

    // The rights asked for at open are the rights the handle has.
    const TestKey reader(KEY_READ);
    const TestKey writer(KEY_WRITE);
    Stored value;
    EXPECT_EQ(reader.Set(TEXT("V"), Dword(1)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(writer.Set(TEXT("V"), Dword(1)), ERROR_SUCCESS);
    EXPECT_EQ(writer.Query(TEXT("V"), value), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reader.Query(TEXT("V"), value), ERROR_SUCCESS);
    DWORD reserved = 0;
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(reader.Get(), TEXT("V"), &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    BYTE buffer[4];
    EXPECT_EQ(RegQueryValueExW(reader.Get(), TEXT("V"), nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);

    // A closed handle is dead for good.
    HKEY closed = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, 0, KEY_READ, nullptr, &closed, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(closed, TEXT("V"), nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExW(closed, TEXT("V"), 0, REG_DWORD, buffer, 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

// Creating a child needs KEY_CREATE_SUB_KEY on the parent's handle; opening one does not. Wine 8
// creates it under a read-only handle too, so the Windows build's run under Wine leaves this out.
TEST_F(RegistryRules, CreatingAChildNeedsTheRightOnTheParent)
{
    const TestKey reader(KEY_READ);
    const TestKey writer(KEY_WRITE);
    EXPECT_EQ(Create(reader.Get(), TEXT("NewChild"), 0, 0, KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Create(writer.Get(), TEXT("NewChild"), 0, 0, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(Create(reader.Get(), TEXT("NewChild"), 0, 0, KEY_READ), ERROR_SUCCESS);
}

// The stand-in refuses, with ERROR_INVALID_PARAMETER, calls that the real registry (Wine's,
// checked) takes or answers otherwise: a reserved word or options other than 0 (Windows makes a
// volatile key for REG_OPTION_VOLATILE), an empty path element (Wine: ERROR_BAD_PATHNAME), a
// leading separator, control characters in key and value names, a key name over 255 characters,
// no place for the handle (Wine writes through the null pointer), a value of 4 bytes at a null
// address (Wine: ERROR_NOACCESS).
using RegistryRulesStandIn = RegistryRules;

TEST_F(RegistryRulesStandIn, RefusesMoreThanWindows)
{
    EXPECT_EQ(Create(HKEY_CURRENT_USER, kOptionsKey, 1, 0, KEY_READ), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, kOptionsKey, 0, 1, KEY_READ), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, TEXT("Software\\\\Twice"), 0, 0, KEY_READ), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, TEXT("\\Leading"), 0, 0, KEY_READ), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, TEXT("Control\nCharacter"), 0, 0, KEY_READ), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, WideString(256, TEXT('k')).c_str(), 0, 0, KEY_READ), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, 0, KEY_READ, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    const TestKey writer(KEY_WRITE);
    EXPECT_EQ(writer.Set(TEXT("Bad\x01Name"), Dword(1)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(writer.Get(), TEXT("V"), 1, REG_DWORD, nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(writer.Get(), TEXT("V"), 0, REG_DWORD, nullptr, 4), ERROR_INVALID_PARAMETER);
}

} // namespace
