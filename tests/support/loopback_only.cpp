// Preloaded into the private pcscd: its vpcd driver listens for virtual cards on every interface, so
// a card from another host could be put into our reader. Every IPv4/IPv6 socket it binds to the
// wildcard address is bound to loopback instead.

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Bind>(::dlsym(RTLD_NEXT, "bind"));
    if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in local;
        std::memcpy(&local, address, sizeof local);
        if (local.sin_addr.s_addr == htonl(INADDR_ANY)) {
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return real(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
    }
    if (address != nullptr && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 local;
        std::memcpy(&local, address, sizeof local);
        if (std::memcmp(&local.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
            local.sin6_addr = in6addr_loopback;
            return real(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
    }
    return real(fd, address, length);
}
