// The API lock and the registry of the layers' detach hooks (see attach.h).
#include "attach.h"

#include <array>
#include <new>

#include "engine_params.h"

namespace zepa {
namespace {

std::array<void (*)(), static_cast<size_t>(DetachStage::Count)> g_detach_hooks{};

}  // namespace

void attach_set_detach_hook(DetachStage stage, void (*hook)()) {
    g_detach_hooks[static_cast<size_t>(stage)] = hook;
}

void (*attach_detach_hook(DetachStage stage))() { return g_detach_hooks[static_cast<size_t>(stage)]; }

std::recursive_mutex& api_mutex() {
    // Never destroyed: exports may run during static destruction. Built in
    // static storage, so that unloading the shared library leaks nothing.
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static auto* m = new (storage) std::recursive_mutex;
    return *m;
}

ApiLock::ApiLock() : locked_(eng().lock_flag.load() != 0) {
    if (locked_) api_mutex().lock();
}

ApiLock::~ApiLock() {
    if (locked_) api_mutex().unlock();
}

}  // namespace zepa
