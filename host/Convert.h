// glyphora-host convert: many files in parallel, with progress and a summary of failures.
#pragma once
#include <string>
#include <vector>

namespace glyphora::host {

// args: what follows "convert" on the command line. Returns the exit status.
int RunConvert(const std::vector<std::string>& args, const std::string& modulePath);

} // namespace glyphora::host
