// Entry points of the shared library: the loader's constructor and destructor
// attach and detach the engine, as a Windows DLL's process notifications did.
#include "attach.h"

namespace {
__attribute__((constructor)) void library_loaded() { zepa::dll_attach(); }
__attribute__((destructor)) void library_unloaded() { zepa::dll_detach(); }
}  // namespace
