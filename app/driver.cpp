// Wiring of one run: signals, clock, console host, the synthesizer state and
// the network ports.
#ifdef TIRELK_DNS_SD
#include "net/dns_sd.h"
#endif
#include "app/driver.h"

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <vector>
#include <unistd.h>

#include "console/console.h"
#include "plan/plan.h"
#include "process/clock.h"
#include "process/output.h"
#include "process/signals.h"
#include "process/waiter.h"
#include "app/console_controller.h"
#include "net/server.h"
#include "terminal/stdin_host.h"

namespace tirelk {

namespace {

// A port between the link and the real one that keeps what is written (a
// re-tune's worth at most: the controller takes it after each).
class WriteTap : public Port {
public:
    explicit WriteTap(Port& inner) : inner_(inner) {}
    uint8_t read() override { return inner_.read(); }
    void write(uint8_t value) override
    {
        inner_.write(value);
        if (writes.size() < writes_max)
            writes.push_back(value);
    }
    void flush() override { inner_.flush(); }
    std::string lost() const override { return inner_.lost(); }
    std::vector<uint8_t> writes;

private:
    static constexpr size_t writes_max = 1 << 16;
    Port& inner_;
};

}  // namespace

namespace {

// The console host of a run: the terminal's, and once the port is lost the
// console ends (no prompt, the hop test stops), so that the program reports
// it and exits from the top.
class RunHost : public Host {
public:
    RunHost(StdinHost& console, const Port& port) : console_(console), port_(port) {}
    std::string lost() const { return port_.lost(); }

    LineStatus read_line(const char* prompt, char (&s)[line_max + 1]) override
    {
        if (!lost().empty())
            return LineStatus::lost;
        return console_.read_line(prompt, s);
    }
    bool key_poll() override { return console_.key_poll(); }
    void delay_ms(uint16_t ms) override { console_.delay_ms(ms); }
    void await_served(uint16_t ms) override { console_.await_served(ms); }
    void steps_begin() override { console_.steps_begin(); }
    void steps_end() override { console_.steps_end(); }
    void retune_begin(double MHz) override { console_.retune_begin(MHz); }
    void retune_end(int16_t fail) override { console_.retune_end(fail); }
    bool console_gone() override { return !lost().empty() || console_.console_gone(); }

private:
    StdinHost& console_;
    const Port& port_;
};

}  // namespace

bool listens(const DriverConfig& config)
{
    return std::any_of(config.listen.begin(), config.listen.end(), [](const auto& l) { return l.has_value(); });
}

int run_driver(const std::string& program, const Variant& v, Port& port, const DriverConfig& config,
               const DriverHooks& hooks)
{
    install_exit_signals();
    // Console and report lines are written with the exit signals let in, so
    // that output nobody reads cannot hold the program up.
    guard_standard_streams();
    // A closed standard output shows as a write error, not as a signal that
    // could strike in the middle of a frame.
    std::signal(SIGPIPE, SIG_IGN);
    lower_timer_slack();
    Waiter waiter;
    // What the port and the recordings hold back goes out before every wait
    // and on every way out.
    waiter.set_before_wait([&] {
        port.flush();
        if (hooks.before_wait)
            hooks.before_wait();
    });
    add_exit_cleanup([&port] { port.flush(); });
    StdinHost console(STDIN_FILENO, stdout, STDOUT_FILENO, waiter);
    console.enable_editing();
    RunHost host(console, port);
    // The writes of each re-tune, kept for the network's drawing of its
    // frames (only with a port open: otherwise nobody asks).
    WriteTap tap(port);
    Synth synth = make_synth(v, listens(config) ? static_cast<Port&>(tap) : port, stdout);

    ConsoleController controller(program, synth, host, console);
    controller.set_notes(config.network_notes);
    controller.set_state_dir(config.state_dir);
    controller.set_describe(hooks.describe);
    controller.set_tap(&tap.writes);
    console.on_retune_end = [&](double MHz, int16_t fail) {
        if (hooks.after_retune)
            hooks.after_retune(synth, MHz, fail);
        controller.retuned();
    };
    NetServer net(controller);
    NoteTimer note_timer(controller.notes());
    // Every port is opened before any is announced: a run that cannot open
    // one says only that.
    std::vector<std::string> announced;
    for (size_t i = 0; i < protocols().size(); ++i) {
        if (!config.listen[i])
            continue;
        const Protocol& protocol = protocols()[i];
        std::string bound, error;
        if (!net.listen(protocol, *config.listen[i], config.settings[i], bound, error)) {
            std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), protocol.name, error.c_str());
            if (hooks.on_refused)
                hooks.on_refused();
            return 2;
        }
        announced.push_back(program + ": " + protocol.name + " listening on " + bound + net.last_note() + "\n");
    }
    for (const std::string& line : announced)
        std::fputs(line.c_str(), stderr);
#ifdef TIRELK_DNS_SD
    std::unique_ptr<DnsSdAnnouncer> dns_sd;
    if (config.dns_sd) {
        std::vector<DnsSdService> services = dns_sd_services(net.listening(), controller.identity());
        if (services.empty()) {
            std::fprintf(stderr, "%s: DNS-SD: no port listens beyond loopback: nothing to announce\n", program.c_str());
        } else {
            dns_sd = std::make_unique<DnsSdAnnouncer>(dns_sd_name(controller.identity(), host_name()), std::move(services),
                                                      [&controller](const std::string& line) { controller.note(line); });
            dns_sd->start();
            waiter.add(&dns_sd->source());
        }
    }
#endif
    if (hooks.before_start)
        hooks.before_start();
    // Output that waits for room (a stopped terminal, a pipe nobody reads)
    // waits here, serving the network meanwhile.
    struct OutputWaitScope {
        ~OutputWaitScope() { set_output_wait({}); }
    } output_wait_scope;
    // A port lost under a network set ends the run once the replies are out,
    // wherever the program waits; a loss in the console's own re-tune or the
    // hop test ends it from the top, after that line.
    auto end_if_lost = [&](int status) {
        const std::string lost = host.lost();
        if (lost.empty())
            return status;
        std::fflush(stdout);
        std::fprintf(stderr, "\n%s: %s\n", program.c_str(), lost.c_str());
        return 1;
    };
    waiter.set_after_serve([&] {
        if (!synth.in_retune && !synth.in_hop_test && !synth.in_sweep && !host.lost().empty())
            exit_with_cleanup(end_if_lost(1));
        controller.run_requested_jobs();
    });
    if (net.active()) {
        waiter.add(&net);
        waiter.add(&note_timer);
        set_output_wait([&waiter](pollfd& p) { waiter.wait(p, -1); });
    }

    int status = run_console(synth, host);
    port.flush();
    // A service with a network port and no console (</dev/null) goes on
    // serving the network until a signal ends it.
    if (status == 0 && console.input_ended() && waiter.active())
        waiter.serve_until_signal();
    std::fflush(stdout);
    return end_if_lost(status);
}

}  // namespace tirelk
