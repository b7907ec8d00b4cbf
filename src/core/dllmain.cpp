// Placeholder entry until start-up lands.
extern "C" __attribute__((visibility("default"), stdcall)) int DllMain(void*, unsigned long, void*) { return 1; }
