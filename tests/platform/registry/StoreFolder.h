// A fresh, empty config folder for one test: XDG_CONFIG_HOME points into a new temporary folder
// until the object goes, so no test ever sees or changes the user's real store.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

class StoreFolder
{
public:
    StoreFolder() : m_oldConfig(Get("XDG_CONFIG_HOME")), m_oldHome(Get("HOME"))
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/glyphora-store-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_root = pattern;
        ::setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
        // Also keeps the fallback to ~/.config inside the test's folder.
        ::setenv("HOME", (m_root + "/home").c_str(), 1);
    }

    ~StoreFolder()
    {
        Restore("XDG_CONFIG_HOME", m_oldConfig);
        Restore("HOME", m_oldHome);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    StoreFolder(const StoreFolder&) = delete;
    StoreFolder& operator=(const StoreFolder&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Config() const { return m_root + "/config"; }
    std::string Folder() const { return Config() + "/glyphora"; }
    std::string StorePath() const { return Folder() + "/current-user.reg"; }
    std::string DamagedPath() const { return Folder() + "/current-user.reg.bad"; }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string ReadStore() const { return ReadFile(StorePath()); }

    // Puts a store in place as a user or another program would have left it.
    void WriteStore(const std::string& text) const
    {
        std::filesystem::create_directories(Folder());
        ::chmod(Folder().c_str(), 0700);
        std::ofstream(StorePath(), std::ios::binary | std::ios::trunc) << text;
    }

    // Names in the store's folder other than the store, its lock and the copy of a damaged store.
    std::vector<std::string> StrayFiles() const
    {
        std::vector<std::string> stray;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(Folder(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name != "current-user.reg" && name != "current-user.reg.lock" && name != "current-user.reg.bad")
                stray.push_back(name);
        }
        return stray;
    }

private:
    static std::optional<std::string> Get(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> m_oldConfig;
    std::optional<std::string> m_oldHome;
    std::string m_root;
};
