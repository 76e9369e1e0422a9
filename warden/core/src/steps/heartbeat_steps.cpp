// Steps provided by heartbeat fault reporting.
#include "warden/core/startup_steps.h"

namespace VuIam::steps {

void UnregisterAllSensorNodes() {
    // Sensor nodes are not part of this build yet.
}

}  // namespace VuIam::steps
