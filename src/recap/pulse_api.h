#pragma once
// The PulseAudio functions capture calls, from the library opened when capture first connects: a session
// that records no meeting never loads it.
#include <pulse/pulseaudio.h>

#include <string>

namespace wyk::recap {

#define WYK_PULSE_FUNCTIONS(X)                                                                                   \
    X(context_connect)                                                                                           \
    X(context_disconnect) X(context_errno) X(context_get_server_info) X(context_get_sink_info_by_name)           \
        X(context_get_source_info_by_name) X(context_get_source_info_list) X(context_get_state)                  \
            X(context_new_with_proplist) X(context_set_state_callback) X(context_unref) X(operation_cancel)      \
                X(operation_unref) X(proplist_free) X(proplist_new) X(proplist_sets) X(stream_connect_record)    \
                    X(stream_cork) X(stream_disconnect) X(stream_drop) X(stream_get_latency) X(stream_get_state) \
                        X(stream_new) X(stream_peek) X(stream_readable_size) X(stream_set_read_callback)         \
                            X(stream_set_state_callback) X(stream_unref) X(strerror) X(threaded_mainloop_free)   \
                                X(threaded_mainloop_get_api) X(threaded_mainloop_lock) X(threaded_mainloop_new)  \
                                    X(threaded_mainloop_start) X(threaded_mainloop_stop) X(threaded_mainloop_unlock)

// `pa_context_connect` is `context_connect`, and so on.
struct PulseApi {
#define WYK_PULSE_MEMBER(f) decltype(&::pa_##f) f;
    WYK_PULSE_FUNCTIONS(WYK_PULSE_MEMBER)
#undef WYK_PULSE_MEMBER
};

// The functions, or nullptr with the reason in *error.
const PulseApi* pulse_api(std::string* error = nullptr);

}  // namespace wyk::recap
