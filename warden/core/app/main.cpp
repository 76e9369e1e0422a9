#include "warden/core/Warden.h"

int main(int argc, char *argv[]) {
    return VuIam::WardenMain(argc, argv);
}
