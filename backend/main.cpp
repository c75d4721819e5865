// The executable: core's process wired to the route groups.
#include "core/startup.h"
#include "routes/routes.h"

int main() { return wyk::backend::run_main(wyk::backend::register_all_routes); }
