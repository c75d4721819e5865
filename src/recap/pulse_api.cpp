#include "pulse_api.h"

#include "platform/lazy_library.h"

namespace wyk::recap {

const PulseApi* pulse_api(std::string* error) {
    static platform::LazyLibrary lib("libpulse.so.0");
    return platform::bind_once<PulseApi>(
        lib,
        [](platform::LazyLibrary& l, PulseApi& p) {
#define WYK_PULSE_BIND(f) l.bind(p.f, "pa_" #f)&&
            return WYK_PULSE_FUNCTIONS(WYK_PULSE_BIND) true;
#undef WYK_PULSE_BIND
        },
        error);
}

}  // namespace wyk::recap
