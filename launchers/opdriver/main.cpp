/*
 * Runs RunOpdriver and turns any escaping exception into a log line and -1.
 */
#include <exception>

#include "launcher/log.h"
#include "opdriver_run.h"

int main(int argc, char *argv[]) {
    try {
        return AicpuSchedule::RunOpdriver(argc, argv);
    } catch (...) {
        LOG_ERROR("Excute main failed.");
        return -1;
    }
}
