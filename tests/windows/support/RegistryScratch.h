// The real registry for one test: the test's key tree is removed before and after (the registry is
// that of the tests' own Wine prefix, or of the user running them on Windows).
#pragma once
#include <windows.h>

class RegistryScratch
{
public:
    RegistryScratch() { Clear(); }
    ~RegistryScratch() { Clear(); }
    RegistryScratch(const RegistryScratch&) = delete;
    RegistryScratch& operator=(const RegistryScratch&) = delete;

private:
    static void Clear()
    {
        for (const wchar_t* key : {L"Software\\Quelbrin Systems", L"Software\\Other", L"Software\\Twice"})
            RegDeleteTreeW(HKEY_CURRENT_USER, key);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quelbrin Systems");
    }
};
