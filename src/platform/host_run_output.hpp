// host_run_output: what a host run keeps of its child's output, declared
// apart from host_run.hpp for the tests: only host_run.cpp, which defines
// these, uses them in the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host_run.hpp"

namespace kelto {

// Appends what fits of got to into, which never grows past cap bytes; false
// when got held more than fit.
bool keep_within(std::string& into, std::string_view got, std::size_t cap);
// Sets out and err of run from the bytes read: a killed run keeps only the
// complete lines of out; both become valid UTF-8.
void finish_texts(HostRun& run, std::string out_bytes, std::string err_bytes);

}  // namespace kelto
