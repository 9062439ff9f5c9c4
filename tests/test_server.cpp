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

const Protocol& scpi_row()
{
    for (const Protocol& p : protocols())
        if (std::string(p.name) == "scpi")
            return p;
    std::abort();
}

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
    ASSERT_TRUE(server.listen(scpi_row(), e, bound, error)) << error;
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

}  // namespace
}  // namespace tirelk
