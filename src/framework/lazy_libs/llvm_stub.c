// A stand-in for LLVM in WebKit's web processes. Mesa's driver links LLVM for its JIT renderer
// (llvmpipe), and loading it costs about 25 MB in each web process (relocated tables and static
// constructors) for pages that never draw with GL. With this stand-in LLVM is loaded on the first call
// that needs it, such as a WebGL page's first shader, and every call goes on to the real library from
// then on.
//
// As Mesa's driver loads and its renderer starts, it only asks whether LLVM is multithreaded and
// registers LLVM's targets and JIT; those calls are answered here and the registrations made again, in
// the same order, once the real library is loaded.
//
// The trampolines and the list of what is forwarded are generated at build time from the driver's
// imports (llvm.cmake); the shell uses this library only while that driver and LLVM are the files it
// was made from.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WYK_EXPORT __attribute__((visibility("default")))

struct wyk_llvm_data {
    const char* name;
    unsigned char* at;
    size_t size;
};

// Data the driver refers to (type information, a vtable): a copy of the real object once loaded. The
// driver only reaches it through LLVM's own code, so never before the load.
#define WYK_LLVM_DATA_SYMBOL(var, name, size) \
    WYK_EXPORT __attribute__((aligned(16))) unsigned char var[size] __asm__(name);

#include "llvm_stub_table.h"

extern void* wyk_llvm_slots[WYK_LLVM_COUNT];

// LLVM built with threads always answers 1; Mesa asks as its driver loads.
WYK_EXPORT int LLVMIsMultithreaded(void) { return 1; }

static pthread_once_t once = PTHREAD_ONCE_INIT;
static void* real_handle;

// The initialisers: called before the load, they are noted (once each, in order) and made after it.
#define X(name) WYK_INIT_##name,
enum { WYK_LLVM_DEFERRED_LIST WYK_INIT_COUNT };
#undef X
#define X(name) #name,
static const char* const init_names[WYK_INIT_COUNT + 1] = {WYK_LLVM_DEFERRED_LIST NULL};
#undef X
static pthread_mutex_t init_mu = PTHREAD_MUTEX_INITIALIZER;
static int init_calls[WYK_INIT_COUNT + 1];
static int init_count;
static int loaded;

static void call_real_init(int which) {
    void (*f)(void) = (void (*)(void))dlsym(real_handle, init_names[which]);
    if (f) f();
}

static void init_or_note(int which) {
    pthread_mutex_lock(&init_mu);
    const int now = loaded;
    if (!now) {
        int seen = 0;
        for (int i = 0; i < init_count; ++i) seen |= init_calls[i] == which;
        if (!seen) init_calls[init_count++] = which;
    }
    pthread_mutex_unlock(&init_mu);
    if (now) call_real_init(which);
}

#define X(name) \
    WYK_EXPORT void name(void) { init_or_note(WYK_INIT_##name); }
WYK_LLVM_DEFERRED_LIST
#undef X

static void load_real(void) {
    void* h = real_handle = dlopen(WYK_LLVM_REAL, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "[WYK] cannot load %s: %s\n", WYK_LLVM_REAL, dlerror());
        abort();
    }
    for (const struct wyk_llvm_data* d = wyk_llvm_data; d->name; ++d) {
        const void* real = dlsym(h, d->name);
        if (real) memcpy(d->at, real, d->size);
    }
    for (size_t i = 0; i < WYK_LLVM_COUNT; ++i) {
        void* f = dlsym(h, wyk_llvm_names[i]);
        if (!f) {
            fprintf(stderr, "[WYK] %s has no %s\n", WYK_LLVM_REAL, wyk_llvm_names[i]);
            abort();
        }
        __atomic_store_n(&wyk_llvm_slots[i], f, __ATOMIC_RELEASE);
    }
    int calls[WYK_INIT_COUNT + 1];
    pthread_mutex_lock(&init_mu);
    loaded = 1;
    const int count = init_count;
    memcpy(calls, init_calls, sizeof calls);
    pthread_mutex_unlock(&init_mu);
    for (int i = 0; i < count; ++i) call_real_init(calls[i]);
}

__attribute__((visibility("hidden"))) void wyk_llvm_load(void) { pthread_once(&once, load_real); }
