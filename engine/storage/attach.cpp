// Library attach and detach, and the API lock (see attach.h).
#include "storage/attach.h"

#include <array>
#include <new>

#include "storage/cry_ops.h"
#include "storage/dafile.h"
#include "storage/engine_params.h"
#include "storage/msg_library.h"
#include "storage/os_layer.h"
#include "storage/pool.h"
#include "storage/trace_sink.h"

namespace zepa {
namespace {

std::mutex g_attach_mutex;  // attach and detach may race when two threads load the library
int g_attach_count = 0;
std::array<void (*)(), static_cast<size_t>(DetachStage::Count)> g_detach_hooks{};

}  // namespace

void attach_set_detach_hook(DetachStage stage, void (*hook)()) {
    g_detach_hooks[static_cast<size_t>(stage)] = hook;
}

int dll_attach_count() {
    std::lock_guard<std::mutex> g(g_attach_mutex);
    return g_attach_count;
}

int dll_attach() {
    std::lock_guard<std::mutex> g(g_attach_mutex);
    if (g_attach_count != 0) {
        ++g_attach_count;
        return g_attach_count;
    }
    os_heap_create();
    cry_install();
    g_attach_count = 1;
    return g_attach_count;
}

int dll_detach() {
    std::lock_guard<std::mutex> g(g_attach_mutex);
    if (g_attach_count <= 0) return 0;  // a detach without an attach does nothing
    if (g_attach_count >= 2) {
        --g_attach_count;
        return g_attach_count;
    }
    // Nothing below may report an error while the engine comes apart.
    eng().flags.fetch_or(Q7FLAG_SILENT);
    {
        ApiLock lock;
        // Layers above the frame first (descriptions, trees, DA files, the
        // network), then the frame's own services, in this order: texts are
        // still readable while the layers above shut down.
        for (size_t stage = 0; stage < g_detach_hooks.size(); ++stage) {
            if (g_detach_hooks[stage] != nullptr) g_detach_hooks[stage]();
            // Every DA file and the system journal are closed before the heap
            // that holds their buffers goes away.
            if (stage == static_cast<size_t>(DetachStage::DaFiles)) dio_cleanup();
        }
        msg_free_all();
        pool_free_all();
        trc_close();
    }
    os_heap_destroy();
    g_attach_count = 0;
    // The lock flag stays as it is: a library attached again keeps its thread
    // safety. The silent flag is cleared for the same reason.
    eng().flags.fetch_and(~Q7FLAG_SILENT);
    return 0;
}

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
