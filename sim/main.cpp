// ordelink-sim: virtual serial ports com1..comN with the KXM720 on one of them,
// for running the program by hand or from scripts.
#include "sim/instrument.h"
#include "sim/line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: ordelink-sim [options]\n"
    "Virtual serial ports com1..comN; the KXM720 plays on one of them.\n"
    "Prints com<n>=<device> for each port, then runs until SIGINT/SIGTERM.\n"
    "\n"
    "ports:\n"
    "  --ports N               number of ports (1..9, default 9)\n"
    "  --instrument K          the instrument's port (default 3)\n"
    "  --other K=TEXT          port K has another device that keeps sending TEXT\n"
    "                          (others are silent: nothing connected)\n"
    "  --link DIR              make symlinks DIR/com<n> to the devices\n"
    "power-on:\n"
    "  --power-on-text TEXT    default \"OK KXM720\\r\\n\" (\\r \\n \\t \\\\ \\xHH understood)\n"
    "  --power-on-interval MS  default 300\n"
    "  --power-on-delay MS     switched on this long after the start, deaf before (default 0)\n"
    "  --power-on-signal       switched on when it gets SIGUSR2, deaf before\n"
    "  --no-power-on           sends nothing until spoken to\n"
    "  --erase-ms MS           time the erase takes (default 200)\n"
    "  --erase-reply C         reply to ERASE when done: * ? or ! (default *)\n"
    "line (each alone or together):\n"
    "  --line-rate             pacing: each byte takes its character time (10 bits)\n"
    "                          at the instrument's rate, both ways\n"
    "  --uart-trigger N        the host's UART: a 16-byte FIFO handed over at N bytes\n"
    "                          (1, 4, 8, 14) or after 4 character times of quiet\n"
    "  --usb-latency MS        a USB adapter: bytes held until its latency timer\n"
    "                          (1..255 ms) runs out or 62 wait; wins over --uart-trigger\n"
    "  --late CMD:MS[:COUNT]   the reply to commands beginning with CMD leaves MS late\n"
    "                          (only the first COUNT such), to whoever has the port\n"
    "                          open by then\n"
    "behaviour:\n"
    "  --accept-wrong-rate     answer even when the host's rate differs from ours\n"
    "faults:\n"
    "  --reply-delay MS        extra delay before each reply\n"
    "  --noise TEXT            bytes sent before each reply\n"
    "  --bang LINE:COUNT       \"!\" COUNT times for data line LINE (from 1)\n"
    "  --bang-forever          \"!\" to every data line\n"
    "  --bad LINE[:C]          reply C (default ?) instead of * for data line LINE\n"
    "  --silent-line LINE      no reply for data line LINE\n"
    "  --disconnect-line LINE  close the line when data line LINE arrives\n"
    "  --silent WHAT           no reply to WHAT: hash, baud, erase, go, hash-after-switch\n"
    "  --reply WHAT=C          reply C to WHAT: hash, baud or go\n"
    "  --disconnect-on CMD     close the line when CMD arrives (#, BAUD, ERASE, GO)\n"
    "  --disconnect-in-erase   close the line halfway through the erase\n"
    "results:\n"
    "  --report LOG            what arrived, written when GO arrived and at the end\n"
    "  --image BIN             the flash image, written with the report\n"
    "  --exit-after-go         end once GO is answered and the host closed the port\n"
    "  --help\n";

std::string Unescape(const char *s) {
    std::string out;
    for (; *s; ++s) {
        if (*s != '\\' || s[1] == '\0') {
            out += *s;
            continue;
        }
        ++s;
        switch (*s) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            char hex[3] = {0, 0, 0};
            for (int i = 0; i < 2 && isxdigit((unsigned char)s[1]); ++i) hex[i] = *++s;
            out += char(strtol(hex, nullptr, 16));
            break;
        }
        default: out += *s; break;
        }
    }
    return out;
}

bool Number(const char *s, int &out) {
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < 0 || v > INT_MAX) return false;
    out = int(v);
    return true;
}

// "A:B" or "A=B" into its two halves.
bool Split(const char *s, char sep, std::string &a, std::string &b) {
    const char *p = strchr(s, sep);
    if (p == nullptr) return false;
    a.assign(s, p);
    b = p + 1;
    return true;
}

int Fail(const char *what, const char *arg) {
    fprintf(stderr, "ordelink-sim: bad %s: %s\n%s", what, arg, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    enum {
        kPorts = 1000, kInstrument, kOther, kLink, kPowerOnText, kPowerOnInterval, kPowerOnDelay, kPowerOnSignal,
        kNoPowerOn, kEraseMs, kEraseReply, kLineRate, kAcceptWrongRate, kReplyDelay, kNoise, kBang,
        kBangForever, kBad, kSilentLine, kDisconnectLine, kSilent, kReply, kDisconnectOn,
        kDisconnectInErase, kReport, kImage, kExitAfterGo, kHelp, kUartTrigger, kUsbLatency, kLate
    };
    static const option longOptions[] = {
        {"ports", required_argument, nullptr, kPorts},
        {"instrument", required_argument, nullptr, kInstrument},
        {"other", required_argument, nullptr, kOther},
        {"link", required_argument, nullptr, kLink},
        {"power-on-text", required_argument, nullptr, kPowerOnText},
        {"power-on-interval", required_argument, nullptr, kPowerOnInterval},
        {"power-on-delay", required_argument, nullptr, kPowerOnDelay},
        {"power-on-signal", no_argument, nullptr, kPowerOnSignal},
        {"no-power-on", no_argument, nullptr, kNoPowerOn},
        {"erase-ms", required_argument, nullptr, kEraseMs},
        {"erase-reply", required_argument, nullptr, kEraseReply},
        {"line-rate", no_argument, nullptr, kLineRate},
        {"accept-wrong-rate", no_argument, nullptr, kAcceptWrongRate},
        {"reply-delay", required_argument, nullptr, kReplyDelay},
        {"noise", required_argument, nullptr, kNoise},
        {"bang", required_argument, nullptr, kBang},
        {"bang-forever", no_argument, nullptr, kBangForever},
        {"bad", required_argument, nullptr, kBad},
        {"silent-line", required_argument, nullptr, kSilentLine},
        {"disconnect-line", required_argument, nullptr, kDisconnectLine},
        {"silent", required_argument, nullptr, kSilent},
        {"reply", required_argument, nullptr, kReply},
        {"disconnect-on", required_argument, nullptr, kDisconnectOn},
        {"disconnect-in-erase", no_argument, nullptr, kDisconnectInErase},
        {"report", required_argument, nullptr, kReport},
        {"image", required_argument, nullptr, kImage},
        {"exit-after-go", no_argument, nullptr, kExitAfterGo},
        {"help", no_argument, nullptr, kHelp},
        {"uart-trigger", required_argument, nullptr, kUartTrigger},
        {"usb-latency", required_argument, nullptr, kUsbLatency},
        {"late", required_argument, nullptr, kLate},
        {nullptr, 0, nullptr, 0}};

    sim::Config cfg;
    int ports = 9, instrumentPort = 3;
    std::map<int, std::string> others;
    std::string linkDir, reportPath, imagePath;
    bool exitAfterGo = false;
    // The options that set a whole number of the instrument's configuration.
    static const struct {
        int opt;
        const char *name;
        int sim::Config::*field;
    } numbers[] = {
        {kPowerOnInterval, "--power-on-interval", &sim::Config::powerOnIntervalMs},
        {kPowerOnDelay, "--power-on-delay", &sim::Config::powerOnDelayMs},
        {kEraseMs, "--erase-ms", &sim::Config::eraseMs},
        {kReplyDelay, "--reply-delay", &sim::Config::replyDelayMs},
        {kSilentLine, "--silent-line", &sim::Config::silentLine},
        {kDisconnectLine, "--disconnect-line", &sim::Config::disconnectLine},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        const auto number =
            std::find_if(std::begin(numbers), std::end(numbers), [opt](const auto &o) { return o.opt == opt; });
        if (number != std::end(numbers)) {
            if (!Number(optarg, cfg.*number->field)) return Fail(number->name, optarg);
            continue;
        }
        std::string a, b;
        int n = 0, m = 0;
        switch (opt) {
        case kPorts:
            if (!Number(optarg, ports) || ports < 1 || ports > 9) return Fail("--ports", optarg);
            break;
        case kInstrument:
            if (!Number(optarg, instrumentPort) || instrumentPort < 1) return Fail("--instrument", optarg);
            break;
        case kOther:
            if (!Split(optarg, '=', a, b) || !Number(a.c_str(), n) || n < 1) return Fail("--other", optarg);
            others[n] = Unescape(b.c_str());
            break;
        case kLink: linkDir = optarg; break;
        case kPowerOnText: cfg.powerOnText = Unescape(optarg); break;
        case kNoPowerOn: cfg.powerOn = false; break;
        case kEraseReply:
            if (strlen(optarg) != 1) return Fail("--erase-reply", optarg);
            cfg.eraseReply = optarg[0];
            break;
        case kLineRate:
        case kUartTrigger:
        case kUsbLatency:
        case kLate: {
            std::vector<std::string> line = {opt == kLineRate      ? "--line-rate"
                                             : opt == kUartTrigger ? "--uart-trigger"
                                             : opt == kUsbLatency  ? "--usb-latency"
                                                                   : "--late"};
            if (optarg) line.push_back(optarg);
            std::string bad;
            if (!sim::ApplyLineOptions(line, &cfg, &bad)) return Fail("line option", bad.c_str());
            break;
        }
        case kAcceptWrongRate: cfg.ignoreWrongRate = false; break;
        case kNoise: cfg.noise = Unescape(optarg); break;
        case kBang:
            if (!Split(optarg, ':', a, b) || !Number(a.c_str(), n) || !Number(b.c_str(), m))
                return Fail("--bang", optarg);
            cfg.bangLine = n;
            cfg.bangCount = m;
            break;
        case kBangForever: cfg.bangForever = true; break;
        case kBad:
            if (Split(optarg, ':', a, b)) {
                if (!Number(a.c_str(), n) || b.size() != 1) return Fail("--bad", optarg);
                cfg.badReply = b[0];
            } else if (!Number(optarg, n)) {
                return Fail("--bad", optarg);
            }
            cfg.badLine = n;
            break;
        case kSilent:
            if (!strcmp(optarg, "hash")) cfg.silentHash = true;
            else if (!strcmp(optarg, "baud")) cfg.silentBaud = true;
            else if (!strcmp(optarg, "erase")) cfg.silentErase = true;
            else if (!strcmp(optarg, "go")) cfg.silentGo = true;
            else if (!strcmp(optarg, "hash-after-switch")) cfg.silentHashAfterSwitch = true;
            else return Fail("--silent", optarg);
            break;
        case kReply:
            if (!Split(optarg, '=', a, b) || b.size() != 1) return Fail("--reply", optarg);
            if (a == "hash") cfg.hashReply = b[0];
            else if (a == "baud") cfg.baudReply = b[0];
            else if (a == "go") cfg.goReply = b[0];
            else return Fail("--reply", optarg);
            break;
        case kDisconnectOn: cfg.disconnectOn = optarg; break;
        case kDisconnectInErase: cfg.disconnectInErase = true; break;
        case kReport: reportPath = optarg; break;
        case kImage: imagePath = optarg; break;
        case kExitAfterGo: exitAfterGo = true; break;
        case kPowerOnSignal: cfg.switchOnLater = true; break;
        case kHelp: fputs(kUsage, stdout); return 0;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    if (optind < argc) return Fail("argument", argv[optind]);
    if (instrumentPort > ports) return Fail("--instrument (beyond --ports)", std::to_string(instrumentPort).c_str());

    // The instrument threads inherit the mask; the main thread takes the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::unique_ptr<sim::Instrument>> devices;
    for (int n = 1; n <= ports; ++n) {
        sim::Config c = cfg;
        if (n != instrumentPort) {
            c = sim::Config();
            c.answers = false;
            c.powerOn = others.count(n) != 0;
            if (c.powerOn) c.powerOnText = others[n];
        }
        devices.push_back(std::make_unique<sim::Instrument>(c));
        if (devices.back()->Start() != 0) {
            fprintf(stderr, "ordelink-sim: cannot open a pseudo-terminal: %s\n", strerror(errno));
            return 1;
        }
    }
    sim::Instrument &inst = *devices[size_t(instrumentPort - 1)];

    if (!linkDir.empty()) mkdir(linkDir.c_str(), 0777);
    for (int n = 1; n <= ports; ++n) {
        const char *path = devices[size_t(n - 1)]->SlavePath();
        if (!linkDir.empty()) {
            std::string link = linkDir + "/com" + std::to_string(n);
            unlink(link.c_str());
            if (symlink(path, link.c_str()) != 0)
                fprintf(stderr, "ordelink-sim: cannot link %s: %s\n", link.c_str(), strerror(errno));
        }
        printf("com%d=%s\n", n, path);
    }
    fflush(stdout);

    auto report = [&] {
        if (reportPath.empty() && imagePath.empty()) return;
        if (inst.WriteReport(reportPath.c_str(), imagePath.c_str()) != 0)
            fprintf(stderr, "ordelink-sim: cannot write the report\n");
    };

    // GO is announced to the main thread as a signal, so one sigwait serves all.
    pthread_t mainThread = pthread_self();
    std::thread watcher([&inst, mainThread] {
        if (inst.WaitForGo(INT_MAX)) pthread_kill(mainThread, SIGUSR1);
    });
    for (;;) {
        int sig = 0;
        sigwait(&signals, &sig);
        if (sig == SIGUSR2) {
            inst.SwitchOn();
            continue;
        }
        if (sig != SIGUSR1) break;
        report();
        if (exitAfterGo) {
            // Let the host read the "*" before the line goes down.
            inst.WaitForPortClosed(10000);
            break;
        }
    }
    for (auto &d : devices) d->Stop();
    watcher.join();
    report();
    if (!linkDir.empty())
        for (int n = 1; n <= ports; ++n) unlink((linkDir + "/com" + std::to_string(n)).c_str());
    return inst.Started() ? 0 : 1;
}
