// A service of the user's that takes its clients' standard streams, as an ssh ControlMaster, a
// tmux server or a service manager does: it holds what it received until it is ended.
//
//   kelvo_fd_keeper serve SOCKET READY   listens on SOCKET in the background, a process of no
//                                        one's (its starter exits at once), and writes its number
//                                        to READY
//   kelvo_fd_keeper send SOCKET          hands its descriptors 0, 1 and 2 to the service and
//                                        exits once the service has them

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

sockaddr_un address_of(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return address;
}

int serve(const char* path, const char* ready) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    ::unlink(path);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        std::perror("kelvo_fd_keeper serve");
        return 1;
    }
    // Detached as a service is: its parent gone, so that it is nobody's child.
    if (const pid_t pid = ::fork(); pid != 0) {
        return pid > 0 ? 0 : 1;
    }
    ::setsid();
    const std::string tmp = std::string(ready) + ".tmp";
    if (FILE* file = std::fopen(tmp.c_str(), "w")) {
        std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
        std::fclose(file);
        std::rename(tmp.c_str(), ready);
    }
    std::vector<int> held;
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        char byte = 0;
        iovec data{.iov_base = &byte, .iov_len = 1};
        alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(client, &message, MSG_CMSG_CLOEXEC) > 0) {
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                 header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(header));
                    held.insert(held.end(), fds, fds + count);
                }
            }
        }
        // The answer tells the client its descriptors are held.
        (void)!::write(client, "k", 1);
        ::close(client);
    }
}

int send(const char* path) {
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    if (connection < 0 ||
        ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("kelvo_fd_keeper send");
        return 1;
    }
    const int fds[3] = {0, 1, 2};
    char byte = 's';
    iovec data{.iov_base = &byte, .iov_len = 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    if (::sendmsg(connection, &message, 0) != 1 || ::read(connection, &byte, 1) != 1) {
        std::perror("kelvo_fd_keeper send");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0) {
        return serve(argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "send") == 0) {
        return send(argv[2]);
    }
    std::fprintf(stderr, "usage: kelvo_fd_keeper serve SOCKET READY | send SOCKET\n");
    return 2;
}
