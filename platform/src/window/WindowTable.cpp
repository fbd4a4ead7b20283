/*
 * Keeps the map from handles to live windows, and creates the desktop on first use. A handle is
 * the address of its window object. FindWindow shares ownership, so a window it returned outlives
 * a later Unregister for as long as the caller holds it. One mutex guards the map, not the
 * windows' fields.
 */
#include "window/WindowTable.h"

#include <unordered_map>

#include "platform/ThreadSafety.h"

namespace platform::window {
namespace {

struct Table
{
    Mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<Window>> live GUARDED_BY(mutex);
};

Table& TheTable()
{
    static Table* table = new Table;
    return *table;
}

// Folds A to Z only; other letters must match exactly.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

} // namespace

void Register(const std::shared_ptr<Window>& window)
{
    window->handle = reinterpret_cast<HWND>(window.get());
    Table& t = TheTable();
    const MutexLock lock(t.mutex);
    t.live[window->handle] = window;
}

void Unregister(HWND handle)
{
    // Declared before the lock, so it is destroyed after the mutex is released.
    std::shared_ptr<Window> gone; // released outside the lock
    Table& t = TheTable();
    const MutexLock lock(t.mutex);
    auto it = t.live.find(handle);
    if (it != t.live.end()) {
        gone = std::move(it->second);
        t.live.erase(it);
    }
}

std::shared_ptr<Window> FindWindow(HWND handle)
{
    if (handle == nullptr)
        return nullptr;
    Table& t = TheTable();
    const MutexLock lock(t.mutex);
    auto it = t.live.find(handle);
    return it == t.live.end() ? nullptr : it->second;
}

Window& Desktop()
{
    static const std::shared_ptr<Window> desktop = [] {
        auto w = std::make_shared<Window>();
        Register(w);
        return w;
    }();
    return *desktop;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

} // namespace platform::window
