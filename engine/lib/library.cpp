// Library attach and detach (see attach.h): the one place that knows every
// layer, so it sits above all of them.
#include "attach.h"


#include "cry_ops.h"
#include "dafile.h"
#include "engine_params.h"
#include "msg_library.h"
#include "os_layer.h"
#include "pool.h"
#include "trace_sink.h"

namespace zepa {
namespace {

std::mutex g_attach_mutex;  // attach and detach may race when two threads load the library
int g_attach_count = 0;

}  // namespace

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
        for (size_t stage = 0; stage < static_cast<size_t>(DetachStage::Count); ++stage) {
            if (auto* hook = attach_detach_hook(static_cast<DetachStage>(stage))) hook();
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

}  // namespace zepa
