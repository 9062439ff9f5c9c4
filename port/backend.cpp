// What every row of the backend table shares: finding the row for a --port
// value and the messages made from a failed open.
#include "port/backend.h"

#include <memory>

namespace tirelk {


const PortBackend* backend_for(const std::string& port_arg)
{
    if (port_arg.empty())
        return &port_backends()[0];
    for (const PortBackend& b : port_backends())
        if (b.claims(port_arg))
            return &b;
    return nullptr;
}

std::string port_forms()
{
    std::string forms;
    for (const PortBackend& b : port_backends())
        forms += (forms.empty() ? "" : " or ") + std::string(b.forms);
    return forms;
}

std::string port_whats()
{
    std::string whats;
    const auto rows = port_backends();
    for (size_t i = 0; i < rows.size(); ++i)
        whats += std::string(i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + rows[i].what;
    return whats;
}

std::string unclaimed_message(const std::string& port_arg) { return "bad --port value '" + port_arg + "': give " + port_forms(); }

std::string failure_message(const PortBackend& backend, const std::string& program, const std::string& port_arg,
                            const PortFailure& failure)
{
    if (!failure.bad_value.empty())
        return program + ": bad --port value '" + port_arg + "': " + failure.bad_value + "\n";
    if (failure.what.empty()) {
        // A device named by --port: what went wrong with it and the fix.
        const PortAttempt& a = failure.attempts.front();
        return program + ": " + a.why + (a.fix.empty() ? "" : " (" + a.fix + ")") + "\n";
    }
    if (!port_arg.empty()) {
        std::string tried;
        for (const PortAttempt& a : failure.attempts)
            tried += (tried.empty() ? "" : "; ") + a.method + ": " + a.why;
        return program + ": --port " + port_arg + ": no " + backend.name + " can be had there (" + tried + ")\n";
    }
    std::string tried, fixes;
    for (const PortAttempt& a : failure.attempts) {
        tried += "  " + a.method + ": " + a.why + "\n";
        if (!a.fix.empty())
            fixes += "  " + a.fix + "\n";
    }
    // Another row may be what this computer has (a Raspberry Pi's GPIO chip).
    std::string others;
    for (const PortBackend& b : port_backends())
        if (&b != &backend && b.found_here)
            if (const std::string line = b.found_here(); !line.empty())
                others += line + "\n";
    return program + ": cannot get " + failure.what + ".\nTried:\n" + tried +
           (fixes.empty() ? "" : "Likely fix:\n" + fixes) + others + "To try the driver without the hardware, run " +
           program + "-sim.\n";
}

}  // namespace tirelk
