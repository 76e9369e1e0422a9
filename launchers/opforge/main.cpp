/*
 * Runs RunOpforge and turns any escaping exception into a logged -1.
 */
#include "opforge_log.h"
#include "opforge_run.h"

int main(int argc, char *argv[]) {
    try {
        return AicpuSchedule::RunOpforge(argc, argv);
    } catch (...) {
        OPFORGE_ERROR("Excute main failed.");
        return -1;
    }
}
