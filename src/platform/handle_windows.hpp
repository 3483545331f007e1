// Handle: one Windows handle, closed when it goes. The API says "no handle"
// two ways (NULL and INVALID_HANDLE_VALUE); both are held as none.
#pragma once

#include <windows.h>

#include <utility>

namespace kelto {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) { reset(handle); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  // Gives the handle up, unclosed, to whoever closes it instead.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HANDLE handle = nullptr) {
    close();
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  // Closes it now; whether the system could (closing a file can be where a
  // write fails). Nothing to close counts as closed.
  bool close() {
    if (handle_ == nullptr) return true;
    return ::CloseHandle(std::exchange(handle_, nullptr)) != 0;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace kelto
