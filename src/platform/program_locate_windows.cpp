#include "platform/program_locate.hpp"

namespace kelto {

// Windows decides once, before a HostCli's first run, which file runs: the
// same decision, made now.
ProgramChoice locate_program(const std::string& bin) { return choose_program(bin); }

}  // namespace kelto
