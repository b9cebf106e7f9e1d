// Library attach and detach, and the API lock.
//
// dll_attach and dll_detach are defined by the library layer (engine/lib),
// the one place that knows every layer; the lock and the hook registry are
// the frame's (api_lock.cpp), so every layer can use them.
//
// The first dll_attach creates the private heap, installs the cipher
// operations and counts 1; later attaches only count. The last dll_detach
// shuts the engine down in a fixed order (see DetachStage); a detach without
// an attach does nothing. The shared library calls both from its constructor
// and destructor; statically linked programs call them from main.
#pragma once

#include <mutex>

namespace zepa {

int dll_attach();
int dll_detach();
int dll_attach_count();

// The shutdown order of the last detach. Each layer registers its clean-up
// for its stage; a stage without one is skipped.
enum class DetachStage {
    Descriptions,  // free every description handle
    Trees,         // close every tree handle
    DaFiles,       // close every DA file and the system journal
    Network,       // remote files, server resources, the network link
    Count
    // then, always: the message libraries, the object pool's pages and the
    // trace file (the frame's own services)
};
void attach_set_detach_hook(DetachStage stage, void (*hook)());
// The hook registered for `stage`, or null.
void (*attach_detach_hook(DetachStage stage))();

// The API lock: one recursive mutex for the process that is never destroyed;
// engine parameter 22 only switches its use. The guard records at entry
// whether it locked, so switching the parameter inside a call cannot
// unbalance it. Every export that the interface marks as locked starts with
//     zepa::ApiLock lock;
std::recursive_mutex& api_mutex();
class ApiLock {
public:
    ApiLock();
    ~ApiLock();
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;

private:
    bool locked_;
};

// Runs `f` and turns any escaping C++ exception into `on_error`: no exception
// crosses the C interface.
template <class F, class R>
R guard_export(F&& f, R on_error) noexcept {
    try {
        return f();
    } catch (...) {
        return on_error;
    }
}

}  // namespace zepa
