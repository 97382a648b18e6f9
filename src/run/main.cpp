// The process entry point.
#include "run/app.h"

int main(int argc, char** argv) {
    return appMain(argc, argv);
}
