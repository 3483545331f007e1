// version: the program's version, as --version, the version stamp of its
// messages and the adapter manifest name it.
#pragma once

#include <string_view>

namespace kelto {

constexpr std::string_view VERSION = "0.8.0";

}  // namespace kelto
