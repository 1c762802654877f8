// What both sides of the instance socket share (instance_client.hpp,
// single_instance.hpp): its address, the check of the peer and the replies.
#pragma once

#include <sys/un.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace ferngrove::shell::instance_socket {

// False when the path does not fit a socket address.
bool address(const std::filesystem::path& p, sockaddr_un* addr);
// The process at the other end runs as this user.
bool peer_is_us(int fd);
std::string errno_text();
std::string_view ok_reply();
std::string_view refused_reply();

}  // namespace ferngrove::shell::instance_socket
