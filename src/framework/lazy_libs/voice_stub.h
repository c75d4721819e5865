// A stand-in for one of the speech-synthesis voice libraries WebKitGTK links into each of its processes
// (the shell, the network process and the web process). Loading the real ones relocates their tables at
// start: about 5 MB in each process for voices an idle page never uses. A stand-in has the real one's
// name and entry points; the first call loads the real library (its path found by the build) and passes
// the call on, so speech synthesis works as before and the voices cost nothing until a page speaks.
//
// The functions these libraries export take at most four pointers and return a pointer or nothing, so one
// forwarding shape serves them all.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

#ifndef WYK_VOICE_REAL
#error "WYK_VOICE_REAL is the real library's path"
#endif

#define WYK_EXPORT __attribute__((visibility("default")))

static void* real_handle;
static pthread_once_t real_once = PTHREAD_ONCE_INIT;

// A path (not the bare name, which is ours) makes the loader open the real file.
static void load_real(void) {
    real_handle = dlopen(WYK_VOICE_REAL, RTLD_NOW | RTLD_LOCAL);
    if (!real_handle) fprintf(stderr, "[WYK] voice library %s: %s\n", WYK_VOICE_REAL, dlerror());
}

static void* real_entry(const char* name) {
    pthread_once(&real_once, load_real);
    return real_handle ? dlsym(real_handle, name) : NULL;
}

// Called a handful of times per process at most, so the lookup is not kept.
#define WYK_FORWARD(name)                                                 \
    WYK_EXPORT void* name(void* a, void* b, void* c, void* d) {           \
        void* (*real)(void*, void*, void*, void*) =                       \
            (void* (*)(void*, void*, void*, void*))real_entry(#name);     \
        return real ? real(a, b, c, d) : NULL;                            \
    }
