/*
 * Defines VERSION, which version_stamp prints, from the KELTO_VERSION macro.
 */
#include "version.hpp"

namespace kelto {

const std::string_view VERSION = KELTO_VERSION;

}  // namespace kelto
