// A shared library in the plug-in folder that lacks the plug-in entry point.
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint() { return 1; }
