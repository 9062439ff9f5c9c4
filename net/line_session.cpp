// The line framing of the rigctl and SCPI ports.
#include "net/line_session.h"

#include "net/http_head.h"
#include "process/clock.h"

namespace tirelk {

bool LineSession::more(const std::string& in, bool peer_done)
{
    if (p_->held())
        return p_->ready();
    if (discarding_)
        return in.find('\n') != std::string::npos;
    return in.find('\n') != std::string::npos || in.size() > net_line_max || (peer_done && !in.empty());
}

std::string LineSession::feed(std::string& in, bool peer_done, int64_t until_ns, bool& close)
{
    std::string out;
    for (int done = 0; done < net_lines_per_turn && !close && out.size() < net_unread_max; ++done) {
        if (done > 0 && until_ns >= 0 && monotonic_ns() >= until_ns)
            break;  // the rest at the next turn
        if (p_->held()) {
            if (!p_->ready())
                break;
            out += p_->resume(close);
            continue;
        }
        const size_t end = in.find('\n');
        if (discarding_) {
            if (end == std::string::npos) {
                in.clear();
                break;
            }
            in.erase(0, end + 1);
            discarding_ = false;
            continue;
        }
        if (end == std::string::npos && in.size() <= net_line_max && !(peer_done && !in.empty()))
            break;  // the line is not complete yet
        std::string_view line(in.data(), end == std::string::npos ? in.size() : end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first_) {
            first_ = false;
            // A browser's request, sent by a page of any site (a "simple"
            // POST needs no permission): its body would be run as lines.
            if (http_request_line(line.substr(0, net_line_max))) {
                note_ = "closed a connection that sent an HTTP request (a web page's?): nothing it sent was run";
                in.clear();
                close = true;
                return {};
            }
        }
        if (line.size() > net_line_max) {
            // Overlong: the protocol says what the client gets, and whether
            // the connection ends or skips to the next line end.
            out += p_->overlong(close);
            if (close) {
                in.clear();
                break;
            }
            discarding_ = end == std::string::npos;
            in.erase(0, end == std::string::npos ? in.size() : end + 1);
            continue;
        }
        const std::string text(line);
        in.erase(0, end == std::string::npos ? in.size() : end + 1);
        out += p_->handle(text, close);
    }
    return out;
}

}  // namespace tirelk
