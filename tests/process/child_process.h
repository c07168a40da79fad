#pragma once
// Starting the built program for a test: a chosen environment, output
// collected from a pipe or a pseudo-terminal, and waits that end at a
// deadline instead of hanging the suite.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ChildOptions {
    std::vector<std::string> argv;
    std::map<std::string, std::string> set;   // added to the test's environment
    std::vector<std::string> unset;           // removed from it
    bool terminal = false;                    // stdout/stderr on a pseudo-terminal
    std::string cwd;                          // where it runs; the test's own when empty
};

class Child {
public:
    explicit Child(const ChildOptions& options);
    ~Child();  // kills a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit code, or nothing when the child did not end in time (or
    // died of a signal: then -signal).
    std::optional<int> wait(int timeoutMs);
    // Everything it has written so far.
    const std::string& output();

private:
    void drain();
    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_done = false;
    int m_status = 0;
    std::string m_output;
};

// Runs a command to its end (at most timeoutMs); nothing on a time-out.
std::optional<int> RunToEnd(const ChildOptions& options, int timeoutMs, std::string* output = nullptr);

// A private directory tree for one program run, removed again at the end:
// a runtime directory (0700, for the command port), a settings store, the
// RAM: directory and the virtual camera's trace file. Tests that each have
// their own can run in parallel.
class ProgramDirs {
public:
    ProgramDirs();
    ~ProgramDirs();
    ProgramDirs(const ProgramDirs&) = delete;
    ProgramDirs& operator=(const ProgramDirs&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path ram() const { return m_root / "ram"; }
    std::filesystem::path trace() const { return m_root / "trace.txt"; }
    // XDG_RUNTIME_DIR, XDG_CONFIG_HOME, SNAPDECK_RAM, SNAPDECK_VIRTUAL_TRACE
    // and the offscreen Qt platform.
    std::map<std::string, std::string> environment() const;
    // How often the trace holds the text so far.
    int traceCount(const std::string& what) const;
    // The camera has answered OpenSession.
    bool sessionOpen() const { return traceCount("send RESP 0x2001 tid=0") > 0; }

    // snapdeck on the virtual camera with these directories, extra added to
    // its environment.
    ChildOptions program(const std::map<std::string, std::string>& extra = {}) const;
    // snapdeck-cmd with the same environment.
    ChildOptions command(std::vector<std::string> words, const std::map<std::string, std::string>& extra = {}) const;

private:
    std::filesystem::path m_root;
};

// The whole file as it is on disk; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Polls every 20 ms until the condition holds; false once timeoutMs passed.
bool Eventually(const std::function<bool()>& condition, int timeoutMs = 20000);
