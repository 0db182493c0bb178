#pragma once
// --help and --version, answered before anything is loaded. The help text is the one the
// window program's command-line parser prints with a usage error.
namespace entry {

int printVersion();
int printHelp(const char* program);

} // namespace entry
