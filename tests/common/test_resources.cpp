// A resource library as the programs load it: overrides string 1 only.
extern "C" __attribute__((visibility("default"))) const char* ResourceString(unsigned id) {
  return id == 1 ? "Eins" : nullptr;
}
