// Heliot32 stand-in: the interface-information library, of which only the
// export GetInterfaceInfo has to be present.
extern "C" __attribute__((visibility("default"))) int GetInterfaceInfo() {
  constexpr int kInterfaceCount = 1;  // one simulated scanner interface
  return kInterfaceCount;
}
