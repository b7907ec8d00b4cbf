#pragma once
// The soak's checks of the plugin's dent, fracture and soft-tissue records, after every frame.
#include <cstdint>
#include <string>

namespace hostsim {

// False, with what was wrong in `what`, when a record breaks its rules. `worldUpdate`: the
// plugin's world update ran this frame (waiting requests are cleared there).
bool checkBluntRecords(bool worldUpdate, std::string* what);

}  // namespace hostsim
