// SPDX-License-Identifier: GPL-3.0-or-later
// snapdeck-cmd: sends one command to a running Snapdeck and prints its reply.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/paths.h"
#include "platform/port/command_port.h"
#include "platform/port/commands.h"
#include "platform/port/interval_run.h"
#include "platform/port/port_client.h"
#include "platform/port/port_text.h"

namespace {

constexpr char kUsage[] =
    "usage: snapdeck-cmd [-t SECONDS] COMMAND [ARGUMENT...]\n"
    "       snapdeck-cmd [-t SECONDS] --every SECONDS [--count N] [--for DURATION]\n"
    "                    [--stop-on-error] [--catch-up] TakeShoot PICTURE\n"
    "       snapdeck-cmd [-t SECONDS] --bracket 3|5|7 [--step N] TakeShoot PICTURE\n";

constexpr char kHelp[] =
    "Sends one command to the running Snapdeck and prints its reply.\n"
    "\n"
    "  -t SECONDS  give up after this long; without it, wait as long as\n"
    "              Snapdeck runs (a command waits its turn behind others)\n"
    "  --help      show this text\n"
    "\n"
    "Interval shooting (TakeShoot only):\n"
    "  --every SECONDS    take a picture every SECONDS (decimals allowed),\n"
    "                     start to start, never two at a time; the camera\n"
    "                     stays in shooting mode for the whole run\n"
    "  --count N          stop after N pictures\n"
    "  --for DURATION     stop after DURATION: 90s, 10m, 2h or plain seconds\n"
    "  --stop-on-error    stop at the first failed picture (without it the\n"
    "                     run goes on and ends with status 5)\n"
    "  --catch-up         take the slots a slow picture missed at once, one\n"
    "                     after the other (without it they are skipped and\n"
    "                     reported, so the pictures keep to the schedule)\n"
    "  Without --count and --for it runs until Ctrl-C or SIGTERM, which end it\n"
    "  after the current picture; a second Ctrl-C ends it at once. On a\n"
    "  terminal one progress line is redrawn in place, otherwise one line is\n"
    "  printed per picture. -t applies to each picture.\n"
    "\n"
    "Exposure bracketing (TakeShoot only):\n"
    "  --bracket COUNT    take 3, 5 or 7 pictures at the camera's own exposure-\n"
    "                     compensation values around the current one, in the\n"
    "                     order the camera lists them, and set the current\n"
    "                     value back afterwards (also after a failure); the\n"
    "                     name needs %n. The reply names each file.\n"
    "  --step N           N of the camera's values between pictures (1, the\n"
    "                     default, is the camera's smallest step)\n"
    "\n"
    "Commands:\n"
    "  TakeShoot PICTURE  take a picture into PICTURE (a relative name is taken\n"
    "                     from the current directory, RAM:name is Snapdeck's\n"
    "                     RAM directory). With the camera idle it enters\n"
    "                     shooting mode, waits 1.5 s, captures and leaves;\n"
    "                     while the remote window or a Hold keeps the camera\n"
    "                     in shooting mode it only captures.\n"
    "  Hold SECONDS       keep the camera in shooting mode for a series of\n"
    "                     TakeShoots: entered now (unless it is already), and\n"
    "                     left once SECONDS pass without a Hold or TakeShoot,\n"
    "                     or at Hold 0 (never while the remote window is\n"
    "                     open). --every does this for you.\n"
    "  Bracket PICTURE COUNT=n STEP=n  what --bracket sends\n"
    "  QUIT, HIDE, SHOW\n"
    "\n"
    "Exit status:\n"
    "   0  the command ran and succeeded (TakeShoot: the picture is saved;\n"
    "      --every: every picture is saved)\n"
    "   5  it ran and failed (Snapdeck's log says why; --every: a picture\n"
    "      failed)\n"
    "  10  Snapdeck refused it (unknown command, missing or bad argument,\n"
    "      line too long); nothing ran\n"
    "  20  no Snapdeck answered (not running, or it ended without a reply;\n"
    "      --every: it went away during the run)\n"
    "  30  timed out before the command started; it was withdrawn and\n"
    "      will not run\n"
    "  31  timed out after the command started; it goes on, and Snapdeck's\n"
    "      log tells how it ended (--every: no picture failed, and one or\n"
    "      more timed out this way)\n";

volatile sig_atomic_t g_stopping = 0;
volatile sig_atomic_t g_shooting = 0;

// The first Ctrl-C (or SIGTERM) lets the current picture finish; the second
// ends at once, the way a signal ends a program.
void OnStopSignal(int sig) {
    if (!g_stopping) {
        g_stopping = 1;
        platform::port::RequestIntervalStop();
        if (g_shooting) {
            static const char kNote[] = "\nsnapdeck-cmd: stopping after this picture (a second Ctrl-C stops at once)\n";
            [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kNote, sizeof kNote - 1);
        }
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// The PICTURE argument as the user gave it, made absolute, for the display.
std::string PictureName(const std::vector<std::string>& words, const std::string& cwd) {
    using namespace platform::port;
    if (words.size() < 2) return {};
    std::string name = words[1];
    const std::string keyword = std::string(kTakeShoot.fileKeyword) + "=";
    if (name.size() > keyword.size() && EqualNoCase(std::string_view(name).substr(0, keyword.size()), keyword))
        name.erase(0, keyword.size());
    return platform::files::MakeAbsolute(name, cwd);
}

int RunEvery(const platform::port::IntervalPlan& plan, const std::string& path, const std::string& line,
             int timeoutMs) {
    using namespace platform::port;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait ends at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    SteadyIntervalClock clock;
    ConsoleIntervalReport report(stdout, isatty(STDOUT_FILENO) == 1, plan.count);
    const IntervalSummary summary =
        RunPortInterval(plan, clock, path, line, timeoutMs, &report, [](bool on) { g_shooting = on ? 1 : 0; });
    if (summary.end == IntervalEnd::NoPort)
        std::fprintf(stderr, "snapdeck-cmd: %s%s%s\n",
                     summary.taken ? "Snapdeck no longer answers" : "no Snapdeck port answered",
                     summary.error.empty() ? "" : ": ", summary.error.c_str());
    return summary.exit;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace platform::port;
    // A reader that goes away (snapdeck-cmd ... | true) must not turn a
    // command's result into a signal death.
    signal(SIGPIPE, SIG_IGN);

    int first = 1;
    int timeoutMs = -1;
    if (first < argc && (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    // A wrong command line is refused here, before any port is asked, so
    // its status does not depend on whether Snapdeck runs.
    auto usage = [](const std::string& why = {}) {
        if (!why.empty()) std::fprintf(stderr, "snapdeck-cmd: %s\n", why.c_str());
        std::fputs(kUsage, stderr);
        return kExitRefused;
    };
    IntervalPlan plan;
    bool interval = false, intervalOnly = false;
    std::optional<int> bracket, step;
    // Options come before the command; the first other word is the command.
    while (first < argc) {
        const std::string_view option = argv[first];
        const char* value = first + 1 < argc ? argv[first + 1] : nullptr;
        auto bad = [&] {
            return usage(std::string(option) + (value ? ": bad value " + std::string(value) : " needs a value"));
        };
        if (option == "-t") {
            char* end = nullptr;
            const long seconds = value ? std::strtol(value, &end, 10) : -1;
            if (!end || *end || end == value || seconds < 0 || seconds > INT_MAX / 1000) return bad();
            timeoutMs = int(seconds * 1000);
        } else if (option == "--every") {
            const std::optional<IntervalSpan> every = value ? ParseSeconds(value) : std::nullopt;
            if (!every) return bad();
            plan.every = *every;
            interval = true;
        } else if (option == "--count") {
            const std::optional<int> count = value ? ParseCount(value) : std::nullopt;
            if (!count) return bad();
            plan.count = *count;
            intervalOnly = true;
        } else if (option == "--for") {
            const std::optional<IntervalSpan> duration = value ? ParseDuration(value) : std::nullopt;
            if (!duration) return bad();
            plan.duration = *duration;
            intervalOnly = true;
        } else if (option == "--bracket" || option == "--step") {
            const std::optional<int> n = value ? ParseCount(value) : std::nullopt;
            if (!n) return bad();
            (option == "--bracket" ? bracket : step) = *n;
        } else if (option == "--stop-on-error" || option == "--catch-up") {
            (option == "--catch-up" ? plan.catchUp : plan.stopOnError) = true;
            intervalOnly = true;
            first += 1;
            continue;
        } else if (option.size() > 1 && option[0] == '-') {
            // No command starts with a dash.
            return usage("unknown option " + std::string(option));
        } else {
            break;
        }
        first += 2;
    }
    if (first >= argc) return usage();
    if (intervalOnly && !interval) return usage("--count, --for, --stop-on-error and --catch-up need --every");
    std::vector<std::string> words(argv + first, argv + argc);
    if (interval && !EqualNoCase(words[0], kTakeShoot.name)) return usage("--every takes TakeShoot only");
    if (step && !bracket) return usage("--step needs --bracket");
    if (bracket) {
        if (interval || words.size() != 2 || !EqualNoCase(words[0], kTakeShoot.name))
            return usage("--bracket takes TakeShoot PICTURE only, without --every");
        // The port's Bracket command with the TakeShoot's picture.
        words[0] = kBracket.name;
        words.push_back("COUNT=" + std::to_string(*bracket));
        if (step) words.push_back("STEP=" + std::to_string(*step));
    }
    if (const std::string why = CheckArguments(words); !why.empty()) return usage(words[0] + ": " + why);

    std::vector<char> cwd(PATH_MAX + 1);
    if (!getcwd(cwd.data(), cwd.size())) {
        // A relative file name would land in the program's directory.
        std::fprintf(stderr, "snapdeck-cmd: no working directory: %s\n", std::strerror(errno));
        return kExitRefused;
    }
    const std::string line = BuildCommandLine(words, cwd.data());

    const std::string path = PortPath(kPortBaseName, false);
    if (interval) {
        plan.picture = PictureName(words, cwd.data());
        return RunEvery(plan, path, line, timeoutMs);
    }
    std::string reply, error;
    const Delivery delivery = path.empty() ? Delivery::NoPort : Deliver(path, line, timeoutMs, &reply, &error);
    switch (delivery) {
    case Delivery::Replied:
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);  // a closed output changes nothing
        break;
    case Delivery::NoPort:
        std::fprintf(stderr, "snapdeck-cmd: no Snapdeck port answered%s%s\n", error.empty() ? "" : ": ", error.c_str());
        break;
    case Delivery::TimedOut:
        std::fputs("snapdeck-cmd: timed out; the command did not start and will not run\n", stderr);
        break;
    case Delivery::Started:
        std::fputs("snapdeck-cmd: timed out; the command has started and goes on (see Snapdeck's log)\n", stderr);
        break;
    }
    return ExitCodeFor(delivery, reply);
}
