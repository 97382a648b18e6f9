// The process entry point.
#include "app.h"

int main(int argc, char** argv) {
    return appMain(argc, argv);
}
