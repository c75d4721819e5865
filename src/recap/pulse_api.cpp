#include "pulse_api.h"

#include "platform/lazy_library.h"

namespace wyk::recap {

const PulseApi* pulse_api(std::string* error) {
    static platform::LazyLibrary lib("libpulse.so.0");
    static const PulseApi* api = []() -> const PulseApi* {
        static PulseApi p{};
#define WYK_PULSE_BIND(f) \
    if (!lib.bind(p.f, "pa_" #f)) return nullptr;
        WYK_PULSE_FUNCTIONS(WYK_PULSE_BIND)
#undef WYK_PULSE_BIND
        return &p;
    }();
    if (!api && error) *error = lib.error();
    return api;
}

}  // namespace wyk::recap
