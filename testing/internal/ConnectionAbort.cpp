#include "testing/internal/ConnectionAbort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

namespace pelmar::test::internal {

namespace {

// "0100007F:1F90" as /proc/net/tcp writes 127.0.0.1:8080.
std::optional<std::string> tableEndpoint(const std::string& address, int port) {
    in_addr ip{};
    if (inet_pton(AF_INET, address.c_str(), &ip) != 1) {
        return std::nullopt;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%08X:%04X", static_cast<unsigned>(ip.s_addr),
                  static_cast<unsigned>(port));
    return std::string(text);
}

// The inodes of the sockets whose local end is `local` and whose remote end is `remote` (any
// remote end when it is empty), listening sockets aside.
std::vector<std::string> socketInodes(const std::string& local, const std::string& remote) {
    constexpr const char* kListening = "0A";
    std::vector<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localField, remoteField, state, skip, inode;
        fields >> slot >> localField >> remoteField >> state;
        for (int i = 0; i < 5; ++i) {
            fields >> skip;  // queues, timers, retransmits, uid, timeout
        }
        fields >> inode;
        if (fields && localField == local && (remote.empty() || remoteField == remote)
            && state != kListening) {
            inodes.push_back(inode);
        }
    }
    return inodes;
}

// Resets the connections of this process's sockets with these inodes; how many were found.
size_t abortSockets(const std::vector<std::string>& inodes) {
    if (inodes.empty()) {
        return 0;
    }
    std::set<std::string> targets;
    for (const auto& inode : inodes) {
        targets.insert("socket:[" + inode + "]");
    }
    size_t aborted = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (!targets.count(std::filesystem::read_symlink(entry.path(), error).string())) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) {
            continue;
        }
        // Zero linger makes httplib's later close() reset the connection at once; a plain FIN
        // would leave a client that is still sending stuck against a full window.
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        aborted += ::shutdown(fd, SHUT_RDWR) == 0 ? 1 : 0;
    }
    return aborted;
}

}  // namespace

bool abortConnection(const std::string& localAddress,
                     int localPort,
                     const std::string& remoteAddress,
                     int remotePort) {
    const auto local = tableEndpoint(localAddress, localPort);
    const auto remote = tableEndpoint(remoteAddress, remotePort);
    return local && remote && abortSockets(socketInodes(*local, *remote)) > 0;
}

size_t abortConnectionsTo(const std::string& localAddress, int localPort) {
    const auto local = tableEndpoint(localAddress, localPort);
    return local ? abortSockets(socketInodes(*local, "")) : 0;
}

}  // namespace pelmar::test::internal
