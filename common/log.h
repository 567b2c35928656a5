// One-line logs with context: "2026-12-08 14:01:02 Hallbeck[1234] [10.77.0.2:41234] text".
// Output goes to standard error; TALVIK_TRACE=1 also enables trace lines
// (packet dumps).
#pragma once

#include <string>

namespace talvik::log {

void set_program(std::string name);
void info(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
bool tracing();

}  // namespace talvik::log
