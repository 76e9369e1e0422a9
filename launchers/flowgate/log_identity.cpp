// Every line flowgate logs carries this module id and source name.
#include "launcher/log.h"

const launcher::LogIdentity launcher::kLogIdentity{36, "main.cpp", nullptr};
