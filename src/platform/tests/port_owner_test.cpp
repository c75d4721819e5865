/*
 * Tests how the holders of a listening TCP port are found, from text parsing up to the live
 * system. The kernel's tcp tables give the inodes of listening sockets, and the links in each
 * process's fd folder tie those inodes to PIDs. The parser tests feed each half made-up text, the
 * scan test joins them in a fake proc tree, and the last test uses a real socket of this process.
 */
#include "platform/port_owner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace wyk::platform;

namespace {

const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Builds one table row from the three fields the tests vary; the rest is fixed filler. State 0A
// means listening and 01 established.
std::string tcp_line(const char* local, const char* state, const char* inode) {
    return std::string("   0: ") + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000  1000        0 " + inode + " 1 0000000000000000 100 0 0 10 0\n";
}

}  // namespace

TEST(PortOwnerParse, Ipv4ListenersThatTakeLoopbackConnections) {
    // Port 18741 = 0x4935.
    std::string text = std::string(kTcpHeader) + tcp_line("0100007F:4935", "0A", "111") +  // 127.0.0.1, listening
                       tcp_line("00000000:4935", "0A", "222") +                            // 0.0.0.0
                       tcp_line("0100007F:4935", "01", "333") +  // established, not a listener
                       tcp_line("0100007F:4936", "0A", "444") +  // other port
                       tcp_line("0101A8C0:4935", "0A", "555") +  // 192.168.1.1 only
                       tcp_line("0200007F:4935", "0A", "666") +  // 127.0.0.2
                       "garbage line\n";
    EXPECT_EQ(parse_listen_inodes(text, 18741, false), (std::vector<uint64_t>{111, 222}));
    EXPECT_TRUE(parse_listen_inodes(kTcpHeader, 18741, false).empty());
}

TEST(PortOwnerParse, Ipv6ListenersThatTakeLoopbackConnections) {
    std::string text = std::string(kTcpHeader) + tcp_line("00000000000000000000000000000000:4935", "0A", "10") +  // ::
                       tcp_line("0000000000000000FFFF00000100007F:4935", "0A", "20") +  // ::ffff:127.0.0.1
                       tcp_line("00000000000000000000000001000000:4935", "0A", "30") +  // ::1, IPv6 only
                       tcp_line("0000000000000000FFFF00000101A8C0:4935", "0A", "40");   // ::ffff:192.168.1.1
    EXPECT_EQ(parse_listen_inodes(text, 18741, true), (std::vector<uint64_t>{10, 20}));
}

TEST(PortOwnerParse, SocketLinks) {
    // Zero is the answer for anything that is not a socket link. The whole text has to fit, so
    // "socket:[12a]" gives 0 and not the 12 read so far.
    EXPECT_EQ(parse_socket_link("socket:[12345]"), 12345u);
    for (const char* bad : {"pipe:[12345]", "socket:[]", "socket:[12a]", "socket:[1", "/dev/null", ""})
        EXPECT_EQ(parse_socket_link(bad), 0u) << bad;
}

TEST(PortOwnerScan, FindsHoldersInAProcTree) {
    auto root = fs::temp_directory_path() / ("wyk-proc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "net");
    std::ofstream(root / "net/tcp") << kTcpHeader << tcp_line("0100007F:4935", "0A", "777");
    std::ofstream(root / "net/tcp6") << kTcpHeader;
    fs::create_directories(root / "42/fd");
    // No file has this name, so the link is of use only when its target text is read, not
    // followed.
    fs::create_symlink("socket:[777]", root / "42/fd/5");
    fs::create_symlink("/dev/null", root / "42/fd/0");
    fs::create_directories(root / "43/fd");
    fs::create_symlink("socket:[778]", root / "43/fd/3");
    fs::create_directories(root / "self/fd");
    fs::create_symlink("socket:[777]", root / "self/fd/9");  // not a PID folder

    // PID 42 holds inode 777, which the table lists. PID 43 holds 778, which it does not, and
    // "self" is not a number, so 42 is the only owner.
    auto owners = find_port_owners(18741, std::chrono::seconds(5), root.string());
    EXPECT_EQ(owners.inodes, (std::vector<uint64_t>{777}));
    EXPECT_EQ(owners.pids, (std::vector<pid_t>{42}));
    EXPECT_TRUE(owners.complete);

    // A listener whose holder cannot be found leaves the answer incomplete.
    std::ofstream(root / "net/tcp6") << kTcpHeader << tcp_line("00000000000000000000000000000000:4935", "0A", "999");
    // Inode 777 still has its holder, but 999 appears in no fd folder, and one unmatched listener
    // is enough.
    EXPECT_FALSE(find_port_owners(18741, std::chrono::seconds(5), root.string()).complete);
    fs::remove_all(root);
}

TEST(PortOwnerLive, OwnListenerIsFoundAndPortReportedTaken) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname reads it back
    // below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    uint16_t port = ntohs(a.sin_port);

    EXPECT_FALSE(tcp_port_free(port));
    // No accept is needed: the kernel completes the handshake for a connection waiting in the
    // backlog.
    EXPECT_TRUE(tcp_connect(port, std::chrono::milliseconds(500)));
    auto owners = find_port_owners(port, std::chrono::seconds(10));
    EXPECT_EQ(owners.inodes.size(), 1u);
    // Membership is enough, since a process that inherited the descriptor could hold the same
    // socket.
    EXPECT_NE(std::find(owners.pids.begin(), owners.pids.end(), ::getpid()), owners.pids.end());

    ::close(s);
    EXPECT_TRUE(tcp_port_free(port));
    EXPECT_FALSE(tcp_connect(port, std::chrono::milliseconds(500)));
    EXPECT_TRUE(find_port_owners(port, std::chrono::seconds(10)).inodes.empty());
}
