// hox-relay: the host program a Windows kelto-shell runs when the simulated
// host plays Windows. Under Wine a Windows program cannot read what a Linux
// child prints, so this Windows program stands in for the host's
// command-line tool: it hands its argument list, unchanged, to the Linux
// `hox-sim relay serve` listening on the loopback port in HOX_RELAY_PORT,
// writes what the command prints to its own standard output and error as it
// arrives, byte for byte, and exits with the command's status. Its own
// failures are one line on standard error: status 2 for an argument that is
// not text, 1 when the server is not set, cannot be reached or goes away.
// See protocol.hpp for the bytes.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h must come before windows.h, which would pull in the old winsock.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"
#include "relay/protocol.hpp"
#include "text.hpp"

namespace {

constexpr int FAILED = 1;
constexpr int NOT_TEXT = 2;

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    if (!::WriteFile(handle, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

int failure(std::string_view text, int status = FAILED) {
  write_all(::GetStdHandle(STD_ERROR_HANDLE), "hox-relay: " + std::string(text) + "\n");
  return status;
}

std::string variable(const char* name) { return kelto::environment_variable(name).value_or(""); }

std::optional<std::uint16_t> port_of(const std::string& text) {
  const auto port = kelto::parse_digits(text, 65535);
  if (!port || *port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

bool send_all(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
    const int sent = ::send(socket, bytes.data(), chunk, 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool receive_all(SOCKET socket, char* into, std::size_t size) {
  while (size > 0) {
    const int got = ::recv(socket, into, static_cast<int>(std::min<std::size_t>(size, 1 << 16)), 0);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Connects to the server and runs the one command: its exit status, or ours.
int relay(SOCKET socket, std::uint16_t port, const std::string& request) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = ::htons(port);
  server.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    return failure("cannot reach the relay server on 127.0.0.1:" + std::to_string(port) +
                   " (winsock error " + std::to_string(::WSAGetLastError()) + ")");
  }
  if (!send_all(socket, request)) return failure("the relay server took no request");
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  std::string buffer(hoxrelay::CHUNK_BYTES, '\0');
  for (;;) {
    unsigned char head[hoxrelay::HEAD_BYTES];
    if (!receive_all(socket, reinterpret_cast<char*>(head), sizeof head)) {
      return failure("the relay server went away before the command ended");
    }
    const auto kind = static_cast<hoxrelay::Kind>(head[0]);
    std::uint32_t left = hoxrelay::get_u32(head + 1);
    if (kind == hoxrelay::Kind::Exit) {
      unsigned char status[4];
      if (left != sizeof status ||
          !receive_all(socket, reinterpret_cast<char*>(status), sizeof status)) {
        return failure("the relay server sent no exit status");
      }
      return static_cast<int>(hoxrelay::get_u32(status) & 0xff);
    }
    if (kind != hoxrelay::Kind::Out && kind != hoxrelay::Kind::Err) {
      return failure("the relay server sent a record of no known kind");
    }
    while (left > 0) {
      const auto take = static_cast<std::size_t>(
          std::min<std::uint32_t>(left, static_cast<std::uint32_t>(buffer.size())));
      if (!receive_all(socket, buffer.data(), take)) {
        return failure("the relay server went away before the command ended");
      }
      // Whoever reads us has gone: nobody wants the rest, and the server
      // ends the command when we close.
      if (!write_all(kind == hoxrelay::Kind::Out ? out : err,
                     std::string_view(buffer.data(), take))) {
        return FAILED;
      }
      left -= static_cast<std::uint32_t>(take);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto port = port_of(variable(hoxrelay::PORT_VARIABLE));
  const std::string key = variable(hoxrelay::KEY_VARIABLE);
  if (!port || key.size() != hoxrelay::KEY_BYTES) {
    return failure(std::string(hoxrelay::PORT_VARIABLE) + " and " + hoxrelay::KEY_VARIABLE +
                   " name no relay server: run under `hox-sim shell spawn` on a host that plays "
                   "Windows, or `hox-sim relay serve`");
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    auto arg = kelto::to_utf8(argv[i]);
    if (!arg) return failure("an argument is not valid Unicode text", NOT_TEXT);
    args.push_back(std::move(*arg));
  }
  const std::string request = hoxrelay::request(key, args);
  if (args.size() > hoxrelay::MAX_ARGS || request.size() > hoxrelay::MAX_REQUEST_BYTES) {
    return failure("the argument list is too long to relay", NOT_TEXT);
  }

  WSADATA winsock{};
  if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return failure("cannot start winsock");
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return failure("cannot make a socket");
  const int status = relay(socket, *port, request);
  ::closesocket(socket);
  ::WSACleanup();
  return status;
}
