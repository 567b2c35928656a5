// --version, the same for every program: the release of the whole system.
#pragma once

namespace talvik {

// The project's version as the build knows it ("1.0").
const char* release_version();
// True when the command line holds --version (or -V).
bool version_asked(int argc, const char* const* argv);
// "PROGRAM (Talvik scanner sharing) VERSION" on standard output.
void print_version(const char* program);

}  // namespace talvik
