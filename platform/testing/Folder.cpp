// The test library lives in a folder of its own; its backends are the built ones beside the
// shipped library.
#include "loader/LibraryBeside.h"

namespace platform {

std::string BackendFolder() { return GLYPHORA_BACKEND_FOLDER "/"; }

} // namespace platform
