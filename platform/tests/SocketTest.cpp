#include <gtest/gtest.h>

#include "platform/Socket.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// The system takes the timings as given (Winsock cannot report them back; the servers' tests run there too).
TEST(SocketTest, KeepAliveTimingsReachTheSystem) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::enableKeepAlive(fd, 30, 10, 3));
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    ::close(fd);
    EXPECT_FALSE(platform::enableKeepAlive(fd, 30, 10, 3));  // no socket any more
}

}  // namespace
#endif
