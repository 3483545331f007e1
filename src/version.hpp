// version: the program's version, as --version, the version stamp of its
// messages and the adapter manifest name it. The build reads it from the
// manifest (KELTO_VERSION), its one source.
#pragma once

#include <string_view>

namespace kelto {

extern const std::string_view VERSION;

}  // namespace kelto
