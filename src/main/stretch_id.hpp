// stretch_id: where the id of each fresh stretch board comes from in the real
// process. Everything else takes a minter as a port, so that tests choose
// their ids; this is the one the process ports hand out.
#pragma once

#include <string>

namespace kelto {

// A new stretch id, minted (mint_id) from the clock and the process id, so
// that two residents started in the same instant still differ.
std::string fresh_stretch_id();

}  // namespace kelto
