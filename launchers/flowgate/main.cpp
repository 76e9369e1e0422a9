/*
 * Turns any exception escaping RunFlowgate into a log line and -1.
 */
#include "flowgate_run.h"
#include "launcher/log.h"

int main(int argc, char *argv[]) {
    try {
        return bqs::RunFlowgate(argc, argv);
    } catch (...) {
        LOG_ERROR("QueueSchedule run exception.");
        return -1;
    }
}
