/* imgcheck: firmware-image CRL and signature checker run by the upgrade flow. */
#include "verify_tool.h"

int main(int argc, char *argv[]) {
    return verify_tool_exit_status(verify_tool_main(argc, argv));
}
