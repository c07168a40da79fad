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

#include "main/cmd_plain.h"
#include "platform/files/paths.h"
#include "platform/port/command_port.h"
#include "platform/port/commands.h"
#include "platform/port/interval_run.h"
#include "platform/port/port_client.h"
#include "platform/port/port_name.h"
#include "platform/port/port_text.h"

namespace {

// Turns one command line into a request line, delivers it to a port and maps the outcome to an
// exit status. main reads the options into Options, lets TranslatePlain and CheckCommand settle
// the command's words, and builds the line and the port's path before anything is sent. From there
// RunEvery repeats the line on a schedule, with signal handlers that let a picture finish, while
// SendOnce delivers it once and prints the reply. Refused words go through Usage, whose status the
// reading functions hand back; -1 from them means go on.
constexpr char kUsage[] =
    "usage: snapdeck-cmd [-t SECONDS] [--serial SERIAL] [--json] COMMAND [ARGUMENT...]\n"
    "       snapdeck-cmd [-t SECONDS] [--json] get NAME | set NAME VALUE | settings\n"
    "                    | frame FILE | status | record start FILE | record stop\n"
    "       snapdeck-cmd [-t SECONDS] --every SECONDS [--count N] [--for DURATION]\n"
    "                    [--stop-on-error] [--catch-up] TakeShoot PICTURE\n"
    "       snapdeck-cmd [-t SECONDS] --bracket 3|5|7 [--step N] TakeShoot PICTURE\n";

constexpr char kHelp[] =
    "Sends one command to the running Snapdeck and prints its reply.\n"
    "\n"
    "  -t SECONDS  give up after this long; without it, wait as long as\n"
    "              Snapdeck runs (a command waits its turn behind others)\n"
    "  --serial SERIAL  send it to the Snapdeck that serves the camera with\n"
    "              this serial number (snapdeck --headless --serial SERIAL)\n"
    "  --json      print the reply as JSON, for programs (also a failure's,\n"
    "              and a refused command line's); not with --every\n"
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
    "Camera settings, frames, state and recordings (plain words; the port's\n"
    "command in brackets prints its reply line as it is):\n"
    "  get NAME           the setting's value as the property list writes it\n"
    "                     (get \"ISO Speed\" prints ISO 400); NAME is the\n"
    "                     setting's name in any case or its code (0xD01C)\n"
    "                     [GetSetting NAME]\n"
    "  set NAME VALUE     sets it to one of its values (400 or \"ISO 400\", any\n"
    "                     case; Unix Time takes now, Camera Owner any text) and\n"
    "                     prints what the camera then holds; a value the\n"
    "                     camera does not offer is refused (5), one no camera\n"
    "                     has (10) [SetSetting NAME VALUE]\n"
    "  settings           every setting the camera has: value and choices\n"
    "                     [Settings: words name, value, rw|ro, choices a|b|c]\n"
    "                     The three enter shooting mode as TakeShoot does\n"
    "                     (the camera lists most settings only there); a Hold\n"
    "                     or the remote window keeps it.\n"
    "  frame FILE         the viewfinder's current frame as a JPEG into FILE,\n"
    "                     the viewfinder switched on for it (the Video page's\n"
    "                     next frame while it shows one) [SaveFrame PICTURE]\n"
    "  status             model, serial, connected, in shooting mode, pictures\n"
    "                     saved in this session, the last one, a recording\n"
    "                     [Status: words key value ...]\n"
    "  record start FILE  records the viewfinder into FILE (a file or a named\n"
    "                     pipe), in shooting mode, until record stop; refused\n"
    "                     while the Video page shows the viewfinder (record\n"
    "                     with its button there) [StartRecord FILE]\n"
    "  record stop        ends it and prints what was saved [StopRecord]\n"
    "\n"
    "Exit status:\n"
    "   0  the command ran and succeeded (TakeShoot: the picture is saved;\n"
    "      --every: every picture is saved)\n"
    "   5  it ran and failed (Snapdeck's log says why; --every: a picture\n"
    "      failed)\n"
    "  10  Snapdeck refused it (unknown command, missing or bad argument,\n"
    "      no such setting or value, line too long); nothing ran\n"
    "  20  no Snapdeck answered (not running, or it ended without a reply;\n"
    "      --every: it went away during the run)\n"
    "  30  timed out before the command started; it was withdrawn and\n"
    "      will not run\n"
    "  31  timed out after the command started; it goes on, and Snapdeck's\n"
    "      log tells how it ended (--every: no picture failed, and one or\n"
    "      more timed out this way)\n";

// Both flags are shared with the signal handler, hence volatile sig_atomic_t. The handler itself
// sets g_stopping; g_shooting is switched by the callback that RunEvery gives to the run.
volatile sig_atomic_t g_stopping = 0;
volatile sig_atomic_t g_shooting = 0;

// The first Ctrl-C (or SIGTERM) lets the current picture finish; the second
// ends at once, the way a signal ends a program.
void OnStopSignal(int sig) {
    // The count is over both signals together: a Ctrl-C followed by a SIGTERM already takes the
    // second path.
    if (!g_stopping) {
        g_stopping = 1;
        platform::port::RequestIntervalStop();
        // Between pictures there is nothing to wait for, so the note is left out. It goes out with
        // write because stdio must not be used inside a signal handler.
        if (g_shooting) {
            static const char kNote[] = "\nsnapdeck-cmd: stopping after this picture (a second Ctrl-C stops at once)\n";
            [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kNote, sizeof kNote - 1);
        }
        return;
    }
    // The signal is blocked while its own handler runs, so the raised one stays pending and
    // strikes with the default action as soon as the handler returns. The parent then sees a death
    // by signal, not an ordinary exit status.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The PICTURE argument as the user gave it, made absolute, for the display.
std::string PictureName(const std::vector<std::string>& words, const std::string& cwd) {
    using namespace platform::port;
    if (words.size() < 2) return {};
    std::string name = words[1];
    // The picture may be given with its keyword in front, in any letter case; that part is cut off
    // before the name is made absolute. A word that is nothing but the keyword and its "=" stays
    // as it is, since the size must be greater.
    const std::string keyword = std::string(kTakeShoot.fileKeyword) + "=";
    if (name.size() > keyword.size() && EqualNoCase(std::string_view(name).substr(0, keyword.size()), keyword))
        name.erase(0, keyword.size());
    return platform::files::MakeAbsolute(name, cwd);
}

int RunEvery(const platform::port::IntervalPlan& plan, const std::string& path, const std::string& line,
             int timeoutMs) {
    using namespace platform::port;
    // The handlers are installed for a run only. A single command through SendOnce keeps the
    // default action, so there the first Ctrl-C ends the program.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait ends at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    SteadyIntervalClock clock;
    ConsoleIntervalReport report(stdout, isatty(STDOUT_FILENO) == 1, plan.count);
    // The callback tells OnStopSignal whether a picture is under way, which decides if the note
    // about finishing it is printed.
    const IntervalSummary summary =
        RunPortInterval(plan, clock, path, line, timeoutMs, &report, [](bool on) { g_shooting = on ? 1 : 0; });
    // A port that is gone after at least one picture was taken reads differently from one that
    // took none; the other ends print nothing here, and their status is in the summary.
    if (summary.end == IntervalEnd::NoPort)
        std::fprintf(stderr, "snapdeck-cmd: %s%s%s\n",
                     summary.taken ? "Snapdeck no longer answers" : "no Snapdeck port answered",
                     summary.error.empty() ? "" : ": ", summary.error.c_str());
    return summary.exit;
}

// What the words before the command asked for.
struct Options {
    // Milliseconds; -1 stays when -t is not given and stands for no limit, while 0 is a limit the
    // user can ask for.
    int timeoutMs = -1;
    platform::port::IntervalPlan plan;
    // interval records --every itself, intervalOnly an option that makes sense only with it. They
    // are kept apart because options come in any order, so the pairing can be judged only after
    // all are read, in CheckCommand.
    bool interval = false, intervalOnly = false, json = false;
    std::optional<int> bracket, step;
    std::string serial;  // the instance's camera; empty: the one port
    int first = 1;       // the command's word
};

// A wrong command line is refused here, before any port is asked, so its
// status does not depend on whether Snapdeck runs.
// With --json a program reading the output gets a refusal it can parse.
bool g_jsonUsage = false;

// The message and the usage text go to standard error, the JSON form to standard output, so a
// program reading the output gets nothing but JSON. The status is the same whatever the reason,
// which lets callers return the call directly.
int Usage(const std::string& why = {}) {
    if (!why.empty()) std::fprintf(stderr, "snapdeck-cmd: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    if (g_jsonUsage)
        std::printf("%s\n", cmd::JsonNoReply(platform::port::kExitRefused, why.empty() ? "usage" : why).c_str());
    return platform::port::kExitRefused;
}

// Whether --json is among the options before the command, so that a
// refusal of what follows it is JSON too.
bool AsksForJson(int argc, char** argv) {
    // Must name the same options that ReadOption reads with a value. With one missing here, its
    // value would be taken for the next word and could end the scan before --json is reached.
    static constexpr std::string_view kTakesValue[] = {"-t",    "--serial",  "--every", "--count",
                                                       "--for", "--bracket", "--step"};
    // Stops where main's option loop stops: at the first word without a dash, or at a lone "-". A
    // --json after the command is therefore not seen as an option.
    for (int i = 1; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (std::string_view(argv[i]) == "--json") return true;
        const std::string_view option = argv[i];
        // The extra step passes over the value: in "--serial --json get NAME" the word --json is
        // the serial, the scan goes on at get, and the answer is false.
        for (const std::string_view valued : kTakesValue)
            if (option == valued) ++i;  // its value is no option
    }
    return false;
}

// One option and its value at o->first; -1 when it was read, else the
// usage's status.
int ReadOption(int argc, char** argv, Options* o) {
    using namespace platform::port;
    const std::string_view option = argv[o->first];
    // Null when the option is the last word; each option that takes a value has to turn that into
    // a refusal before using it.
    const char* value = o->first + 1 < argc ? argv[o->first + 1] : nullptr;
    // Gives "-t: bad value 10s" when a value is there, "-t needs a value" when the line ends after
    // the option.
    auto bad = [&] {
        return Usage(std::string(option) + (value ? ": bad value " + std::string(value) : " needs a value"));
    };
    if (option == "--stop-on-error" || option == "--catch-up" || option == "--json") {
        if (option == "--json") {
            o->json = true;
        } else {
            (option == "--catch-up" ? o->plan.catchUp : o->plan.stopOnError) = true;
            o->intervalOnly = true;
        }
        // These options have no value, so one word is used up; those below use two.
        o->first += 1;
        return -1;
    }
    if (option == "-t") {
        char* end = nullptr;
        const long seconds = value ? std::strtol(value, &end, 10) : -1;
        // end stays null without a value, equals value when no digit was read, and points at the
        // rest for "10s". The upper limit keeps the milliseconds within an int: 2147483 seconds
        // give 2147483000, one second more would overflow. A number too large for strtol comes
        // back as LONG_MAX and fails the same test.
        if (!end || *end || end == value || seconds < 0 || seconds > INT_MAX / 1000) return bad();
        o->timeoutMs = int(seconds * 1000);
    } else if (option == "--serial") {
        if (!value || !SerialUsable(value)) return bad();
        o->serial = value;
    } else if (option == "--every") {
        // A missing value and one that does not parse both end as an empty optional, so one test
        // covers them; --count, --for, --bracket and --step work the same way.
        const std::optional<IntervalSpan> every = value ? ParseSeconds(value) : std::nullopt;
        if (!every) return bad();
        o->plan.every = *every;
        o->interval = true;
    } else if (option == "--count") {
        const std::optional<int> count = value ? ParseCount(value) : std::nullopt;
        if (!count) return bad();
        o->plan.count = *count;
        o->intervalOnly = true;
    } else if (option == "--for") {
        const std::optional<IntervalSpan> duration = value ? ParseDuration(value) : std::nullopt;
        if (!duration) return bad();
        o->plan.duration = *duration;
        o->intervalOnly = true;
    } else if (option == "--bracket" || option == "--step") {
        // Only the form of the number is checked at this point. It travels on as a COUNT= or STEP=
        // word, which CheckArguments looks at together with the picture.
        const std::optional<int> n = value ? ParseCount(value) : std::nullopt;
        if (!n) return bad();
        (option == "--bracket" ? o->bracket : o->step) = *n;
    } else {
        // No command starts with a dash.
        return Usage("unknown option " + std::string(option));
    }
    o->first += 2;
    return -1;
}

// The options' checks against the command's words, and --bracket's words;
// -1 when they fit, else the usage's status.
int CheckCommand(const Options& o, std::vector<std::string>& words) {
    using namespace platform::port;
    if (o.intervalOnly && !o.interval) return Usage("--count, --for, --stop-on-error and --catch-up need --every");
    // Needs at least one word in the list, which main ensures by refusing a line that ends after
    // its options.
    if (o.interval && !EqualNoCase(words[0], kTakeShoot.name)) return Usage("--every takes TakeShoot only");
    // A run prints a line a picture, which no JSON reader would take.
    if (o.interval && o.json) return Usage("--every prints lines, not JSON: leave out --json");
    if (o.step && !o.bracket) return Usage("--step needs --bracket");
    if (o.bracket) {
        // Exactly two words, the command and its picture: further arguments are refused before
        // COUNT= and STEP= are added, so neither can appear twice.
        if (o.interval || words.size() != 2 || !EqualNoCase(words[0], kTakeShoot.name))
            return Usage("--bracket takes TakeShoot PICTURE only, without --every");
        // The port's Bracket command with the TakeShoot's picture.
        words[0] = kBracket.name;
        // "--bracket 5 --step 2 TakeShoot a%n.jpg" becomes Bracket, a%n.jpg, COUNT=5, STEP=2.
        // Without --step no STEP word is sent.
        words.push_back("COUNT=" + std::to_string(*o.bracket));
        if (o.step) words.push_back("STEP=" + std::to_string(*o.step));
    }
    // Runs after the rewriting above, so a bracket is judged by the rules of the command that is
    // really sent, and the message names that command.
    if (const std::string why = CheckArguments(words); !why.empty()) return Usage(words[0] + ": " + why);
    return -1;
}

// Sends one line and prints what came back; the port's exit status.
int SendOnce(const Options& o, const cmd::PlainRequest& request, const std::string& path, const std::string& line) {
    using namespace platform::port;
    std::string reply, error;
    // An empty path means there is no port to ask, and it is treated like a port that did not
    // answer; error then stays empty.
    const Delivery delivery = path.empty() ? Delivery::NoPort : Deliver(path, line, o.timeoutMs, &reply, &error);
    // Taken before the switch, from the delivery and the raw reply, so neither the output format
    // nor the message texts below can change the status.
    const int exit = ExitCodeFor(delivery, reply);
    switch (delivery) {
    case Delivery::Replied: {
        std::string failure;
        // The reply's text goes to standard output and a failure's words to standard error, so a
        // pipe receives only the former. Either may be empty and is then not printed.
        const std::string text = cmd::FormatReply(request, reply, o.json, &failure);
        if (!text.empty()) std::printf("%s\n", text.c_str());
        if (!failure.empty()) std::fprintf(stderr, "snapdeck-cmd: %s\n", failure.c_str());
        std::fflush(stdout);  // a closed output changes nothing
        return exit;
    }
    // The cause is appended only when Deliver gave one, so the message never ends in a bare colon.
    case Delivery::NoPort: error = "no Snapdeck port answered" + (error.empty() ? "" : ": " + error); break;
    case Delivery::TimedOut: error = "timed out; the command did not start and will not run"; break;
    case Delivery::Started: error = "timed out; the command has started and goes on (see Snapdeck's log)"; break;
    }
    std::fprintf(stderr, "snapdeck-cmd: %s\n", error.c_str());
    // Without a reply there is nothing to format, so the JSON is made from the status and the same
    // message that went to standard error.
    if (o.json) std::printf("%s\n", cmd::JsonNoReply(exit, error).c_str());
    return exit;
}

}  // namespace

// The order matters: the JSON question is settled before any option can be refused, and all the
// words are checked before the working directory and the port are looked at.
int main(int argc, char** argv) {
    using namespace platform::port;
    // A reader that goes away (snapdeck-cmd ... | true) must not turn a
    // command's result into a signal death.
    signal(SIGPIPE, SIG_IGN);
    // Help is recognised as the first word only; after another option ReadOption refuses it as
    // unknown. Being asked for, the text goes to standard output with status 0, unlike Usage.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    // Looks ahead over all the options, so "-t x --json status" is refused in JSON although -t is
    // read first.
    g_jsonUsage = AsksForJson(argc, argv);
    Options o;
    // Options come before the command; the first other word is the command.
    while (o.first < argc && argv[o.first][0] == '-' && argv[o.first][1] != '\0')
        if (const int exit = ReadOption(argc, argv, &o); exit >= 0) return exit;
    if (o.first >= argc) return Usage();
    std::string why;
    const std::optional<cmd::PlainRequest> plain =
        cmd::TranslatePlain(std::vector<std::string>(argv + o.first, argv + argc), &why);
    if (!plain) return Usage(why);
    // A copy, because CheckCommand may rewrite the words into a Bracket command while SendOnce
    // still needs the request as it was translated to format the reply.
    std::vector<std::string> words = plain->words;
    if (const int exit = CheckCommand(o, words); exit >= 0) return exit;

    std::vector<char> cwd(PATH_MAX + 1);
    if (!getcwd(cwd.data(), cwd.size())) {
        // A relative file name would land in the program's directory.
        std::fprintf(stderr, "snapdeck-cmd: no working directory: %s\n", std::strerror(errno));
        return kExitRefused;
    }
    // The user's directory goes into the building of the line, since the program that receives it
    // may run in another one.
    const std::string line = BuildCommandLine(words, cwd.data());
    const std::string path = PortPath(PortNameFor(o.serial), false);
    if (o.interval) {
        // For the report alone: the line sent to the port was built from the words themselves.
        o.plan.picture = PictureName(words, cwd.data());
        return RunEvery(o.plan, path, line, o.timeoutMs);
    }
    return SendOnce(o, *plain, path, line);
}
