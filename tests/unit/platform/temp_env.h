// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private temporary directory and environment variables that are put back
// when the test ends.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// Gives a test its own directory tree and points environment variables into it, undoing both in
// destructors. IsolatedEnv joins the two helpers: its TempDir creates the root first, then its
// ScopedEnv records the old values before changing them. Members are destroyed in reverse order,
// so the variables are restored before the directory is removed.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "snapdeck-test-XXXXXX").string();
        // mkdtemp replaces the Xs in place, so pattern then holds the real path. On failure m_path
        // stays empty and the destructor removes nothing.
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class ScopedEnv {
public:
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void set(const char* name, const std::string& value) {
        save(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        save(name);
        unsetenv(name);
    }

private:
    void save(const char* name) {
        // Only the first call for a name saves its value; a second set() would otherwise record
        // the test's own value as the original.
        if (m_saved.count(name)) return;
        const char* old = std::getenv(name);
        // nullopt records that the variable did not exist, so the destructor unsets it instead of
        // leaving it empty.
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Runtime, RAM and temporary locations all inside one fresh directory:
// XDG_RUNTIME_DIR is <root>/run, TMPDIR <root>/tmp, SNAPDECK_RAM unset.
class IsolatedEnv {
public:
    IsolatedEnv() {
        std::filesystem::create_directory(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);  // as a desktop makes it
        std::filesystem::create_directory(tmp());
        m_env.set("XDG_RUNTIME_DIR", runtime());
        m_env.set("TMPDIR", tmp());
        m_env.unset("SNAPDECK_RAM");
    }
    std::string runtime() const { return m_root.path() + "/run"; }
    std::string tmp() const { return m_root.path() + "/tmp"; }
    const std::string& root() const { return m_root.path(); }
    ScopedEnv& env() { return m_env; }

private:
    TempDir m_root;
    ScopedEnv m_env;
};

inline bool TouchFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fclose(f);
    return true;
}
