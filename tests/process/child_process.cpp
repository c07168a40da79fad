/*
 * Starts a program as a child process, gathers what it writes into one string and waits for its
 * end against a deadline. The options pass through a fork to execChild, while the parent keeps one
 * non-blocking descriptor for reading. Both wait and output empty that descriptor through drain,
 * so a talkative child keeps going while it is waited for. ProgramDirs supplies options whose
 * environment points into its own temporary directory.
 */
#include "child_process.h"

#include "clean_env.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {
constexpr int kPollMs = 10;

// Must not return, or a second copy of the test would carry on in the child. _exit also skips the
// exit handlers and stdio buffers inherited from the test.
[[noreturn]] void execChild(const ChildOptions& o) {
    ClearProgramEnvironment();
    for (const auto& name : o.unset) unsetenv(name.c_str());
    // Comes after the unsetting, so a name in both lists ends up set.
    for (const auto& [name, value] : o.set) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
}
}  // namespace

Child::Child(const ChildOptions& options) {
    if (options.terminal) {
        m_pid = forkpty(&m_fd, nullptr, nullptr, nullptr);
        if (m_pid == 0) execChild(options);
    } else {
        int fds[2];
        // The close-on-exec flag drops both pipe ends at execv; the dup2 copies don't inherit it
        // and stay open.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            execChild(options);
        }
        // While the parent held a write end, read could never report end of file.
        close(fds[1]);
        m_fd = fds[0];
    }
    if (m_fd >= 0) fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
    // Once m_done is set the child has been reaped and its pid may belong to another process.
    if (m_pid > 0 && !m_done) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) close(m_fd);
}

void Child::drain() {
    if (m_fd < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(m_fd, buf, sizeof buf);
        if (n > 0) m_output.append(buf, size_t(n));
        else break;
    }
}

const std::string& Child::output() {
    drain();
    return m_output;
}

std::optional<int> Child::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_done) {
        // A child blocked on a full pipe would never exit, so each round empties it first.
        drain();
        pid_t r = waitpid(m_pid, &m_status, WNOHANG);
        if (r == m_pid) {
            m_done = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Sleeps up to 10 ms but wakes early on output; without a descriptor it is a plain sleep.
        pollfd p = {m_fd, POLLIN, 0};
        poll(&p, m_fd >= 0 ? 1 : 0, kPollMs);
    }
    // Fetches what was written between the last drain and the exit.
    drain();
    // Exit code 3 gives 3; death by SIGTERM gives -15.
    if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
    if (WIFSIGNALED(m_status)) return -WTERMSIG(m_status);
    return std::nullopt;
}

std::optional<int> RunToEnd(const ChildOptions& options, int timeoutMs, std::string* output) {
    Child child(options);
    auto code = child.wait(timeoutMs);
    // Filled after a time-out too, with the output so far; the destructor then kills the child.
    if (output) *output = child.output();
    return code;
}

ProgramDirs::ProgramDirs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "snapdeck-process-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    m_root = pattern;
    for (const char* sub : {"run", "config", "ram"}) std::filesystem::create_directories(m_root / sub);
    std::filesystem::permissions(m_root / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

ProgramDirs::~ProgramDirs() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

std::map<std::string, std::string> ProgramDirs::environment() const {
    return {
        {"XDG_RUNTIME_DIR", (m_root / "run").string()},
        {"XDG_CONFIG_HOME", (m_root / "config").string()},
        {"SNAPDECK_RAM", ram().string()},
        {"SNAPDECK_VIRTUAL_TRACE", trace().string()},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
}

ChildOptions ProgramDirs::program(const std::map<std::string, std::string>& extra) const {
    ChildOptions o;
    o.argv = {SNAPDECK_BIN};
    o.set = environment();
    o.set["SNAPDECK_USB"] = "virtual";
    // Applied last, so extra can override any default above.
    for (const auto& [k, v] : extra) o.set[k] = v;
    return o;
}

ChildOptions ProgramDirs::command(std::vector<std::string> words, const std::map<std::string, std::string>& extra) const {
    ChildOptions o = program(extra);
    words.insert(words.begin(), SNAPDECK_CMD_BIN);
    o.argv = std::move(words);
    return o;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Eventually(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tested before the deadline, so a timeout of 0 still checks once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int ProgramDirs::traceCount(const std::string& what) const {
    const std::string t = ReadFile(trace());
    int n = 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
}
