// Every line opforge logs carries this module id, source name and tag.
#include "launcher/log.h"

const launcher::LogIdentity launcher::kLogIdentity{25, "main.cpp", "AICPU_SCHEDULE"};
