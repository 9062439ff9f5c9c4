// A synthesizer on a recording port with the console captured in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plan/synth.h"
#include "recording_port.h"

namespace tirelk::test {

struct Rig {
    explicit Rig(const Variant& v, uint8_t port_init = 0)
        : port(port_init), out(open_memstream(&buf, &len)), s(make_synth(v, port, out))
    {
    }
    ~Rig()
    {
        std::fclose(out);
        std::free(buf);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Console text since the last call.
    std::string text()
    {
        std::fflush(out);
        std::string all(buf, len);
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
    // Frames sent since the last call.
    std::string frames()
    {
        std::vector<Access> fresh(port.log.begin() + static_cast<long>(log_seen), port.log.end());
        log_seen = port.log.size();
        return to_string(decode(fresh, before));
    }
    void mark()
    {
        log_seen = port.log.size();
        before = port.latch;
    }

    RecordingPort port;
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out;
    Synth s;
    size_t seen = 0;
    size_t log_seen = 0;
    uint8_t before = port.latch;
};

}  // namespace tirelk::test
