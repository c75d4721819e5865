/*
 * Defines the shared values; both paths stay nullopt until set.
 */
#include "state.h"

namespace wyk {

Guarded<uint16_t> BACKEND_PORT{kBackendPort};
Guarded<bool> SHUTTING_DOWN{false};
Guarded<OptPath> RESOURCE_DIR;
Guarded<OptPath> APP_DATA_DIR;

}  // namespace wyk
