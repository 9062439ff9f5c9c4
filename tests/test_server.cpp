// The network server's serving passes on loopback, with the test kit's fake
// controller behind the SCPI sessions.
#include <gtest/gtest.h>

#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "net/protocols.h"
#include "net/server.h"
#include "process/clock.h"
#include "tcp_peer.h"

namespace tirelk {
namespace {

const Protocol& row(const std::string& name)
{
    for (const Protocol& p : protocols())
        if (p.name == name)
            return p;
    std::abort();
}
const Protocol& scpi_row() { return row("scpi"); }

// One wait and one serving pass, as the program's wait makes them.
void pass(NetServer& server, int64_t until_ns)
{
    std::vector<pollfd> fds;
    server.add_pollfds(fds);
    poll(fds.data(), fds.size(), 100);
    server.serve(fds.data(), fds.size(), until_ns);
}

// A pass whose time is up (a dwell's next step is due) starts no client's
// turn: what they sent waits, whole, for the next pass, which answers all.
TEST(NetServer, APassWhoseTimeIsUpLeavesEveryClientForTheNext)
{
    test::FakeController c;
    NetServer server(c);
    Endpoint e;
    std::string bound, error;
    ASSERT_TRUE(server.listen(scpi_row(), e, {}, bound, error)) << error;
    const int port = std::stoi(bound.substr(bound.rfind(':') + 1));
    std::vector<std::unique_ptr<test::Peer>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(std::make_unique<test::Peer>(port));
    for (int i = 0; i < 5; ++i)
        pass(server, -1);  // accepted
    for (auto& p : peers)
        ASSERT_TRUE(p->send_all("*IDN?\n"));
    for (int i = 0; i < 3; ++i)
        pass(server, monotonic_ns() - 1);
    for (auto& p : peers)
        EXPECT_EQ(p->receive_some(), "") << "served after its time was up";
    pass(server, -1);
    for (auto& p : peers)
        EXPECT_EQ(p->receive(), c.identity() + "\n");
}

// Input that is not whole yet (a request head cut short, a line without its
// end) brings no turn until more comes: the wait sleeps instead of spinning.
TEST(NetServer, IncompleteInputWaitsForMoreWithoutATurn)
{
    test::FakeController c;
    NetServer server(c);
    std::vector<std::unique_ptr<test::Peer>> peers;
    const std::pair<const char*, const char*> cases[] = {
        {"scpi", "*IDN"}, {"rigctl", "\\dump_st"},
#ifdef TIRELK_PANEL
        {"http", "GET / HTTP/1.1\r\n"}, {"http", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
#endif
    };
    for (const auto& [name, part] : cases) {
        Endpoint e;
        std::string bound, error;
        ASSERT_TRUE(server.listen(row(name), e, {}, bound, error)) << error;
        peers.push_back(std::make_unique<test::Peer>(std::stoi(bound.substr(bound.rfind(':') + 1))));
        ASSERT_TRUE(peers.back()->send_all(part));
    }
    // Accepted, then read: a few passes, each of which waits for something.
    for (int i = 0; i < 6; ++i)
        pass(server, -1);
    const int64_t t = server.timeout_ns();
    EXPECT_TRUE(t < 0 || t > 1000000000) << "the next wait ends after " << t << " ns";
    for (auto& p : peers)
        EXPECT_EQ(p->receive_some(), "");
}

}  // namespace
}  // namespace tirelk
