/*
 * Small helpers over null-terminated wide text.
 */
#include "platform/PathText.h"

LPWSTR PathFindExtensionW(LPCWSTR path)
{
    if (path == nullptr)
        return nullptr;
    LPCWSTR dot = nullptr;
    LPCWSTR at = path;
    for (; *at != 0; ++at) {
        if (*at == u'/' || *at == u'\\')
            dot = nullptr; // a dot in a folder's name is no extension
        else if (*at == u'.')
            dot = at;
    }
    // Without an extension this is the path's terminator, not null: "a/b.txt" gives ".txt",
    // "a.b/c" the empty end.
    return const_cast<LPWSTR>(dot ? dot : at);
}

LPWSTR lstrcpyW(LPWSTR target, LPCWSTR source)
{
    if (target == nullptr || source == nullptr)
        return nullptr;
    LPWSTR out = target;
    // The caller must give target room for the text and its terminator.
    while ((*out++ = *source++) != 0) {
    }
    return target;
}

INT lstrlenW(LPCWSTR text)
{
    INT n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}
